/*
 * Checks substring search in two independent ways. Random inputs compare the AVX2 path with the
 * memmem one, while constructed haystacks with known answers go through contains_bytes. Only the
 * random comparison depends on the CPU and is skipped without AVX2.
 */
#include "substring_search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace gffgene {
namespace {

TEST(ContainsBytes, VectorPathAgreesWithMemmem) {
  if (!__builtin_cpu_supports("avx2")) {
    GTEST_SKIP() << "no AVX2 on this CPU";
  }
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> byte(0, 3);
  const char alphabet[] = {'a', 'b', ',', '\0'};
  for (int round = 0; round < 20000; ++round) {
    // Needles run from 1 to 70 bytes and haystacks from 0 to 199, so some needles are longer:
    // round 69 pairs 70 bytes with 69.
    const std::size_t needle_length = 1 + static_cast<std::size_t>(round) % 70;
    std::string needle, haystack;
    for (std::size_t i = 0; i < needle_length; ++i) needle += alphabet[byte(rng)];
    const std::size_t haystack_length = static_cast<std::size_t>(round) % 200;
    for (std::size_t i = 0; i < haystack_length; ++i) haystack += alphabet[byte(rng)];
    // Every third round plants nothing. The size check also keeps the unsigned subtraction below
    // from wrapping.
    if (round % 3 != 2 && haystack.size() >= needle.size()) {
      // At the very end (the last, overlapping step), or anywhere.
      const std::size_t room = haystack.size() - needle.size();
      const std::size_t at = round % 3 == 0 ? room : static_cast<std::size_t>(rng()) % (room + 1);
      haystack.replace(at, needle.size(), needle);
    }
    // An exact-size heap copy, so a load past the end shows under ASan.
    const std::vector<char> exact(haystack.begin(), haystack.end());
    const std::string_view view(exact.data(), exact.size());
    ASSERT_EQ(contains_bytes_avx2(view, needle), contains_bytes_memmem(view, needle))
        << "round " << round;
  }
}

TEST(ContainsBytes, FindsNeedlesOfEveryLength) {
  for (const std::size_t length : {1U, 2U, 63U, 64U, 65U, 100000U}) {
    const std::string needle = "," + std::string(length - 1, 'Q');
    const std::string haystack = std::string(3 * length, 'Q') + needle + ";";
    EXPECT_TRUE(contains_bytes(haystack, needle)) << length;
    // Dropping two bytes removes the semicolon and the needle's last byte, leaving a match one
    // byte short.
    EXPECT_FALSE(contains_bytes(haystack.substr(0, haystack.size() - 2), needle)) << length;
  }
}

}  // namespace
}  // namespace gffgene
