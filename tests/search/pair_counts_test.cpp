// SPDX-License-Identifier: MIT
#include "pair_counts.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "guarded_bytes.h"

namespace gffgene {
namespace {

// Every start, every pair, by the definition.
PairCounts counted_by_hand(std::string_view text, const CountedOffsets& offsets) {
  PairCounts counts{};
  const std::size_t length = offsets.needle.size();
  // A start counts only where the whole needle fits, even if both bytes of a pair would fit
  // sooner: a needle of 3 in a text of 5 gives starts 0, 1 and 2. Adding on the left keeps a text
  // shorter than the needle from wrapping the unsigned sizes, so it counts nothing.
  for (std::size_t p = 0; p + length <= text.size(); ++p) {
    for (std::size_t i = 0; i < offsets.count; ++i) {
      for (std::size_t j = i + 1; j < offsets.count; ++j) {
        // A pair is named by positions in the offset list, not by offset values, so `a` may exceed
        // `b`: with offsets {2, 0, 1}, the pair (0, 1) compares bytes 2 and 0.
        const std::size_t a = offsets.offsets[i];
        const std::size_t b = offsets.offsets[j];
        if (text[p + a] == offsets.needle[a] && text[p + b] == offsets.needle[b]) {
          ++counts[pair_index(i, j, offsets.count)];
        }
      }
    }
  }
  return counts;
}

CountedOffsets counted(std::string_view needle, const std::vector<std::uint8_t>& offsets) {
  CountedOffsets counted{needle, {}, offsets.size()};
  for (std::size_t i = 0; i < offsets.size(); ++i) counted.offsets[i] = offsets[i];
  return counted;
}

// The numbering must run without gaps, row by row: for 4 offsets, (0,1), (0,2), (0,3), (1,2),
// (1,3), (2,3) get 0 to 5.
TEST(PairCounts, PairIndexNumbersThePairsInOrder) {
  for (std::size_t count = 2; count <= MAX_COUNTED_OFFSETS; ++count) {
    std::size_t k = 0;
    for (std::size_t i = 0; i < count; ++i) {
      for (std::size_t j = i + 1; j < count; ++j) EXPECT_EQ(pair_index(i, j, count), k++);
    }
  }
}

TEST(PairCounts, EveryPathCountsAsTheDefinitionForEveryCut) {
  // A tiny alphabet, so that pairs stand often; needles around the vector
  // widths and the longest, offsets in any order, repeated bytes, the most
  // offsets and the fewest. Each cut lies against an unreadable page on
  // either side.
  std::mt19937 rng(11);
  const char alphabet[] = {'a', 'b', 'c', '\n'};
  // The fixed seed and the plain remainder give the same bytes on every run, so a failure can be
  // repeated.
  const auto random_byte = [&] { return alphabet[rng() % 4]; };
  struct Row {
    std::size_t needle_length;
    std::vector<std::uint8_t> offsets;
  };
  const std::vector<Row> rows = {
      {2, {0, 1}},
      {3, {2, 0, 1}},
      {8, {0, 1, 2, 3, 4, 5, 6, 7}},
      {8, {7, 3}},
      {17, {16, 0, 8, 1, 15, 2, 9, 3}},
      {64, {63, 0, 32, 31, 1, 62, 33, 5}},
  };
  for (const Row& row : rows) {
    std::string needle;
    for (std::size_t i = 0; i < row.needle_length; ++i) needle += random_byte();
    std::string text;
    for (int i = 0; i < 300; ++i) text += random_byte();
    const CountedOffsets offsets = counted(needle, row.offsets);
    testing::GuardedBytes guarded(text.size());
    for (std::size_t at = 0; at <= text.size(); at += 7) {
      for (std::size_t length = 0; at + length <= text.size(); ++length) {
        const std::string_view cut = std::string_view(text).substr(at, length);
        const PairCounts expected = counted_by_hand(cut, offsets);
        for (const PairCount& path : pair_counts_this_cpu_runs()) {
          for (const bool at_end : {true, false}) {
            // Both placements write into the same pages, so a view holds only until the next one
            // is made.
            const std::string_view placed = at_end ? guarded.at_end(cut) : guarded.at_start(cut);
            // Counts add to what they held.
            PairCounts counts{};
            counts.fill(5);
            path.count(placed.data(), placed.data() + placed.size(), offsets, counts);
            // Slots past the row's own pairs are compared too and must still hold 5: two offsets
            // use slot 0 alone, eight use 28.
            for (std::size_t k = 0; k < counts.size(); ++k) {
              ASSERT_EQ(counts[k], expected[k] + 5)
                  << path.name << " needle " << row.needle_length << " pair " << k << " at " << at
                  << " length " << length;
            }
          }
        }
      }
    }
  }
}

TEST(PairCounts, TheSelectionIsTheFastestPathThisCpuRuns) {
  const std::vector<PairCount> paths = pair_counts_this_cpu_runs();
  // Calling front() or back() on an empty vector is undefined, so the test stops here first.
  ASSERT_FALSE(paths.empty());
  EXPECT_STREQ(paths.front().name, "scalar");
#if defined(GFFGENE_PORTABLE_SEARCH)
  EXPECT_EQ(select_pair_count().count, paths.front().count);
#else
  // This relies on the list running from slowest to fastest; with the scalar path alone, front and
  // back are the same entry.
  EXPECT_EQ(select_pair_count().count, paths.back().count);
#endif
}

}  // namespace
}  // namespace gffgene
