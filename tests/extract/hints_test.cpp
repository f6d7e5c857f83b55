// SPDX-License-Identifier: MIT
// What a run tells of a name that matched nothing, seen in the same pass:
// found only in Alias or gene_synonym, only on lines of other types, or
// only as the raw %XX form of a value; nothing for a name found, or seen
// nowhere.
#include <gtest/gtest.h>

#include "extract.h"
#include "test_io.h"

namespace {

using gffgene::extract::ExtractOptions;
using gffgene::extract::NameHint;

const std::string GFF3 =
    "c1\tsrc\tgene\t1\t9\t.\t+\t.\tID=g1;Name=X;Alias=SYN1,SYN2;Note=a%2Cb\n"
    "c1\tsrc\tmRNA\t1\t9\t.\t+\t.\tID=m1;Name=MR;Parent=g1\n"
    "c1\tsrc\tncRNA\t1\t9\t.\t+\t.\tID=m2;Name=MR\n"
    "c1\tsrc\tgene\t1\t9\t.\t+\t.\tID=g2;Name=A%2CB;gene_synonym=G%2CS\n";
const std::string GTF =
    "c1\tsrc\ttranscript\t1\t9\t.\t+\t.\tgene_id \"G1\"; transcript_id \"T1\"; gene_name \"TP\";\n"
    "c1\tsrc\texon\t1\t9\t.\t+\t.\tgene_id \"G1\"; transcript_id \"T1\"; gene_name \"TP\";\n";

struct Expected {
  bool in_synonyms = false;
  std::vector<std::string> other_types;
  std::vector<std::string> decoded_values;
};

TEST(Hints, ANameNotFoundSaysWhatTheSearchSawOfIt) {
  const struct {
    const char* why;
    const std::string& input;
    std::vector<std::string> names;
    bool synonyms = false;
    bool ignore_case = false;
    bool children = false;
    std::vector<std::string> types;
    Expected expected;  // of the first name
  } rows[] = {
      {"only an alias", GFF3, {"SYN2"}, false, false, false, {}, {true, {}, {}}},
      {"only an alias, folded", GFF3, {"syn1"}, false, true, false, {}, {true, {}, {}}},
      {"only an alias, with --children", GFF3, {"SYN1"}, false, false, true, {}, {true, {}, {}}},
      // Lines met only at a '%' are not looked at for hints (many lines of
      // some files hold one): a name spelt only through escapes has none.
      {"a synonym only through escapes", GFF3, {"G,S"}, false, false, false, {}, {}},
      {"found with --synonyms", GFF3, {"SYN1"}, true, false, false, {}, {}},
      {"only on lines of other types",
       GFF3,
       {"MR"},
       false,
       false,
       false,
       {},
       {false, {"mRNA", "ncRNA"}, {}}},
      {"found with the type", GFF3, {"MR"}, false, false, false, {"mRNA"}, {}},
      {"the raw form of a value", GFF3, {"A%2CB"}, false, false, false, {}, {false, {}, {"A,B"}}},
      {"the raw form, folded", GFF3, {"a%2cb"}, false, true, false, {}, {false, {}, {"A,B"}}},
      {"the raw form of a value not compared", GFF3, {"a%2Cb"}, false, false, false, {}, {}},
      {"a GTF with no gene lines",
       GTF,
       {"TP"},
       false,
       false,
       false,
       {},
       {false, {"transcript", "exon"}, {}}},
      {"found", GFF3, {"X"}, false, false, false, {}, {}},
      {"seen nowhere", GFF3, {"NOPE"}, false, false, false, {}, {}},
      {"beside a name found", GFF3, {"SYN1", "X"}, false, false, false, {}, {true, {}, {}}},
  };
  for (const auto& row : rows) {
    const gffgene::testing::TempFile file(row.input, "hints");
    ExtractOptions options;
    options.names = row.names;
    options.synonyms = row.synonyms;
    options.ignore_case = row.ignore_case;
    options.children = row.children;
    options.types = row.types;
    const auto result = gffgene::extract::extract_path(
        file.path, options,
        [](const gffgene::extract::ExtractedLine&) { return gffgene::extract::LineAction::go_on; });
    ASSERT_EQ(result.hints.size(), row.names.size()) << row.why;
    const NameHint& hint = result.hints[0];
    EXPECT_EQ(hint.in_synonyms, row.expected.in_synonyms) << row.why;
    EXPECT_EQ(hint.other_types, row.expected.other_types) << row.why;
    EXPECT_EQ(hint.decoded_values, row.expected.decoded_values) << row.why;
    for (std::size_t name = 1; name < row.names.size(); ++name) {
      EXPECT_TRUE(result.hints[name].empty()) << row.why << ": a name found has no hint";
    }
  }
}

TEST(Hints, AHintKeepsAFewTypesAndValues) {
  std::string input;
  for (int type = 0; type < 10; ++type) {
    input += "c1\tsrc\ttype" + std::to_string(type) + "\t1\t9\t.\t+\t.\tName=N\n";
  }
  const gffgene::testing::TempFile file(input, "hints");
  ExtractOptions options;
  options.names = {"N"};
  const auto result = gffgene::extract::extract_path(
      file.path, options,
      [](const gffgene::extract::ExtractedLine&) { return gffgene::extract::LineAction::go_on; });
  ASSERT_EQ(result.hints.size(), 1u);
  EXPECT_EQ(result.hints[0].other_types,
            (std::vector<std::string>{"type0", "type1", "type2", "type3"}));
}

TEST(Hints, ANameInsideLongerValuesOnEveryLineIsLookedForAConstantNumberOfLines) {
  // The name's bytes inside a longer value on each line before the line
  // that has it as an alias: looked at up to a bound, then not at all.
  const std::string inside = "c1\tsrc\texon\t1\t9\t.\t+\t.\tID=exon-SYNx;Parent=rna-SYNx\n";
  const std::string alias = "c1\tsrc\tgene\t1\t9\t.\t+\t.\tID=g1;Alias=SYN\n";
  ExtractOptions options;
  options.names = {"SYN"};
  for (const auto& [count, hinted] : {std::pair{100, true}, std::pair{5000, false}}) {
    std::string input;
    for (int line = 0; line < count; ++line) input += inside;
    const gffgene::testing::TempFile file(input + alias, "hints");
    const auto result = gffgene::extract::extract_path(
        file.path, options,
        [](const gffgene::extract::ExtractedLine&) { return gffgene::extract::LineAction::go_on; });
    ASSERT_EQ(result.hints.size(), 1u);
    EXPECT_EQ(result.hints[0].in_synonyms, hinted) << count << " lines before";
  }
}

}  // namespace

