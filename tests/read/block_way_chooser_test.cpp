// SPDX-License-Identifier: MIT
#include "block_way_chooser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace gffgene {
namespace {

constexpr std::size_t BLOCK = 2 << 20;

// Scans `blocks` blocks the way the chooser asks, each costing what `cost`
// gives for that way; returns the ways taken.
template <typename Cost>
std::vector<BlockWay> run(BlockWayChooser& chooser, std::size_t blocks, Cost cost) {
  std::vector<BlockWay> ways;
  for (std::size_t i = 0; i < blocks; ++i) {
    const BlockWay way = chooser.next_way();
    ways.push_back(way);
    chooser.record(way, cost(way, i), BLOCK);
  }
  return ways;
}

TEST(BlockWayChooser, TimesBothWaysInTurnThenKeepsTheCheaper) {
  struct Row {
    const char* why;
    double read_seconds, in_place_seconds;
    BlockWay kept;
  };
  const std::vector<Row> rows = {
      {"in place cheaper (small pages on this Xeon)", 3e-4, 2e-4, BlockWay::in_place},
      {"read cheaper (small pages on Zen 3)", 2e-4, 3e-4, BlockWay::read},
      {"a tie keeps the way that needs no copy", 2e-4, 2e-4, BlockWay::in_place},
  };
  constexpr std::size_t timed = 2 * BlockWayChooser::SAMPLES_PER_WAY;
  for (const Row& row : rows) {
    BlockWayChooser chooser;
    const auto ways =
        run(chooser, timed + BlockWayChooser::KEPT_BLOCKS + 1, [&](BlockWay way, std::size_t) {
          return way == BlockWay::read ? row.read_seconds : row.in_place_seconds;
        });
    for (std::size_t i = 0; i < timed; ++i) {
      EXPECT_EQ(ways[i], i % 2 == 0 ? BlockWay::in_place : BlockWay::read) << row.why << " " << i;
    }
    for (std::size_t i = timed; i < timed + BlockWayChooser::KEPT_BLOCKS; ++i) {
      EXPECT_EQ(ways[i], row.kept) << row.why << " " << i;
    }
    // Then the ways are timed again.
    EXPECT_TRUE(chooser.measuring()) << row.why;
    EXPECT_EQ(ways.back(), BlockWay::in_place) << row.why;
  }
}

TEST(BlockWayChooser, KeepsAWayThatWinsAgainLongerAndTimesAgainWhenItLoses) {
  constexpr std::size_t timed = 2 * BlockWayChooser::SAMPLES_PER_WAY;
  BlockWayChooser chooser;
  bool read_cheaper = false;
  const auto cost = [&](BlockWay way, std::size_t) {
    return (way == BlockWay::read) == read_cheaper ? 2e-4 : 3e-4;
  };
  // In place wins each time: kept 32, 64, 128, then 128 blocks again.
  std::size_t expected_length = BlockWayChooser::KEPT_BLOCKS;
  for (int choice = 0; choice < 5; ++choice) {
    const auto ways = run(chooser, timed + expected_length, cost);
    for (std::size_t i = timed; i < ways.size(); ++i) {
      ASSERT_EQ(ways[i], BlockWay::in_place) << "choice " << choice << " block " << i;
    }
    ASSERT_TRUE(chooser.measuring()) << "choice " << choice;
    expected_length = std::min(2 * expected_length, BlockWayChooser::MAX_KEPT_BLOCKS);
  }
  // The cache changed: read wins, and is kept the shortest stretch.
  read_cheaper = true;
  const auto ways = run(chooser, timed + BlockWayChooser::KEPT_BLOCKS, cost);
  EXPECT_EQ(ways[timed], BlockWay::read);
  EXPECT_EQ(ways.back(), BlockWay::read);
  EXPECT_TRUE(chooser.measuring());
}

TEST(BlockWayChooser, KeepsAWayKnownCheaperWithoutTimingTheOther) {
  // A block mapped by 2 MiB entries: in place, no read timed.
  BlockWayChooser chooser;
  chooser.keep(BlockWay::in_place);
  EXPECT_FALSE(chooser.measuring());
  const auto ways = run(chooser, BlockWayChooser::KEPT_BLOCKS, [](BlockWay, std::size_t) {
    return 1.0;  // slow, but not timed: kept all the same
  });
  for (const BlockWay way : ways) EXPECT_EQ(way, BlockWay::in_place);
  EXPECT_TRUE(chooser.measuring());
  // While a way is kept, knowing another changes nothing before it ends.
  chooser.keep(BlockWay::read);
  chooser.keep(BlockWay::in_place);
  EXPECT_EQ(chooser.next_way(), BlockWay::read);
}

TEST(BlockWayChooser, OneSlowBlockDoesNotDecide) {
  // The first block in place met another process's burst: its other
  // sample counts.
  BlockWayChooser chooser;
  const auto ways =
      run(chooser, 2 * BlockWayChooser::SAMPLES_PER_WAY + 1, [](BlockWay way, std::size_t i) {
        if (way == BlockWay::read) return 3e-4;
        return i == 0 ? 9e-4 : 2e-4;
      });
  EXPECT_EQ(ways.back(), BlockWay::in_place);
}

TEST(BlockWayChooser, ABlockThatCouldNotBeScannedInPlaceCountsAsRead) {
  // The kernel would not map the blocks: every one asked in place is read,
  // and the scan goes on asking (the mapping gives up on its own).
  BlockWayChooser chooser;
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(chooser.next_way(), BlockWay::in_place);
    chooser.record(BlockWay::read, 3e-4, BLOCK);
  }
  EXPECT_TRUE(chooser.measuring());
}

TEST(BlockWayChooser, SwitchesToAWayKnownCheaperWhileTheOtherIsKept) {
  BlockWayChooser ways;
  ways.switch_to(BlockWay::read);
  EXPECT_FALSE(ways.measuring());
  EXPECT_EQ(ways.next_way(), BlockWay::read);
  ways.switch_to(BlockWay::in_place);
  for (std::size_t block = 0; block < BlockWayChooser::KEPT_BLOCKS; ++block) {
    ASSERT_EQ(ways.next_way(), BlockWay::in_place) << block;
    ways.record(BlockWay::in_place, 0, 1);
  }
  EXPECT_TRUE(ways.measuring()) << "then the ways are timed again";
}

}  // namespace
}  // namespace gffgene
