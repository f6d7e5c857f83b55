// SPDX-License-Identifier: MIT
// How often each pair of a needle's bytes, at a few of its offsets, stands
// in a sample of text: what a pair-filtered search would stop at with each
// pair, all of them counted in one pass (a pass per pair cost as much as
// the pairs' number). The path is picked once per run
// (select_pair_count); nothing here keeps state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "cpu_features.h"

namespace gffgene {

inline constexpr std::size_t MAX_COUNTED_OFFSETS = 8;
inline constexpr std::size_t MAX_COUNTED_PAIRS =
    MAX_COUNTED_OFFSETS * (MAX_COUNTED_OFFSETS - 1) / 2;

// The needle and the offsets whose pairs are counted. Invariant: 1 <=
// needle.size() <= 64, 2 <= count <= MAX_COUNTED_OFFSETS, each of the
// first `count` offsets < needle.size().
struct CountedOffsets {
  std::string_view needle;
  std::array<std::uint8_t, MAX_COUNTED_OFFSETS> offsets{};
  std::size_t count = 0;
};

// One count a pair of offsets (i, j), i < j < count, in the order (0, 1),
// (0, 2), ..., (0, count - 1), (1, 2), ...: pair_index(i, j, count).
using PairCounts = std::array<std::uint64_t, MAX_COUNTED_PAIRS>;

constexpr std::size_t pair_index(std::size_t i, std::size_t j, std::size_t count) {
  return i * (2 * count - i - 1) / 2 + (j - i - 1);
}

// Adds to each pair's count the starts p in [begin, end) with the needle's
// length before `end` (p + needle.size() <= end) where the needle's bytes
// at both of the pair's offsets stand at those offsets from p.
using PairCountFn = void (*)(const char* begin, const char* end, const CountedOffsets& offsets,
                             PairCounts& counts);

void count_pairs_scalar(const char* begin, const char* end, const CountedOffsets& offsets,
                        PairCounts& counts);
#if defined(__x86_64__) || defined(__i386__)
void count_pairs_avx2(const char* begin, const char* end, const CountedOffsets& offsets,
                      PairCounts& counts);
void count_pairs_avx512bw(const char* begin, const char* end, const CountedOffsets& offsets,
                          PairCounts& counts);
#endif
#if defined(__aarch64__)
void count_pairs_neon(const char* begin, const char* end, const CountedOffsets& offsets,
                      PairCounts& counts);
#endif

struct PairCount {
  const char* name;  // "scalar", "avx2", "avx512bw" or "neon"
  PairCountFn count;
  Isa needs;
};

// The fastest path this CPU runs; the scalar one in the portable build.
PairCount select_pair_count();

// Every path this CPU runs, scalar first and the fastest last.
std::vector<PairCount> pair_counts_this_cpu_runs();

}  // namespace gffgene