TEST(Hints, AScanGivesThemExactlyWhereItSaysItCan) {
  // A lookup served by the index scans again for hints only where a scan
  // gives them: with few distinct names (as folded), one with --children.
  const struct {
    std::vector<std::string> names;  // the first is only an Alias
    bool ignore_case = false;
    bool children = false;
  } rows[] = {
      {{"SYN1"}},
      {{"SYN1", "F1", "F2"}},
      {{"SYN1", "F1", "F2", "F3"}},
      {{"SYN1", "F1", "F1", "F2"}},
      {{"SYN1", "syn1", "Syn1", "F1"}, true},
      {{"SYN1", "syn1", "F1", "F2"}, false},
      {{"SYN1"}, false, true},
      {{"SYN1", "F1"}, false, true},
      {{"SYN1", "syn1"}, true, true},
  };
  const gffgene::testing::TempFile file(GFF3, "hints");
  for (const auto& row : rows) {
    ExtractOptions options;
    options.names = row.names;
    options.ignore_case = row.ignore_case;
    options.children = row.children;
    const auto result = gffgene::extract::extract_path(
        file.path, options,
        [](const gffgene::extract::ExtractedLine&) { return gffgene::extract::LineAction::go_on; });
    ASSERT_EQ(result.hints.size(), row.names.size());
    EXPECT_EQ(gffgene::extract::scan_gives_hints(options), !result.hints[0].empty())
        << row.names.size() << " names, -i " << row.ignore_case << ", -c " << row.children;
  }
}
