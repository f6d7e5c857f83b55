// SPDX-License-Identifier: MIT
#include "delimiter_bits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "guarded_bytes.h"

namespace gffgene {
namespace {

// The marks of the bytes `marked` says, a byte at a time, written here so
// that no path is its own reference.
template <typename Marked>
std::vector<std::uint64_t> reference_bits(std::string_view bytes, Marked marked) {
  std::vector<std::uint64_t> bits((bytes.size() + 63) / 64, 0);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (marked(bytes[i])) bits[i / 64] |= std::uint64_t{1} << (i % 64);
  }
  return bits;
}

bool reference_delimiter(char byte) { return byte == '=' || byte == ',' || byte == ';'; }
bool reference_end(char byte) { return byte == '\n' || byte == '\0'; }

TEST(DelimiterBits, EveryPathMarksExactlyTheDelimitersAndEndsOnEveryCut) {
  // Delimiters, newlines and zero bytes crowd among bytes that differ from
  // them in one bit, and high bytes, or the ends lie far apart. The marks
  // stop at the first word that holds an end, or at the cut's end. Each
  // cut lies against an unreadable page on either side, so that a load
  // past its ends crashes, and the words after the last one marked must
  // stay as they were.
  std::mt19937 rng(20261222);
  const std::string alphabet = std::string("=,;a\t\n\r<>:-?9") + '\0' + "\x80\xff\xbd\x0b\x01";
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string dense(300, 'x');
  for (char& byte : dense) byte = alphabet[pick(rng)];
  // Ends far apart, so that the marks run over several words first.
  std::string sparse = dense;
  for (char& byte : sparse) {
    if (byte == '\n' || byte == '\0') byte = '\x0b';
  }
  sparse[150] = '\n';
  sparse[250] = '\0';
  testing::GuardedBytes guarded(dense.size());
  constexpr std::uint64_t UNTOUCHED = 0x5a5a5a5a5a5a5a5aU;
  for (const std::string& text : {dense, sparse})
    for (const DelimiterBits& path : delimiter_bits_this_cpu_runs()) {
      for (std::size_t at = 0; at < 64; ++at) {
        for (std::size_t count = 0; at + count <= text.size(); ++count) {
          const std::string_view cut = std::string_view(text).substr(at, count);
          const std::vector<std::uint64_t> expected = reference_bits(cut, reference_delimiter);
          const std::vector<std::uint64_t> expected_ends = reference_bits(cut, reference_end);
          for (const bool at_end : {true, false}) {
            const std::string_view placed = at_end ? guarded.at_end(cut) : guarded.at_start(cut);
            std::vector<std::uint64_t> bits(expected.size() + 2, UNTOUCHED);
            std::vector<std::uint64_t> ends(expected.size() + 2, UNTOUCHED);
            // The words up to the first that holds an end.
            std::size_t marked = 0;
            while (marked < expected.size() && expected_ends[marked++] == 0) {
            }
            ASSERT_EQ(path.find(placed.data(), count, bits.data(), ends.data()), marked)
                << path.name << " at " << at << " count " << count;
            for (std::size_t word = 0; word < bits.size(); ++word) {
              ASSERT_EQ(bits[word], word < marked ? expected[word] : UNTOUCHED)
                  << path.name << " at " << at << " count " << count << " word " << word;
              ASSERT_EQ(ends[word], word < marked ? expected_ends[word] : UNTOUCHED)
                  << path.name << " ends at " << at << " count " << count << " word " << word;
            }
          }
        }
      }
    }
}

// The path this build and CPU should run, by the function itself: a
// selection that hands out one path under another's label must fail here.
DelimiterBitsFn expected_delimiter_bits() {
#if defined(GFFGENE_PORTABLE_SEARCH)
  return delimiter_bits_scalar;
#elif defined(__x86_64__) || defined(__i386__)
  if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx2")) {
    return delimiter_bits_avx512bw;
  }
  return __builtin_cpu_supports("avx2") ? delimiter_bits_avx2 : delimiter_bits_sse2;
#elif defined(__aarch64__)
  return delimiter_bits_neon;
#else
  return delimiter_bits_scalar;
#endif
}

TEST(DelimiterBits, SelectsTheFastestPathThisBuildAndCpuRun) {
  const DelimiterBits selected = select_delimiter_bits();
  EXPECT_EQ(selected.find, expected_delimiter_bits()) << selected.name;
  bool listed = false;
  for (const DelimiterBits& path : delimiter_bits_this_cpu_runs()) {
    if (path.find == selected.find) {
      EXPECT_STREQ(path.name, selected.name);
      listed = true;
    }
  }
  EXPECT_TRUE(listed) << selected.name;
}

TEST(DelimiterBits, ListsEveryPathThisCpuRuns) {
  std::vector<DelimiterBitsFn> expected = {delimiter_bits_scalar};
#if defined(__x86_64__) || defined(__i386__)
  expected.push_back(delimiter_bits_sse2);
  if (__builtin_cpu_supports("avx2")) expected.push_back(delimiter_bits_avx2);
  if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx2")) {
    expected.push_back(delimiter_bits_avx512bw);
  }
#elif defined(__aarch64__)
  expected.push_back(delimiter_bits_neon);
#endif
  std::vector<DelimiterBitsFn> listed;
  for (const DelimiterBits& path : delimiter_bits_this_cpu_runs()) listed.push_back(path.find);
  EXPECT_EQ(listed, expected);
}

}  // namespace
}  // namespace gffgene
