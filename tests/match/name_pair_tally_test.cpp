// SPDX-License-Identifier: MIT
#include "name_pair_tally.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gffgene {
namespace {

std::string repeated(const std::string& unit, std::size_t size) {
  std::string text;
  while (text.size() < size) text += unit;
  text.resize(size);
  return text;
}

TEST(NamePairTally, CountsTheChosenPairFirstThenTheRarestOtherBytes) {
  const PairCountFn count = select_pair_count().count;
  // One byte, or one offset twice: no other pair to move to.
  EXPECT_FALSE(start_name_pair_tally({"A", 0, 0}, "xyz", 32, count));
  EXPECT_FALSE(start_name_pair_tally({"AA", 1, 1}, "xyz", 32, count));
  // Eight bytes or fewer: all of them, the chosen pair's first.
  const auto short_name = start_name_pair_tally({"ABCDE", 1, 3}, repeated("xy", 4096), 32, count);
  ASSERT_TRUE(short_name);
  EXPECT_EQ(short_name->offsets.count, 5U);
  EXPECT_EQ(std::vector<int>(short_name->offsets.offsets.begin(),
                             short_name->offsets.offsets.begin() + 5),
            (std::vector<int>{1, 3, 0, 2, 4}));
  EXPECT_EQ(short_name->current, pair_index(0, 1, 5));
  const PairedNeedle first = current_name_pair(*short_name);
  EXPECT_EQ(first.offset_a, 1U);
  EXPECT_EQ(first.offset_b, 3U);
  // Longer: the six others whose bytes the first block holds least, the
  // first of equals first.
  const auto long_name =
      start_name_pair_tally({"abcdefghijkl", 11, 0}, repeated("abcdefg", 4096), 32, count);
  ASSERT_TRUE(long_name);
  EXPECT_EQ(long_name->offsets.count, MAX_COUNTED_OFFSETS);
  EXPECT_EQ(std::vector<int>(long_name->offsets.offsets.begin(), long_name->offsets.offsets.end()),
            (std::vector<int>{11, 0, 7, 8, 9, 10, 1, 2}));
  // The chosen pair stands for itself whatever order its offsets are kept in.
  const PairedNeedle reversed = current_name_pair(*long_name);
  EXPECT_EQ(reversed.offset_a, 0U);
  EXPECT_EQ(reversed.offset_b, 11U);
}

TEST(NamePairTally, MovesToAPairClearlyRarerInTheLaterBlocks) {
  // NAME "ABC" and its pairs (0,1) "AB", (0,2) "A?C", (1,2) "BC"; the
  // search starts with (0,1). Samples of 1 KiB in 16 pieces of blocks of
  // 64 KiB.
  constexpr std::size_t SAMPLE = 1024;
  constexpr std::size_t BLOCK = 64 * 1024;
  struct Row {
    const char* why;
    std::string first_block, later_block;
    std::size_t periods;
    bool moves;
    std::size_t offset_a, offset_b;  // the pair searched after
  };
  const std::string none = repeated("zzzz", BLOCK);
  const std::vector<Row> rows = {
      {"the pair searched on every line, the others nowhere: the first rarest", none,
       repeated("ABxx", BLOCK), 1, true, 0, 2},
      {"every pair as common", none, repeated("ABCx", BLOCK), 1, false, 0, 1},
      {"the pair searched a little more common than the others, within the margin", none,
       repeated(repeated("ABCx", 40) + "ABxxABxx", BLOCK), 1, false, 0, 1},
      {"the pair searched only past the block's first quarter: the sample is spread", none,
       none.substr(0, BLOCK / 4) + repeated("ABxx", BLOCK - BLOCK / 4), 1, true, 0, 2},
      {"the other pairs common in the first block, half of it still counts",
       repeated("AxCBCx", BLOCK), repeated("ABxxxxxxxxxx", BLOCK), 1, false, 0, 1},
      {"the other pairs common in the first block, long before", repeated("AxCBCx", BLOCK),
       repeated("ABxxxxxxxxxx", BLOCK), 64, true, 0, 2},
      {"where (0,2) is common too, (1,2)", none, repeated("ABxxAxC", BLOCK), 1, true, 1, 2},
  };
  for (const Row& row : rows) {
    auto tally =
        start_name_pair_tally({"ABC", 0, 1}, row.first_block, SAMPLE, select_pair_count().count);
    ASSERT_TRUE(tally) << row.why;
    EXPECT_EQ(
        retally_name_pairs(*tally, row.later_block, SAMPLE, row.periods, select_pair_count().count),
        row.moves)
        << row.why;
    const PairedNeedle now = current_name_pair(*tally);
    EXPECT_EQ(now.bytes, "ABC") << row.why;
    EXPECT_EQ(now.offset_a, row.offset_a) << row.why;
    EXPECT_EQ(now.offset_b, row.offset_b) << row.why;
  }
}

TEST(NamePairTally, ABlockNoLongerThanTheSampleCountsOnce) {
  // Its pieces would overlap: the block is counted whole instead, each
  // start once, and nothing past its end is read.
  const PairCountFn count = select_pair_count().count;
  for (const std::size_t size : {0U, 1U, 2U, 3U, 17U, 100U, 1000U, 8194U}) {
    const std::string block = repeated("ABxx", size);
    auto tally = start_name_pair_tally({"ABC", 0, 1}, block, 8192, count);
    ASSERT_TRUE(tally);
    double starts = 0;  // of "AB" with the needle's length before the end
    for (std::size_t p = 0; p + 3 <= size; p += 4) ++starts;
    EXPECT_EQ(tally->weights[pair_index(0, 1, 3)], starts) << size;
    retally_name_pairs(*tally, block, 8192, 1, count);
    EXPECT_EQ(tally->weights[pair_index(0, 1, 3)], starts / 2 + starts) << size;
  }
}

}  // namespace
}  // namespace gffgene
