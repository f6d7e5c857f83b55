// SPDX-License-Identifier: MIT
#include "delimiter_bits.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "guarded_bytes.h"

namespace gffgene {
namespace {

TEST(DelimiterBits, EveryPathMarksExactlyTheDelimiters) {
  std::mt19937 rng(20261222);
  const std::string alphabet = std::string("=,;a\t\n\r<>:-") + '\0' + "\x80\xff";
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  for (int round = 0; round < 2000; ++round) {
    std::string block(64, 'x');
    for (char& byte : block) byte = alphabet[pick(rng)];
    std::uint64_t expected = 0;
    for (std::size_t i = 0; i < 64; ++i) {
      if (block[i] == '=' || block[i] == ',' || block[i] == ';') expected |= std::uint64_t{1} << i;
    }
    ASSERT_EQ(delimiter_bits_scalar(block.data()), expected) << "round " << round;
#if defined(__SSE2__)
    ASSERT_EQ(delimiter_bits_sse2(block.data()), expected) << "round " << round;
#endif
#if defined(__aarch64__)
    ASSERT_EQ(delimiter_bits_neon(block.data()), expected) << "round " << round;
#endif
  }
}

TEST(DelimiterBits, TheAvx512PathReadsNoByteAfterItsCountAndMarksNone) {
#if defined(__x86_64__)
  if (!__builtin_cpu_supports("avx512bw") || !__builtin_cpu_supports("avx512f")) {
    GTEST_SKIP() << "this CPU has no AVX-512BW";
  }
  std::mt19937 rng(20261223);
  const std::string alphabet = std::string("=,;a\t\n\r<>:-") + '\0' + "\x80\xff";
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  testing::GuardedBytes guarded(4096);
  for (int round = 0; round < 200; ++round) {
    std::string block(64, 'x');
    for (char& byte : block) byte = alphabet[pick(rng)];
    for (std::size_t count = 0; count <= 64; ++count) {
      // Against an unreadable page: a load of a byte past `count` crashes.
      const std::string_view bytes = guarded.at_end(block.substr(0, count));
      const std::uint64_t mask = count == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
      std::string padded(block.substr(0, count));
      padded.resize(64, 'x');
      ASSERT_EQ(delimiter_bits_avx512(bytes.data(), count),
                delimiter_bits_scalar(padded.data()) & mask)
          << "round " << round << " count " << count;
    }
  }
#else
  GTEST_SKIP() << "x86-64 only";
#endif
}

}  // namespace
}  // namespace gffgene
