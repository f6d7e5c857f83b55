// SPDX-License-Identifier: MIT
#include "name_match.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace gffgene {
namespace {

using namespace std::string_literals;

// The first eight columns of a gene feature line; the attributes follow.
const std::string GENE_COLUMNS = "chr1\tRefSeq\tgene\t1000\t9000\t.\t+\t.\t";

struct FeatureCase {
  const char* why;
  std::string line;
  bool expected;
};

TEST(IsGeneFeatureLine, NeedsAFieldThatIsExactlyGene) {
  const std::vector<FeatureCase> cases = {
      {"gene in the type column", GENE_COLUMNS + "ID=gene-ABC1\n", true},
      {"gene as any other field", "chr1\tgene\tregion\t1\t2\t.\t+\t.\tID=x\n", true},
      {"another feature type carrying gene=", "chr1\tRefSeq\tmRNA\t1\t2\t.\t+\t.\tgene=ABC1;\n",
       false},
      {"a type that ends in gene", "chr1\tRefSeq\tpseudogene\t1\t2\t.\t+\t.\tgene=ABC1;\n", false},
      {"a type that starts with gene", "chr1\tRefSeq\tgene_segment\t1\t2\t.\t+\t.\tx\n", false},
      {"case matters", "chr1\tRefSeq\tGene\t1\t2\t.\t+\t.\tgene=ABC1;\n", false},
      {"spaces are not tabs", "chr1 RefSeq gene 1 2 . + . gene=ABC1;\n", false},
      {"the gene field at the very start", "\tgene\t", true},
      {"an empty line", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_gene_feature_line(c.line), c.expected) << c.why;
  }
}

TEST(LineText, EndsAtTheFirstZeroByte) {
  EXPECT_EQ(line_text("abc\n"), "abc\n");
  EXPECT_EQ(line_text("ab\0c\n"s), "ab");
  EXPECT_EQ(line_text("\0abc\n"s), "");
  EXPECT_EQ(line_text(""), "");
  // A gene field behind a zero byte is not part of the line's text.
  EXPECT_FALSE(is_gene_feature_line(line_text("chr1\t\0gene\tx\n"s)));
}

TEST(BuildNamePatterns, WrapsTheNameInEachPattern) {
  struct PatternCase {
    std::string name, attribute, inner, first, trailing;
  };
  const std::vector<PatternCase> cases = {
      {"ABC1", "gene=ABC1;", ",ABC1,", "=ABC1,", ",ABC1"},
      {"", "gene=;", ",,", "=,", ","},
      {"a%s;b", "gene=a%s;b;", ",a%s;b,", "=a%s;b,", ",a%s;b"},
  };
  for (const auto& c : cases) {
    const NamePatterns patterns = build_name_patterns(c.name);
    EXPECT_EQ(patterns.attribute_pattern, c.attribute) << c.name;
    EXPECT_EQ(patterns.inner_element_pattern, c.inner) << c.name;
    EXPECT_EQ(patterns.first_element_pattern, c.first) << c.name;
    EXPECT_EQ(patterns.trailing_element_pattern, c.trailing) << c.name;
  }
}

TEST(BuildNamePatterns, HoldsNamesOfAnyLength) {
  for (const std::size_t length : {43U, 44U, 48U, 49U, 5000U}) {
    const std::string name(length, 'N');
    const NamePatterns patterns = build_name_patterns(name);
    EXPECT_EQ(patterns.attribute_pattern, "gene=" + name + ";") << length;
    EXPECT_EQ(patterns.trailing_element_pattern, "," + name) << length;
  }
}

TEST(BuildNamePatterns, RunsTheSelectedSubstringSearch) {
  EXPECT_EQ(build_name_patterns("ABC1").contains, select_substring_search().contains);
}

// The patterns for `name`, searched with `search` in place of the selected
// path: the rules must give the same answers on every path.
NamePatterns patterns_with(std::string_view name, const SubstringSearch& search) {
  NamePatterns patterns = build_name_patterns(name);
  patterns.contains = search.contains;
  return patterns;
}

struct MatchCase {
  const char* why;
  std::string attributes;  // appended to GENE_COLUMNS
  std::string name;
  bool expected;
};

TEST(LineNamesGene, FollowsTheFourRules) {
  const std::vector<MatchCase> cases = {
      // Rule 1: the gene attribute followed by another attribute.
      {"gene=NAME;", "ID=g1;gene=ABC1;Dbxref=GeneID:1\n", "ABC1", true},
      {"a tag that merely ends in gene", "ID=g1;xgene=ABC1;x=y\n", "ABC1", true},
      {"gene=NAME ending the line", "ID=g1;gene=ABC1\n", "ABC1", false},
      {"another tag", "ID=g1;Name=ABC1;x=y\n", "ABC1", false},
      // Rule 3: the first element of a list.
      {"=NAME,", "ID=g1;gene_synonym=ABC1,XYZ\n", "ABC1", true},
      // Rule 2: an inner element.
      {",NAME,", "ID=g1;gene_synonym=XYZ,ABC1,QRS\n", "ABC1", true},
      {"a list in another column counts", "ID=g1;x=y\t,ABC1,\n", "ABC1", true},
      // Rule 4: the last element of a list that ends the line.
      {",NAME and a newline", "ID=g1;gene_synonym=XYZ,ABC1\n", "ABC1", true},
      {",NAME and CRLF", "ID=g1;gene_synonym=XYZ,ABC1\r\n", "ABC1", true},
      {",NAME on a last line without newline", "ID=g1;gene_synonym=XYZ,ABC1", "ABC1", true},
      {"an earlier ,NAME12 does not hide the end", "ID=g1;s=XYZ,ABC12,ABC1\n", "ABC1", true},
      {",NAME; is not the end of the line", "ID=g1;gene_synonym=XYZ,ABC1;x=y\n", "ABC1", false},
      {",NAME and one more byte is not the end", "ID=g1;gene_synonym=XYZ,ABC1;", "ABC1", false},
      {",NAME and a lone CR", "ID=g1;gene_synonym=XYZ,ABC1\r", "ABC1", false},
      {",NAME then a blank", "ID=g1;gene_synonym=XYZ,ABC1 \n", "ABC1", false},
      // Prefixes, case and bytes with a meaning elsewhere.
      {"prefix of gene=NAME1;", "gene=ABC1;x=y\n", "ABC", false},
      {"prefix of ,NAME1,", "s=X,ABC1,Y\n", "ABC", false},
      {"prefix of =NAME1,", "s=ABC1,Y\n", "ABC", false},
      {"prefix of a last element", "s=X,ABC1\n", "ABC", false},
      {"prefix of a last element, no newline", "s=X,ABC1", "ABC", false},
      {"prefix, CRLF", "s=X,ABC1\r\n", "ABC", false},
      {"case matters", "gene=ABC1;x=y\n", "abc1", false},
      {"printf and regex bytes are bytes", "gene=A%s.*[1];x=y\n", "A%s.*[1]", true},
      {"regex bytes do not match other text", "gene=Axs.B1;x=y\n", "A%s.*[1]", false},
      // The empty name.
      {"empty name, gene=;", "ID=g1;gene=;x=y\n", "", true},
      {"empty name, ,,", "s=a,,b\n", "", true},
      {"empty name, =,", "s=,b\n", "", true},
      {"empty name, a list ending in a comma", "s=a,\n", "", true},
      {"empty name, nothing", "ID=g1;Name=ABC1\n", "", false},
  };
  for (const SubstringSearch& search : substring_searches_this_cpu_runs()) {
    for (const auto& c : cases) {
      const std::string line = GENE_COLUMNS + c.attributes;
      EXPECT_EQ(line_names_gene(line, patterns_with(c.name, search)), c.expected)
          << search.name << ": " << c.why;
    }
  }
}

std::string gene_line(std::string_view attributes) {
  std::string line = GENE_COLUMNS;
  line.append(attributes);
  return line;
}

TEST(LineNamesGene, SeesOnlyTheTextBeforeAZeroByte) {
  for (const SubstringSearch& search : substring_searches_this_cpu_runs()) {
    const NamePatterns patterns = patterns_with("ABC1", search);
    // The zero byte hides the ";" that rule 1 needs ...
    EXPECT_FALSE(line_names_gene(line_text(gene_line("gene=ABC1\0;x=y\n"s)), patterns))
        << search.name;
    // ... and makes ",ABC1" the end of the text.
    EXPECT_TRUE(line_names_gene(line_text(gene_line("s=X,ABC1\0tail\n"s)), patterns))
        << search.name;
    EXPECT_FALSE(line_names_gene(line_text(gene_line("\0gene=ABC1;x=y\n"s)), patterns))
        << search.name;
  }
}

TEST(LineNamesGene, MatchesLongNamesLikeShortOnes) {
  for (const SubstringSearch& search : substring_searches_this_cpu_runs()) {
    for (const std::size_t length : {43U, 44U, 100U, 5000U}) {
      const std::string name(length, 'Q');
      const NamePatterns patterns = patterns_with(name, search);
      const std::string why = std::string(search.name) + " " + std::to_string(length);
      EXPECT_TRUE(line_names_gene(GENE_COLUMNS + "gene=" + name + ";x=y\n", patterns)) << why;
      EXPECT_TRUE(line_names_gene(GENE_COLUMNS + "s=A," + name + "\n", patterns)) << why;
      // One byte short of the name is a near miss, not a match.
      const std::string shorter = name.substr(1);
      EXPECT_FALSE(line_names_gene(GENE_COLUMNS + "gene=" + shorter + ";x=y\n", patterns)) << why;
      EXPECT_FALSE(line_names_gene(GENE_COLUMNS + "s=A," + shorter + "\n", patterns)) << why;
    }
  }
}

TEST(LineNamesGene, FindsAFormAcrossTheWindowsOfALongLine) {
  // Lines over 2 MiB are searched in 1 MiB windows: each form, placed to
  // straddle a window's edge at every offset, and near misses there. A
  // name of 600 KiB makes the windows wider than 1 MiB.
  constexpr std::size_t EDGE = std::size_t{1} << 20;
  for (const std::size_t name_size : {std::size_t{4}, std::size_t{600} << 10}) {
    const std::string name(name_size, 'N');
    const NamePatterns patterns = build_name_patterns(name);
    const std::size_t window = std::max(EDGE, 2 * patterns.attribute_pattern.size() - 2);
    for (const std::string& form : {"gene=" + name + ";", "," + name + ",", "=" + name + ","}) {
      for (const std::size_t before :
           {form.size() + 1, form.size(), std::size_t{1}, std::size_t{0}}) {
        std::string line = GENE_COLUMNS + std::string(4 * window, 'x') + "\n";
        line.replace(window - before, form.size(), form);
        EXPECT_TRUE(line_names_gene(line, patterns))
            << form.substr(0, 6) << " at the edge less " << before;
        // The same place with the form's last byte wrong is no match.
        line[window - before + form.size() - 1] = 'x';
        EXPECT_FALSE(line_names_gene(line, patterns))
            << form.substr(0, 6) << " near miss at the edge less " << before;
      }
    }
  }
}

}  // namespace
}  // namespace gffgene
