// SPDX-License-Identifier: MIT
#include "single_name_matcher.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "confirmed_copy.h"
#include "gene_field_search.h"
#include "name_match.h"
#include "substring_search.h"

namespace gffgene {
namespace {

const std::string GENE = "chr1\tR\tgene\t1\t2\t.\t+\t.\t";

TEST(CopyIsWholeLine, AcceptsACopyThatEndsWhereTheLineEnded) {
  const std::string lines = "a\nbb\nlast";
  const std::string_view all = lines;
  struct Row {
    const char* why;
    std::string_view line;
    std::string copy;
    bool whole;
  };
  const Row rows[] = {
      {"unchanged line", all.substr(2, 3), "bb\n", true},
      {"its newline overwritten", all.substr(2, 3), "bbx", false},
      {"a newline written inside", all.substr(2, 3), "\nb\n", false},
      {"a line without newline inside a block", all.substr(5), "last", false},
      {"a block that is one line without newline", all.substr(5), "last", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(copy_is_whole_line(row.copy, row.line, lines), row.whole) << row.why;
  }
  const std::string_view alone = all.substr(5);
  EXPECT_TRUE(copy_is_whole_line("last", alone, alone)) << "the input's last line, alone";
  EXPECT_FALSE(copy_is_whole_line("la\nt", alone, alone)) << "a newline written into it";
}

// The bytes a block scanned in place holds can change while the rules read
// them. This search changes one byte of the block, once, right after the
// first rule that finds its pattern there: the moment between the rules'
// decision and the matcher's copy.
struct ByteChange {
  const char* block_begin = nullptr;
  const char* block_end = nullptr;
  char* at = nullptr;
  char to = 0;
  bool done = false;
};
ByteChange pending_change;

bool contains_then_change(std::string_view haystack, std::string_view needle) {
  const bool found = contains_bytes_memmem(haystack, needle);
  ByteChange& change = pending_change;
  if (found && !change.done && haystack.data() >= change.block_begin &&
      haystack.data() < change.block_end) {
    *change.at = change.to;
    change.done = true;
  }
  return found;
}

TEST(FirstLineMatcher, KeepsOnlyALineItsCopyStillPassesTheRulesFor) {
  const std::string changed = GENE + "ID=a;gene=ABC1;x=y\n";
  const std::string later = GENE + "ID=b;gene=ABC1;x=y\n";
  struct Row {
    const char* why;
    std::size_t offset;  // in `changed`
    char to;
  };
  const Row rows[] = {
      {"the name's last byte", changed.find("ABC1") + 3, '2'},
      {"the gene field's tab", changed.find("\tgene\t") + 5, ' '},
      {"the line's newline", changed.size() - 1, 'x'},
      {"a byte inside that becomes a newline", changed.find("ID=a") + 2, '\n'},
  };
  NamePatterns patterns = build_name_patterns("ABC1");
  patterns.contains = contains_then_change;
  for (const Row& row : rows) {
    std::string block = GENE + "ID=o;gene=XYZ;\n" + changed + later;
    const std::size_t changed_at = block.find(changed);
    pending_change = {block.data(), block.data() + block.size(),
                      block.data() + changed_at + row.offset, row.to, false};
    std::optional<std::string> found;
    const LineMatcher matcher =
        first_line_matcher(patterns, select_gene_field_search().find, found);
    EXPECT_TRUE(matcher.take_lines(block)) << row.why;
    ASSERT_TRUE(pending_change.done) << row.why;
    // The changed line is no longer one the rules accept: the scan goes on
    // to the next line that names the gene.
    EXPECT_EQ(found, later) << row.why;
  }
  // Unchanged bytes: the first line stands.
  pending_change = {};
  std::optional<std::string> found;
  const std::string block = changed + later;
  EXPECT_TRUE(
      first_line_matcher(patterns, select_gene_field_search().find, found).take_lines(block));
  EXPECT_EQ(found, changed);
}

}  // namespace
}  // namespace gffgene
