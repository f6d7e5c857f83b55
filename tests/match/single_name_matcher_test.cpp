// SPDX-License-Identifier: MIT
#include "single_name_matcher.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine_run.h"
#include "gene_field_search.h"
#include "name_match.h"
#include "substring_search.h"

namespace gffgene {
namespace {

const std::string GENE = "chr1\tR\tgene\t1\t2\t.\t+\t.\t";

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
    const testing::EngineRun run(first_line_matcher(patterns, select_gene_field_search().find));
    EXPECT_TRUE(run.take(block)) << row.why;
    ASSERT_TRUE(pending_change.done) << row.why;
    // The changed line is no longer one the rules accept: the scan goes on
    // to the next line that names the gene.
    ASSERT_EQ(run.kept.size(), 1U) << row.why;
    EXPECT_EQ(run.kept[0].bytes, later) << row.why;
  }
  // Unchanged bytes: the first line stands.
  pending_change = {};
  const std::string block = changed + later;
  const testing::EngineRun run(first_line_matcher(patterns, select_gene_field_search().find));
  EXPECT_TRUE(run.take(block));
  ASSERT_EQ(run.kept.size(), 1U);
  EXPECT_EQ(run.kept[0].bytes, changed);
}

}  // namespace
}  // namespace gffgene
