// SPDX-License-Identifier: MIT
#include "pair_filtered_search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "guarded_bytes.h"

namespace gffgene {
namespace {

// The first whole occurrence, or the size: what every path must give.
long first_occurrence(std::string_view text, std::string_view needle) {
  // The expected offset comes from the standard library's find, independent of the searches under
  // test.
  const std::size_t at = text.find(needle);
  return at == std::string_view::npos ? static_cast<long>(text.size()) : static_cast<long>(at);
}

// Turns the returned pointer into an offset so it compares directly with first_occurrence: a miss
// must return the end of the text, which gives text.size(). Callers start candidates at zero.
long offset_found(PairFilteredSearchFn find, std::string_view text, const PairedNeedle& needle,
                  std::size_t& candidates) {
  return find(text.data(), text.data() + text.size(), needle, candidates) - text.data();
}

TEST(PairFilteredSearch, EveryPathFindsTheFirstOccurrenceForEveryPairAndCut) {
  // A tiny alphabet, so that the pair often agrees where the needle is not;
  // needles around the vector widths (16, 32, 64) and the longest. Each cut
  // lies against an unreadable page on either side, and every path counts
  // the same filter hits as the scalar one.
  std::mt19937 rng(3);
  const char alphabet[] = {'a', 'b', ',', '\n'};
  const auto random_byte = [&] { return alphabet[rng() % 4]; };
  for (const std::size_t needle_length : {1U, 2U, 3U, 7U, 16U, 33U, 64U}) {
    std::string needle;
    for (std::size_t i = 0; i < needle_length; ++i) needle += random_byte();
    std::string text;
    for (int i = 0; i < 260; ++i) text += random_byte();
    for (int copy = 0; copy < 2; ++copy) {
      // The second copy may overwrite part of the first, so no planted position is remembered; the
      // expected offset is searched for afresh in each cut. With a 64-byte needle the starts are 0
      // to 195.
      text.replace(rng() % (text.size() - needle.size()), needle.size(), needle);
    }
    testing::GuardedBytes guarded(text.size());
    // Offsets into the needle, each below its length and the first never above the second. Length
    // 7 gives {0,0}, {0,6}, {3,6} and {0,2}; length 1 gives {0,0} four times.
    const std::vector<std::pair<std::size_t, std::size_t>> pairs = {
        {0, 0},
        {0, needle_length - 1},
        {needle_length / 2, needle_length - 1},
        {0, needle_length / 3}};
    for (const auto& [a, b] : pairs) {
      const PairedNeedle paired{needle, a, b};
      // Starts step by 3, but each start takes every length that fits, including the empty cut,
      // whose expected offset is 0. The last start, 258, has lengths 0 to 2.
      for (std::size_t at = 0; at <= text.size(); at += 3) {
        for (std::size_t length = 0; at + length <= text.size(); ++length) {
          const std::string_view cut = std::string_view(text).substr(at, length);
          const long expected = first_occurrence(cut, needle);
          // The scalar path is held to the expected offset first, so that its count can serve as
          // the baseline for the others.
          std::size_t scalar_candidates = 0;
          ASSERT_EQ(offset_found(find_paired_scalar, cut, paired, scalar_candidates), expected);
          for (const PairFilteredSearch& search : pair_filtered_searches_this_cpu_runs()) {
            for (const bool at_end : {true, false}) {
              std::size_t candidates = 0;
              // Both placements write into the same pages, so each is searched before the next one
              // is made.
              const std::string_view placed = at_end ? guarded.at_end(cut) : guarded.at_start(cut);
              ASSERT_EQ(offset_found(search.find, placed, paired, candidates), expected)
                  << search.name << " needle " << needle_length << " pair " << a << "," << b
                  << " at " << at << " length " << length;
              // A filter that lets through too many positions can still end at the right offset;
              // only the count shows it.
              ASSERT_EQ(candidates, scalar_candidates) << search.name;
            }
          }
        }
      }
    }
  }
}

// libgcc's own detection, apart from the C library's that the selection
// reads.
PairFilteredSearchFn expected_pair_filtered_search() {
#if defined(GFFGENE_PORTABLE_SEARCH)
  return find_paired_scalar;
#elif defined(__x86_64__) || defined(__i386__)
  // The wider set is asked about first, since a CPU with both would otherwise be expected to run
  // AVX2.
  if (__builtin_cpu_supports("avx512bw")) return find_paired_avx512bw;
  return __builtin_cpu_supports("avx2") ? find_paired_avx2 : find_paired_scalar;
#elif defined(__aarch64__)
  return find_paired_neon;
#else
  return find_paired_scalar;
#endif
}

TEST(PairFilteredSearch, SelectsTheFastestPathThisBuildAndCpuRun) {
  const PairFilteredSearch selected = select_pair_filtered_search();
  EXPECT_EQ(selected.find, expected_pair_filtered_search()) << selected.name;
  // Without this flag, a selected function absent from the list would skip the name check and pass
  // unnoticed.
  bool listed = false;
  for (const PairFilteredSearch& search : pair_filtered_searches_this_cpu_runs()) {
    if (search.find == selected.find) {
      EXPECT_STREQ(search.name, selected.name);
      listed = true;
    }
  }
  EXPECT_TRUE(listed) << selected.name;
}

TEST(PairFilteredSearch, ListsEveryPathThisCpuRuns) {
  std::vector<PairFilteredSearchFn> expected = {find_paired_scalar};
#if defined(__x86_64__) || defined(__i386__)
  if (__builtin_cpu_supports("avx2")) expected.push_back(find_paired_avx2);
  if (__builtin_cpu_supports("avx512bw")) expected.push_back(find_paired_avx512bw);
#elif defined(__aarch64__)
  expected.push_back(find_paired_neon);
#endif
  std::vector<PairFilteredSearchFn> listed;
  for (const PairFilteredSearch& search : pair_filtered_searches_this_cpu_runs()) {
    listed.push_back(search.find);
  }
  // Compares order as well as content: scalar, then AVX2, then AVX-512BW, with no duplicates. A
  // portable build is expected to list the vector paths too.
  EXPECT_EQ(listed, expected);
}

}  // namespace
}  // namespace gffgene
