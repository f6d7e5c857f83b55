// SPDX-License-Identifier: MIT
// The ninth column read in each form, and the parser the binding returns.
#include "columns.h"

#include <gtest/gtest.h>

#include "extract.h"
#include "line_selection.h"

namespace {

using gffgene::extract::Form;

// Puts the form and every tag and value into one string, in the order they are visited, so a
// single comparison checks the choice of form, the splitting and the decoding together.
std::string walked(std::string_view column) {
  std::string out;
  std::string decoded;
  const Form form = gffgene::extract::attribute_form(column);
  out += form == Form::gff3 ? "gff3:" : "gtf:";
  gffgene::extract::for_each_value(
      column, form, [&](std::string_view tag, std::string_view value, bool encoded) {
        // The walker hands over raw bytes and says whether they are encoded; decoding is the
        // caller's part. decoded lives outside the lambda, so the view set to it stays good until
        // the text has been added.
        if (encoded) {
          gffgene::extract::percent_decode(value, decoded);
          value = decoded;
        }
        out += " [" + std::string(tag) + "=" + std::string(value) + "]";
        // Returning true asks for the next value.
        return true;
      });
  return out;
}

TEST(Columns, EachFormGivesItsValues) {
  // Splitting comes before decoding: "A%2CB,C%3BD%3d%25" is cut at its one real comma and then
  // gives "A,B" and "C;D=%". In GTF, a quote after an odd number of backslashes is part of the
  // value and one after an even number closes it; the backslashes themselves stay in the result.
  const struct {
    const char* why;
    std::string_view column;
    const char* expected;
  } rows[] = {
      {"a list split at commas", "ID=g1;Name=A,B", "gff3: [ID=g1] [Name=A] [Name=B]"},
      {"escapes decoded after the split", "Name=A%2CB,C%3BD%3d%25",
       "gff3: [Name=A,B] [Name=C;D=%]"},
      {"a '%' without two hex digits stays", "Name=A%,%4,%G1,%4",
       "gff3: [Name=A%] [Name=%4] [Name=%G1] [Name=%4]"},
      {"spaces after ';' and a trailing ';'", "ID=g1; Name=A;", "gff3: [ID=g1] [Name=A]"},
      {"an attribute without '=' has no value", "flag;Name=A", "gff3: [Name=A]"},
      {"an empty element is a value", "Name=,A", "gff3: [Name=] [Name=A]"},
      {"a '=' in a value is the value's", "Note=a=b", "gff3: [Note=a=b]"},
      {"GTF: quotes removed, one value a tag", "gene_id \"G1\"; gene_name \"A,B\";",
       "gtf: [gene_id=G1] [gene_name=A,B]"},
      {"GTF: a ';' inside quotes", "gene_id \"G;1\"; x \"y\"", "gtf: [gene_id=G;1] [x=y]"},
      {"GTF: unquoted values, trailing spaces dropped", "exon_number 1 ; tag basic;",
       "gtf: [exon_number=1] [tag=basic]"},
      {"GTF: a repeated tag", "tag \"a\"; tag \"b\";", "gtf: [tag=a] [tag=b]"},
      {"GTF: no decoding", "gene_name \"A%2CB\";", "gtf: [gene_name=A%2CB]"},
      {"GTF: an unclosed quote runs to the end", "gene_id \"G1; x", "gtf: [gene_id=G1; x]"},
      {"GTF: an escaped quote and a ';' after it stay in the value",
       R"(note "say \"hi\"; then"; gene_name "A";)",
       R"(gtf: [note=say \"hi\"; then] [gene_name=A])"},
      {"GTF: an escaped quote at the value's end", R"(note "x\""; gene_name "A";)",
       R"(gtf: [note=x\"] [gene_name=A])"},
      {"GTF: an escaped backslash before the closing quote", R"(note "x\\"; gene_name "A";)",
       R"(gtf: [note=x\\] [gene_name=A])"},
      {"GTF: three backslashes escape the quote", R"(note "x\\\"; y"; gene_name "A";)",
       R"(gtf: [note=x\\\"; y] [gene_name=A])"},
      {"GTF: a backslash elsewhere is a byte", R"(note "a\b"; gene_name "A";)",
       R"(gtf: [note=a\b] [gene_name=A])"},
      {"GTF: an escaped quote with no closing one runs to the end", R"(note "x\"; gene_name A)",
       R"(gtf: [note=x\"; gene_name A])"},
      {"GTF: leading spaces, a tag without a value", "  gene_id G; tag;", "gtf: [gene_id=G]"},
      {"empty", "", "gff3:"},
  };
  for (const auto& row : rows) EXPECT_EQ(walked(row.column), row.expected) << row.why;
}

