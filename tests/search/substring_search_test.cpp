// SPDX-License-Identifier: MIT
#include "substring_search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "guarded_bytes.h"

namespace gffgene {
namespace {

// An exact-size heap copy, so that a load past the end shows under
// AddressSanitizer.
bool contains_in_exact_copy(SubstringSearchFn contains, std::string_view haystack,
                            std::string_view needle) {
  const std::vector<char> exact(haystack.begin(), haystack.end());
  return contains(std::string_view(exact.data(), exact.size()), needle);
}

TEST(ContainsBytes, EveryPathAgreesWithMemmemOnRandomInput) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> byte(0, 3);
  const char alphabet[] = {'a', 'b', ',', '\0'};
  for (const SubstringSearch& search : substring_searches_this_cpu_runs()) {
    for (int round = 0; round < 20000; ++round) {
      const std::size_t needle_length = 1 + static_cast<std::size_t>(round) % 70;
      std::string needle, haystack;
      for (std::size_t i = 0; i < needle_length; ++i) needle += alphabet[byte(rng)];
      const std::size_t haystack_length = static_cast<std::size_t>(round) % 200;
      for (std::size_t i = 0; i < haystack_length; ++i) haystack += alphabet[byte(rng)];
      if (round % 3 != 2 && haystack.size() >= needle.size()) {
        // At the very end (the last, overlapping step), or anywhere.
        const std::size_t room = haystack.size() - needle.size();
        const std::size_t at = round % 3 == 0 ? room : static_cast<std::size_t>(rng()) % (room + 1);
        haystack.replace(at, needle.size(), needle);
      }
      ASSERT_EQ(contains_in_exact_copy(search.contains, haystack, needle),
                contains_bytes_memmem(haystack, needle))
          << search.name << " round " << round;
    }
  }
}

TEST(ContainsBytes, EveryPathAgreesWithMemmemOnEveryCutOfAText) {
  // Needle lengths around the vector widths (16, 32, 64) and the longest
  // filtered needle (64). The text holds the needle twice and two near
  // misses (one inner byte changed, so the filter passes them); its other
  // bytes never complete the needle, whose middle byte is the one they lack.
  // So a cut holds the needle whole, in part or not at all, and long cuts
  // without it run every vector step. Each cut lies against an unreadable
  // page on either side.
  std::mt19937 rng(7);
  const char filler[] = {'a', ','};
  const auto random_byte = [&] { return filler[rng() % 2]; };
  for (const std::size_t needle_length : {2U, 3U, 6U, 15U, 16U, 17U, 31U, 33U, 64U}) {
    std::string needle;
    for (std::size_t i = 0; i < needle_length; ++i) needle += random_byte();
    needle[needle_length / 2] = ';';
    std::string near_miss = needle;
    near_miss[needle_length / 2] = 'a';
    std::string text;
    for (int i = 0; i < 300; ++i) text += random_byte();
    for (const std::string& planted : {needle, near_miss, needle, near_miss}) {
      text.replace(rng() % (text.size() - planted.size()), planted.size(), planted);
    }
    testing::GuardedBytes guarded(text.size());
    for (const SubstringSearch& search : substring_searches_this_cpu_runs()) {
      for (std::size_t at = 0; at <= text.size(); ++at) {
        for (std::size_t length = 0; at + length <= text.size(); ++length) {
          const std::string_view cut = std::string_view(text).substr(at, length);
          const bool expected = contains_bytes_memmem(cut, needle);
          ASSERT_EQ(search.contains(guarded.at_end(cut), needle), expected)
              << search.name << " needle " << needle_length << " at " << at << " length " << length;
          ASSERT_EQ(search.contains(guarded.at_start(cut), needle), expected)
              << search.name << " needle " << needle_length << " at " << at << " length " << length;
        }
      }
    }
  }
}

TEST(ContainsBytes, EveryPathFindsNeedlesOfEveryLength) {
  for (const SubstringSearch& search : substring_searches_this_cpu_runs()) {
    for (const std::size_t length : {1U, 2U, 63U, 64U, 65U, 100000U}) {
      const std::string needle = "," + std::string(length - 1, 'Q');
      const std::string haystack = std::string(3 * length, 'Q') + needle + ";";
      EXPECT_TRUE(search.contains(haystack, needle)) << search.name << " " << length;
      EXPECT_FALSE(search.contains(haystack.substr(0, haystack.size() - 2), needle))
          << search.name << " " << length;
    }
  }
}

// The path this build and CPU should run, by the function itself: a
// selection that hands out one path under another's label must fail here.
SubstringSearchFn expected_substring_search() {
#if defined(GFFGENE_PORTABLE_SEARCH)
  return contains_bytes_memmem;
#elif defined(__x86_64__) || defined(__i386__)
  // libgcc's own detection, apart from the C library's that the selection
  // reads.
  if (__builtin_cpu_supports("avx512bw")) return contains_bytes_avx512bw;
  return __builtin_cpu_supports("avx2") ? contains_bytes_avx2 : contains_bytes_memmem;
#elif defined(__aarch64__)
  return contains_bytes_neon;
#else
  return contains_bytes_memmem;
#endif
}

TEST(ContainsBytes, SelectsTheFastestPathThisBuildAndCpuRun) {
  const SubstringSearch selected = select_substring_search();
  EXPECT_EQ(selected.contains, expected_substring_search()) << selected.name;
  // Its label is the one the list of paths gives the same function.
  bool listed = false;
  for (const SubstringSearch& search : substring_searches_this_cpu_runs()) {
    if (search.contains == selected.contains) {
      EXPECT_STREQ(search.name, selected.name);
      listed = true;
    }
  }
  EXPECT_TRUE(listed) << selected.name;
}

TEST(ContainsBytes, ListsEveryPathThisCpuRuns) {
  // What the tests above hold against memmem: a path left out of the list
  // would go untested.
  std::vector<SubstringSearchFn> expected = {contains_bytes_memmem};
#if defined(__x86_64__) || defined(__i386__)
  if (__builtin_cpu_supports("avx2")) expected.push_back(contains_bytes_avx2);
  if (__builtin_cpu_supports("avx512bw")) expected.push_back(contains_bytes_avx512bw);
#elif defined(__aarch64__)
  expected.push_back(contains_bytes_neon);
#endif
  std::vector<SubstringSearchFn> listed;
  for (const SubstringSearch& search : substring_searches_this_cpu_runs()) {
    listed.push_back(search.contains);
  }
  EXPECT_EQ(listed, expected);
}

}  // namespace
}  // namespace gffgene
