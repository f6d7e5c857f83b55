// SPDX-License-Identifier: MIT
// The GFF3 walk of the index's key pass against the extractor's column
// rules it stands in for: the same keys, in the same order, on hostile
// lines cut at every size, on random lines and on every fixture's lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "line_keys.h"

namespace {

using gffgene::index::KeyDomain;
using gffgene::index::LineKeysScratch;

struct Keys {
  bool feature = false;
  std::vector<std::pair<KeyDomain, std::string>> keys;
  bool operator==(const Keys&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Keys& keys) {
  out << (keys.feature ? "feature" : "not a feature");
  for (const auto& [domain, value] : keys.keys) {
    out << " " << static_cast<int>(domain) << ":" << value;
  }
  return out;
}

// The line in a buffer of its own size, so that no read past its end goes
// unseen by the sanitizers and valgrind.
template <typename Walk>
Keys keys_of(std::string_view line, LineKeysScratch& scratch, Walk&& walk) {
  const std::unique_ptr<char[]> held(new char[line.size() + 1]);
  std::memcpy(held.get(), line.data(), line.size());
  Keys keys;
  keys.feature = walk(std::string_view(held.get(), line.size()), scratch,
                      [&](KeyDomain domain, std::string_view value) {
                        keys.keys.emplace_back(domain, std::string(value));
                      });
  return keys;
}

// Both ways for one line; the number of lines the GFF3 walk read.
std::uint64_t expect_same_keys(std::string_view line) {
  LineKeysScratch walked;
  LineKeysScratch by_rules;
  const Keys got = keys_of(line, walked, [](auto&&... args) {
    return gffgene::index::for_each_line_key(std::forward<decltype(args)>(args)...);
  });
  const Keys want = keys_of(line, by_rules, [](auto&&... args) {
    return gffgene::index::for_each_line_key_by_rules(std::forward<decltype(args)>(args)...);
  });
  EXPECT_EQ(got, want) << "line: " << std::string(line);
  return walked.gff3_walks;
}

const std::string COLUMNS = "chr1\tsrc\tgene\t1\t20\t.\t+\t.\t";

// Ninth columns (and whole lines) the rules read in ways easy to get wrong.
const std::vector<std::string> HOSTILE = {
    "ID=g1;Name=Ab,Cd;Parent=p1,p2;Note=x",
    "ID=g%41%2c;Name=%;Alias=a%4;gene=%zz%4G;locus_tag=%%41",
    "IDx=no;xID=no;ID =no; ID=yes;Namex=no;gene_namex=no;gene_name=GN",
    "gene_id=G;transcript_id=T;gene_synonym=S1,,S2,;Parent=,",
    "ID=;Name=,;gene=;;;=v;ID",
    "ID=a;Name=b\tafter=the;ninth=column",
    "ID=trailing\r",
    "Parent=P%2CQ,R;Dbxref=GeneID:1,HGNC:2;description=a b, c;Name=N",
    "   ID=lead;  Name = spaced",
    ";ID=after_semicolon",
    "=ID=odd",
    "gene_id \"G1\"; transcript_id \"T1\"; gene_name \"N\\\"q\";",
    "gene_id G2 ; ID=x; Name=\"q\"",
    "\"ID=quoted\"",
    "bare_token",
    "G%41",
    "",
    " ",
    "locus_tag=LT;gene_synonym=very_long_synonym_value_here,s2;transcript_id=t",
    // Values and tags across the walk's windows of 64 bytes.
    "ID=" + std::string(58, 'a') + "%41" + std::string(70, 'b') +
        ",c%2;Name=" + std::string(61, 'N') + "%4e",
    "Note=" + std::string(130, 'n') + ";ID=far;" + std::string(64, ';') +
        "Name=" + std::string(64, '%'),
    std::string(63, 'x') + "=;" + std::string(62, 'g') + ";ID=" + std::string(64, ',') + "x",
    "ABCDEFGHIJKLMNOP=1;ABCDEFGHIJKLMNOPQ=2;gene_synonymX=3;Alias=al",
};

const std::vector<std::string> WHOLE_LINES = {
    "# a comment\tID=x",
    "##FASTA",
    ">seq",
    "chr1\tsrc\tgene\t1\t20\t.\t+\tID=eight_columns",
    "\t\t\t\t\t\t\t\tID=empty_columns",
    "c\ts\tg\t1\t2\t.\t+\t.\tID=a\tmore\tcolumns\tID=b",
    "c\ts\tg\t1\t2\t.\t+\t.",
    "c\ts\tg\t1\t2\t.\t+\t.\t",
};

TEST(Gff3Walk, HostileLinesCutAtEverySizeGiveTheRulesKeys) {
  std::vector<std::string> lines = WHOLE_LINES;
  for (const std::string& column : HOSTILE) lines.push_back(COLUMNS + column);
  // A long first eight columns: the tabs found over several blocks.
  lines.push_back(
      "chromosome_with_a_long_name\tsource_that_is_long\tgene\t100000\t200000\t.\t+"
      "\t.\tID=long;Name=L");
  std::uint64_t walked = 0;
  for (const std::string& line : lines) {
    for (const std::string_view end : {"", "\n", "\r\n", "\r"}) {
      const std::string whole = line + std::string(end);
      for (std::size_t size = 0; size <= whole.size(); ++size) {
        walked += expect_same_keys(std::string_view(whole).substr(0, size));
      }
    }
  }
  // The walk itself was tried, not only the rules it falls back on.
  EXPECT_GT(walked, 1000u);
}

TEST(Gff3Walk, RandomLinesGiveTheRulesKeys) {
  const std::vector<std::string> pieces = {"ID",
                                           "IDx",
                                           "Name",
                                           "gene",
                                           "gene_name",
                                           "gene_id",
                                           "locus_tag",
                                           "Alias",
                                           "Parent",
                                           "gene_synonym",
                                           "transcript_id",
                                           "Note",
                                           "=",
                                           "=",
                                           ";",
                                           ";",
                                           ",",
                                           ",",
                                           "%",
                                           "%4",
                                           "%41",
                                           "%2C",
                                           "%zz",
                                           " ",
                                           "\"",
                                           "\\",
                                           "\t",
                                           "\r",
                                           "a",
                                           "B",
                                           "x y",
                                           "#",
                                           "\n"};
  std::mt19937 rng(11);
  std::uint64_t walked = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string line;
    // Mostly eight tabs before the pieces, so that most lines are feature lines.
    const int columns = rng() % 4 == 0 ? 7 + static_cast<int>(rng() % 3) : 8;
    for (int column = 0; column < columns; ++column) line += "c\t";
    const int count = static_cast<int>(rng() % 24);
    for (int piece = 0; piece < count; ++piece) line += pieces[rng() % pieces.size()];
    // One line: a newline only at its end.
    line = line.substr(0, line.find('\n'));
    if (rng() % 2 == 0) line += "\n";
    walked += expect_same_keys(line);
    if (round % 20 == 0) {
      for (std::size_t size = 0; size < line.size(); ++size) {
        walked += expect_same_keys(std::string_view(line).substr(0, size));
      }
    }
  }
  EXPECT_GT(walked, 5000u);
}

TEST(Gff3Walk, EveryFixtureLineGivesTheRulesKeys) {
  std::uint64_t walked = 0;
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(GFFGENE_TEST_DATA)) {
    const std::string extension = entry.path().extension().string();
    if (!entry.is_regular_file() || (extension != ".gff3" && extension != ".gtf")) continue;
    ++files;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string bytes = text.str();
    for (std::size_t begin = 0; begin < bytes.size();) {
      const std::size_t newline = bytes.find('\n', begin);
      const std::size_t end = newline == std::string::npos ? bytes.size() : newline + 1;
      walked += expect_same_keys(std::string_view(bytes).substr(begin, end - begin));
      begin = end;
    }
  }
  EXPECT_GT(files, 10u);
  EXPECT_GT(walked, 20u);
}

}  // namespace