// An empty result means that the column is not a bare token. A semicolon, an equals sign, a space
// or a quote rules it out, while a comma or a percent sign is kept as it stands: "%41" is not
// decoded to "A".
TEST(Columns, AColumnOfOneBareTokenIsThatToken) {
  const struct {
    std::string_view column;
    std::string_view token;
  } rows[] = {
      {"g1", "g1"}, {"g1.t1", "g1.t1"}, {"%41", "%41"},     {"a,b", "a,b"},
      {"", ""},     {"g1;", ""},        {"ID=g1", ""},      {"g 1", ""},
      {" g1", ""},  {"\"g1\"", ""},     {"gene_id g1", ""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(gffgene::extract::bare_token(row.column), row.token) << row.column;
  }
}

// The rule on one line, as the extractor runs it on every line it reads.
std::vector<std::uint32_t> matched(const gffgene::extract::ExtractOptions& options,
                                   std::string_view line) {
  // Follows the order the steps need: the options are made into a selection, the line loses its
  // line end, and only then is it split, so that a carriage return cannot end up in the last
  // column.
  const gffgene::extract::Selection selection = gffgene::extract::make_selection(options);
  std::array<std::string_view, gffgene::extract::FEATURE_COLUMNS> columns;
  // A line that does not split into the feature columns matches nothing.
  if (!gffgene::extract::split_columns(gffgene::extract::without_line_end(line), columns))
    return {};
  gffgene::extract::LineScratch scratch;
  gffgene::extract::match_columns(selection, columns, scratch);
  // Holds positions in options.names, not the names themselves.
  return scratch.matched;
}

TEST(Columns, ABareTokenIsComparedAsTheLineID) {
  const std::string line = "c1\tgf\tgene\t1\t9\t0.5\t+\t.\tg12\n";
  // The token must match as a whole. In the first row, "g1" is only a prefix of g12 and "G12"
  // differs in case, so the result is position 1 alone. An empty attributes or types list leaves
  // the defaults in force.
  const struct {
    const char* why;
    std::vector<std::string> attributes;
    std::vector<std::string> types;
    bool ignore_case;
    std::vector<std::string> names;
    std::vector<std::uint32_t> expected;
  } rows[] = {
      {"the default attributes compare it", {}, {}, false, {"g1", "g12", "G12"}, {1}},
      {"folded", {}, {}, true, {"G12"}, {0}},
      {"as an ID", {"ID"}, {}, false, {"g12"}, {0}},
      {"as a gene_id", {"gene_id"}, {}, false, {"g12"}, {0}},
      {"not as a Name", {"Name"}, {}, false, {"g12"}, {}},
      {"not on a type not selected", {}, {"mRNA"}, false, {"g12"}, {}},
  };
  for (const auto& row : rows) {
    gffgene::extract::ExtractOptions options;
    options.attributes = row.attributes;
    options.types = row.types;
    options.ignore_case = row.ignore_case;
    options.names = row.names;
    EXPECT_EQ(matched(options, line), row.expected) << row.why;
  }
  gffgene::extract::ExtractOptions options;
  options.names = {"g12"};
  EXPECT_EQ(matched(options, "c1\tgf\tgene\t1\t9\t.\t+\t.\tg12;\n"), std::vector<std::uint32_t>{})
      << "a tag without a value is no token";
  EXPECT_EQ(matched(options, "c1\tgf\tgene\t1\t9\t.\t+\t.\tg12\textra\r\n"),
            std::vector<std::uint32_t>{0})
      << "the column ends at a tab";
}

// What counts is the eight tabs, not what stands between them: a line that ends right after the
// eighth has an empty ninth column and is a feature, while one with seven tabs is not. A leading
// '#' rules a line out even when its columns are complete.
TEST(Columns, FeatureLinesAndOthers) {
  const struct {
    const char* why;
    std::string_view line;
    bool feature;
  } rows[] = {
      {"nine columns", "c\ts\tgene\t1\t2\t.\t+\t.\tID=a\n", true},
      {"CRLF", "c\ts\tgene\t1\t2\t.\t+\t.\tID=a\r\n", true},
      {"an empty ninth column", "c\ts\tgene\t1\t2\t.\t+\t.\t", true},
      {"eight columns", "c\ts\tgene\t1\t2\t.\t+\t.\n", false},
      {"a comment", "#c\ts\tgene\t1\t2\t.\t+\t.\tID=a\n", false},
      {"empty", "\n", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(gffgene::extract::parse_feature_line(row.line).has_value(), row.feature) << row.why;
  }
}

TEST(Columns, TheParserGivesColumnsAndDecodedAttributes) {
  // The text after the ninth column's tab, and the line end, must not reach the last value, which
  // is "D". attribute_column keeps the escapes as written, while the values in attributes are
  // decoded.
  const auto gff3 = gffgene::extract::parse_feature_line(
      "chr1\tsrc\tgene\t10\t20\t0.5\t-\t.\tID=g1;Name=A%2CB,C;Name=D\textra\r\n");
  ASSERT_TRUE(gff3);
  EXPECT_EQ(gff3->seqid, "chr1");
  EXPECT_EQ(gff3->type, "gene");
  EXPECT_EQ(gff3->start_position, 10u);
  EXPECT_EQ(gff3->end_position, 20u);
  EXPECT_EQ(gff3->score, "0.5");
  EXPECT_EQ(gff3->strand, "-");
  EXPECT_EQ(gff3->phase, ".");
  EXPECT_EQ(gff3->attribute_column, "ID=g1;Name=A%2CB,C;Name=D");
  EXPECT_EQ(gff3->form, gffgene::extract::AttributeForm::gff3);
  ASSERT_EQ(gff3->attributes.size(), 2u);
  EXPECT_EQ(gff3->attributes[1].tag, "Name");
  // The two Name attributes are joined into one entry: "A%2CB,C" gives "A,B" and "C", and the
  // later "Name=D" adds its value behind them. That is why the size above is 2 and not 3.
  EXPECT_EQ(gff3->attributes[1].values, (std::vector<std::string>{"A,B", "C", "D"}));
  const auto gtf = gffgene::extract::parse_feature_line(
      "chr1\tsrc\texon\tx\t20\t.\t+\t0\tgene_id \"G\"; tag \"a\"; tag \"b\";");
  ASSERT_TRUE(gtf);
  // The start "x" is not a number, so the position is left unset, but the line is still parsed and
  // its other columns are given.
  EXPECT_FALSE(gtf->start_position);
  EXPECT_EQ(gtf->form, gffgene::extract::AttributeForm::gtf);
  // Repeated GTF tags are gathered in the same way: gene_id is one entry, and both tag values
  // share the other.
  ASSERT_EQ(gtf->attributes.size(), 2u);
  EXPECT_EQ(gtf->attributes[1].values, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
