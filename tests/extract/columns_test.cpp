// SPDX-License-Identifier: MIT
// The ninth column read in each form, and the parser the binding returns.
#include "columns.h"

#include <gtest/gtest.h>

#include "extract.h"

namespace {

using gffgene::extract::Form;

std::string walked(std::string_view column) {
  std::string out;
  std::string decoded;
  const Form form = gffgene::extract::attribute_form(column);
  out += form == Form::gff3 ? "gff3:" : "gtf:";
  gffgene::extract::for_each_value(
      column, form, [&](std::string_view tag, std::string_view value, bool encoded) {
        if (encoded) {
          gffgene::extract::percent_decode(value, decoded);
          value = decoded;
        }
        out += " [" + std::string(tag) + "=" + std::string(value) + "]";
        return true;
      });
  return out;
}

TEST(Columns, EachFormGivesItsValues) {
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
      {"GTF: leading spaces, a tag without a value", "  gene_id G; tag;", "gtf: [gene_id=G]"},
      {"empty", "", "gff3:"},
  };
  for (const auto& row : rows) EXPECT_EQ(walked(row.column), row.expected) << row.why;
}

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
  EXPECT_EQ(gff3->attributes[1].values, (std::vector<std::string>{"A,B", "C", "D"}));
  const auto gtf = gffgene::extract::parse_feature_line(
      "chr1\tsrc\texon\tx\t20\t.\t+\t0\tgene_id \"G\"; tag \"a\"; tag \"b\";");
  ASSERT_TRUE(gtf);
  EXPECT_FALSE(gtf->start_position);
  EXPECT_EQ(gtf->form, gffgene::extract::AttributeForm::gtf);
  ASSERT_EQ(gtf->attributes.size(), 2u);
  EXPECT_EQ(gtf->attributes[1].values, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
