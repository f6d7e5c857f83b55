// SPDX-License-Identifier: MIT
// Finding a short byte string by a filter on two of its bytes that the
// caller chose (the pair rarest in the text it searches), confirmed with
// memcmp. The path is picked once per run (select_pair_filtered_search);
// nothing here keeps state.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "cpu_features.h"

namespace gffgene {

// The bytes to find and the two of them the filter compares. Invariant:
// 1 <= bytes.size() <= MAX_PAIR_FILTERED_NEEDLE, offset_a <= offset_b <
// bytes.size().
struct PairedNeedle {
  std::string_view bytes;
  std::size_t offset_a = 0;
  std::size_t offset_b = 0;
};

// Each filter hit costs a compare of up to the needle's length: longer
// needles are not searched this way.
inline constexpr std::size_t MAX_PAIR_FILTERED_NEEDLE = 64;

// Returns the first position in [begin, end) where the whole needle stands
// (needle.bytes.size() bytes from there lie before `end`), or end. Adds the
// number of places the filter let through to `candidates`, so that a caller
// can tell a pair that is not rare in its text.
using PairFilteredSearchFn = const char* (*)(const char* begin, const char* end,
                                             const PairedNeedle& needle, std::size_t& candidates);

const char* find_paired_scalar(const char* begin, const char* end, const PairedNeedle& needle,
                               std::size_t& candidates);
#if defined(__x86_64__) || defined(__i386__)
const char* find_paired_avx2(const char* begin, const char* end, const PairedNeedle& needle,
                             std::size_t& candidates);
const char* find_paired_avx512bw(const char* begin, const char* end, const PairedNeedle& needle,
                                 std::size_t& candidates);
#endif
#if defined(__aarch64__)
const char* find_paired_neon(const char* begin, const char* end, const PairedNeedle& needle,
                             std::size_t& candidates);
#endif

struct PairFilteredSearch {
  const char* name;  // "scalar", "avx2", "avx512bw" or "neon"
  PairFilteredSearchFn find;
  Isa needs;
};

// The fastest path this CPU runs, chosen at the first call; the scalar one when the build asks for
// the portable paths (GFFGENE_PORTABLE_SEARCH).
PairFilteredSearch select_pair_filtered_search();

// Every path this CPU runs, scalar first and the fastest last: what the
// selection picks from, and what the tests hold against the scalar one.
std::vector<PairFilteredSearch> pair_filtered_searches_this_cpu_runs();

}  // namespace gffgene
