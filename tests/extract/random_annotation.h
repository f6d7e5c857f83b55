// SPDX-License-Identifier: MIT
// Random small annotation files of every layout, over few names and few
// IDs so that matches, near misses, escapes and parent links are common:
// GFF3 with percent escapes, GTF, both mixed, comments, "##FASTA", CRLF,
// no final newline, zero bytes, lines of too few columns.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "extract.h"

namespace gffgene::testing {

// `from` must not be empty: both ends of the distribution are inclusive, and size() - 1 on an
// empty vector would wrap to the largest std::size_t. The string comes back as a copy, so a
// temporary list may be passed.
inline std::string pick(std::mt19937& rng, const std::vector<std::string>& from) {
  return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
}

// The draw is one of 0 to 99, so 20 is true for 0 to 19, 0 is never true and 100 always is.
inline bool chance(std::mt19937& rng, int percent) {
  return std::uniform_int_distribution<int>(0, 99)(rng) < percent;
}

// In a GFF3 column "A%2CB" decodes to the one value "A,B", while a plain "A,B" is cut into two.
// "%2541" decodes once, to "%41", and the unfinished "A%" and "A%2" stay as they are. The GTF
// rules decode nothing.
const std::vector<std::string> RANDOM_VALUES = {"A",   "B",    "AB", "a",     "A%2CB", "%41",
                                                "A%",  "A%2",  "g1", "t1",    "e1",    "A B",
                                                "A,B", "%41B", "b",  "%2541", "T1",    ""};
// "g%31" decodes to "g1" in GFF3, so a Parent and an ID can link though spelled differently; in
// GTF the two stay apart.
const std::vector<std::string> RANDOM_IDS = {"g1", "g2", "t1", "t2", "e1", "A", "g%31"};
// The default rule takes "gene", "pseudogene" and what ends in "_gene"; "gene_x" is the near miss.
const std::vector<std::string> RANDOM_TYPES = {"gene", "mRNA",       "exon",       "ncRNA_gene",
                                               "CDS",  "pseudogene", "transcript", "gene_x"};

inline std::string random_gff3_attributes(std::mt19937& rng) {
  // "ID" and "Parent" stand twice, which doubles their odds to 2 in 12 each.
  const std::vector<std::string> tags = {"ID",      "Name",      "gene",   "gene_name",
                                         "gene_id", "locus_tag", "Alias",  "gene_synonym",
                                         "Parent",  "Note",      "Parent", "ID"};
  std::string column;
  const int count = std::uniform_int_distribution<int>(0, 4)(rng);
  for (int i = 0; i < count; ++i) {
    if (i > 0) column += chance(rng, 20) ? "; " : ";";
    const std::string tag = pick(rng, tags);
    column += tag + "=";
    // Several values make lists such as "Parent=g1,t2", a line with two parents.
    const int values = std::uniform_int_distribution<int>(1, 3)(rng);
    for (int v = 0; v < values; ++v) {
      if (v > 0) column += ",";
      column += tag == "Parent" || tag == "ID" ? pick(rng, RANDOM_IDS) : pick(rng, RANDOM_VALUES);
    }
  }
  if (chance(rng, 20)) column += ";";
  // What this makes depends on the end of the column: "Name=A" becomes the value "Aflag", after a
  // ';' it is a piece with no '=', and an empty column becomes one bare token.
  if (chance(rng, 5)) column += "flag";
  return column;
}

inline std::string random_gtf_attributes(std::mt19937& rng) {
  const std::vector<std::string> tags = {"gene_id", "transcript_id", "gene_name",
                                         "Name",    "gene_id",       "Parent"};
  std::string column;
  const int count = std::uniform_int_distribution<int>(0, 4)(rng);
  for (int i = 0; i < count; ++i) {
    const std::string tag = pick(rng, tags);
    const std::string value = tag == "gene_id" || tag == "transcript_id" ? pick(rng, RANDOM_IDS)
                                                                         : pick(rng, RANDOM_VALUES);
    column += tag + (chance(rng, 10) ? "  " : " ");
    // With the value A the second opening gives "\\"A": the escaped backslash leaves the next
    // quote to close the value, and A" is dropped up to the ';'.
    if (chance(rng, 10)) {
      // A quote escaped in a quoted value, and a ';' after it: the value
      // goes on to the quote no backslash escapes.
      column += pick(rng, {"\"\\\"; ", "\"\\\\\"", "\"a\\\"\\"}) + value + "\"";
    } else {
      // A bare value runs to the ';', so "A B" keeps its inner space and loses a trailing one. An
      // empty bare value leaves a tag with no value.
      column += chance(rng, 80) ? "\"" + value + "\"" : value + (chance(rng, 30) ? " " : "");
    }
    column += chance(rng, 80) ? "; " : ";";
  }
  return column;
}

inline std::string random_line(std::mt19937& rng) {
  const int kind = std::uniform_int_distribution<int>(0, 99)(rng);
  std::string line;
  if (kind < 45) {
    line =
        "c1\tsrc\t" + pick(rng, RANDOM_TYPES) + "\t1\t9\t.\t+\t.\t" + random_gff3_attributes(rng);
  } else if (kind < 75) {
    line =
        "c1\tsrc\t" + pick(rng, RANDOM_TYPES) + "\t3\t7\t0.5\t-\t0\t" + random_gtf_attributes(rng);
  } else if (kind < 78) {
    // One bare token, as some gene finders write a gene line's column 9.
    line = "c1\tsrc\t" + pick(rng, RANDOM_TYPES) + "\t1\t9\t.\t+\t.\t" +
           pick(rng, {"A", "g1", "t1", "A B", "A;", "AB", "%41"});
  } else if (kind < 80) {
    line = "# c1\tsrc\tgene\t1\t9\t.\t+\t.\tName=A;ID=g1";
  } else if (kind < 83) {
    // Reading stops here, so lines generated after this one must not be reported.
    line = "##FASTA";
  } else if (kind < 86) {
    line = "c1\tgene\tName=A";  // too few columns
  } else if (kind < 89) {
    // Column 9 is "Name=A" alone; "ID=B" sits in column 11 and must not count.
    line = "c1\tsrc\tgene\t1\t9\t.\t+\t.\tName=A\textra\tID=B";
  } else if (kind < 92) {
    line = ">c1 Name=A";
  } else if (kind < 95) {
    line = "";
  } else {
    line = "###";
  }
  // The position may be size(), which appends. A zero byte at the front of "###" or "##FASTA"
  // makes it a line that no longer starts with '#'.
  if (chance(rng, 5))
    line.insert(std::uniform_int_distribution<std::size_t>(0, line.size())(rng), 1, '\0');
  return line + (chance(rng, 15) ? "\r\n" : "\n");
}

inline std::string random_annotation(std::mt19937& rng) {
  std::string bytes;
  const int lines = std::uniform_int_distribution<int>(0, 14)(rng);
  for (int i = 0; i < lines; ++i) bytes += random_line(rng);
  // After "\r\n" this leaves a lone '\r', which then belongs to the last line's own bytes.
  if (!bytes.empty() && chance(rng, 25)) bytes.pop_back();  // no final newline
  return bytes;
}

inline extract::ExtractOptions random_options(std::mt19937& rng) {
  extract::ExtractOptions options;
  // "#" and "##FASTA" are met where comment lines start.
  const std::vector<std::string> names = {"A",  "B",   "AB", "a", "A,B",    "g1",
                                          "t1", "A B", "b",  "#", "##FASTA"};
  // One or two names in most rounds, up to six in a fifth of them. The same name may be drawn
  // twice and then holds two indexes.
  const int count = std::uniform_int_distribution<int>(1, chance(rng, 20) ? 6 : 2)(rng);
  for (int i = 0; i < count; ++i) options.names.push_back(pick(rng, names));
  // Two of the six choices are empty, so a third of the rounds use the default attributes.
  const std::vector<std::vector<std::string>> attributes = {
      {}, {}, {"Parent"}, {"Name"}, {"ID", "Note"}, {"gene_id", "transcript_id"}};
  options.attributes =
      attributes[std::uniform_int_distribution<std::size_t>(0, attributes.size() - 1)(rng)];
  options.synonyms = chance(rng, 30);
  // An empty list means the default gene types, "any" lifts the type test, and the rest must equal
  // a line's type exactly.
  const std::vector<std::vector<std::string>> types = {
      {}, {}, {"any"}, {"mRNA"}, {"gene", "exon"}, {"transcript"}};
  options.types = types[std::uniform_int_distribution<std::size_t>(0, types.size() - 1)(rng)];
  options.ignore_case = chance(rng, 25);
  options.first = chance(rng, 25);
  options.children = chance(rng, 40);
  return options;
}

}  // namespace gffgene::testing
