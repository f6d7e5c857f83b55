// SPDX-License-Identifier: MIT
#include "kept_lines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine_run.h"
#include "gene_field_search.h"
#include "name_list_matcher.h"
#include "name_match.h"
#include "single_name_matcher.h"
#include "stream_scan.h"
#include "test_io.h"

namespace gffgene {
namespace {

const std::string GENE = "chr1\tR\tgene\t1\t2\t.\t+\t.\t";

void keep_copy(KeptLines& kept, const std::string& line, std::uint32_t name) {
  std::memcpy(kept.room_for(line.size()), line.data(), line.size());
  const std::uint32_t names[] = {name};
  kept.keep(line.size(), 0, names, 1);
}

TEST(KeptLines, KeepsViewsValidAcrossChunksAndRewindsToAMark) {
  KeptLines kept;
  // Lines longer than a chunk, and short ones between them.
  const std::vector<std::string> first = {std::string(1500000, 'a') + "\n", "b\n",
                                          std::string(3000000, 'c') + "\n"};
  for (std::uint32_t i = 0; i < first.size(); ++i) keep_copy(kept, first[i], i);
  const std::string_view a = kept[0].bytes;
  const KeptLines::Mark mark = kept.mark();
  keep_copy(kept, std::string(2500000, 'd') + "\n", 7);
  keep_copy(kept, "e\n", 8);
  kept.rewind(mark);
  ASSERT_EQ(kept.size(), first.size());
  keep_copy(kept, "f\n", 9);
  EXPECT_EQ(a.data(), kept[0].bytes.data()) << "a view of a kept line stays valid";
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(kept[i].bytes, first[i]);
    EXPECT_EQ(kept.names(kept[i])[0], i);
  }
  EXPECT_EQ(kept[3].bytes, "f\n");
  EXPECT_EQ(kept.names(kept[3])[0], 9U);
}

// Room reserved for a list's lines is used as it is: the line records do
// not move while that many are kept, after earlier lines or a rewind alike.
TEST(KeptLines, KeepsAsManyLinesAsReservedWithoutMovingTheirRecords) {
  struct Case {
    std::size_t before;  // lines kept before the reservation
    std::size_t reserved;
    bool rewind_first;  // take the earlier lines back before keeping more
  };
  for (const Case c :
       {Case{0, 1, false}, Case{0, 5000, false}, Case{3, 5000, false}, Case{3, 5000, true}}) {
    KeptLines kept;
    for (std::size_t i = 0; i < c.before; ++i) keep_copy(kept, "x\n", 0);
    kept.reserve(c.reserved);
    if (c.rewind_first) kept.rewind({});
    const std::size_t start = kept.size();
    keep_copy(kept, "first\n", 1);
    const KeptLines::Line* const record = &kept[start];
    for (std::size_t i = 1; i < c.reserved; ++i) keep_copy(kept, "more\n", 2);
    EXPECT_EQ(&kept[start], record) << c.before << " " << c.reserved;
    EXPECT_EQ(kept[start].bytes, "first\n");
    EXPECT_EQ(kept.names(kept[start])[0], 1U);
  }
}

// A long list's line records lie in whole huge pages, as the copies do
// (aligned to one, so that the kernel can back them so).
TEST(KeptLines, KeepsALongListsRecordsInHugePageAlignedMemory) {
  KeptLines kept;
  kept.reserve(100000);
  keep_copy(kept, "first\n", 1);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&kept[0]) % (std::size_t{2} << 20), 0U);
  for (std::uint32_t i = 0; i < 3; ++i) keep_copy(kept, "more\n", i);
  EXPECT_EQ(kept[0].bytes, "first\n");
  EXPECT_EQ(kept[3].bytes, "more\n");
}

// A line too long to be worth copying, read into the reader's buffer, is
// kept by taking the buffer over; the bytes read after it (the next
// lines' start) go on in a fresh buffer, whatever the reads' sizes.
TEST(KeptLines, TakesALongLineOverWithItsBufferAndKeepsTheBytesAfterIt) {
  const std::string long_a = GENE + "gene=A;x=" + std::string(TAKE_OVER_SIZE + 12345, 'x') + "\n";
  const std::string short_b = GENE + "gene=B;y\n";
  const std::string short_c = GENE + "gene=C;z";  // the input's last line, without a newline
  const std::string input = long_a + short_b + short_c;
  for (const std::size_t piece :
       {std::size_t{4093}, std::size_t{65536}, std::size_t{1} << 20, input.size()}) {
    const std::vector<std::string_view> names = {"A", "B", "C"};
    NameListSearch search = start_name_list_search(names, select_gene_field_search().find);
    const testing::EngineRun run(name_list_line_matcher(search));
    ASSERT_TRUE(scan_stream(testing::read_in_pieces(input, piece), run.consumer));
    EXPECT_EQ(found_line(search, run.kept, 0), long_a) << piece;
    EXPECT_EQ(found_line(search, run.kept, 1), short_b) << piece;
    EXPECT_EQ(found_line(search, run.kept, 2), short_c) << piece;
    EXPECT_EQ(run.kept.lines_taken_over(), 1U) << piece;
  }
}

// A block scanned in place always ends with a newline: a copy without one
// had it written over, even when the line was the block's all.
TEST(LineKeeper, KeepsNoCopyWhoseNewlineWasWrittenOverEvenAsTheBlocksOnlyLine) {
  const NamePatterns patterns = build_name_patterns("A");
  std::string block = GENE + "gene=A;x\n";
  const CopyHooks hooks{
      [](std::string_view line, void*) { const_cast<char*>(line.data())[line.size() - 1] = ';'; },
      nullptr, nullptr};
  const testing::EngineRun changed(first_line_matcher(patterns, select_gene_field_search().find),
                                   &hooks);
  EXPECT_FALSE(changed.take(block));
  EXPECT_TRUE(changed.kept.empty());
  // The input's last line, from a reader's own buffer, has none and is kept.
  testing::EngineRun last(first_line_matcher(patterns, select_gene_field_search().find));
  EXPECT_TRUE(last.take_last_line(GENE + "gene=A;x"));
  ASSERT_EQ(last.kept.size(), 1U);
  EXPECT_EQ(last.kept[0].bytes, GENE + "gene=A;x");
}

}  // namespace
}  // namespace gffgene
