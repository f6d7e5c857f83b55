// SPDX-License-Identifier: MIT
#include "delimiter_bits.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#if defined(__aarch64__)
#include <arm_neon.h>
#endif

#include "cpu_features.h"

namespace gffgene {

namespace {

constexpr int BLOCK = DELIMITER_BLOCK;

}  // namespace

std::uint64_t delimiter_bits_scalar(const char* bytes) {
  std::uint64_t bits = 0;
  for (int i = 0; i < BLOCK; ++i) {
    bits |= static_cast<std::uint64_t>(is_delimiter(bytes[i])) << i;
  }
  return bits;
}

#if defined(__SSE2__)
std::uint64_t delimiter_bits_sse2(const char* bytes) {
  const __m128i equals = _mm_set1_epi8('=');
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i semicolon = _mm_set1_epi8(';');
  std::uint64_t bits = 0;
  for (int i = 0; i < BLOCK / 16; ++i) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * i));
    const __m128i hits =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, equals), _mm_cmpeq_epi8(chunk, comma)),
                     _mm_cmpeq_epi8(chunk, semicolon));
    bits |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hits))) << (16 * i);
  }
  return bits;
}
#endif

#if defined(__x86_64__)
__attribute__((target("avx512f,avx512bw"))) std::uint64_t delimiter_bits_avx512(const char* bytes,
                                                                                std::size_t count) {
  const __mmask64 wanted = count >= 64 ? ~__mmask64{0} : (__mmask64{1} << count) - 1;
  const __m512i chunk = _mm512_maskz_loadu_epi8(wanted, bytes);
  return _mm512_cmpeq_epi8_mask(chunk, _mm512_set1_epi8('=')) |
         _mm512_cmpeq_epi8_mask(chunk, _mm512_set1_epi8(',')) |
         _mm512_cmpeq_epi8_mask(chunk, _mm512_set1_epi8(';'));
}
#endif

bool delimiter_bits_avx512_chosen() {
#if defined(__x86_64__) && !defined(GFFGENE_PORTABLE_SEARCH)
  return cpu_features().avx512bw;
#else
  return false;
#endif
}

#if defined(__aarch64__)
std::uint64_t delimiter_bits_neon(const char* bytes) {
  const uint8x16_t equals = vdupq_n_u8('=');
  const uint8x16_t comma = vdupq_n_u8(',');
  const uint8x16_t semicolon = vdupq_n_u8(';');
  // NEON has no movemask: weight each hit by its bit within its 8 bytes,
  // then add neighbours pairwise until each byte holds the mask of 8.
  constexpr std::uint8_t bit_of[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  const uint8x16_t weights = vld1q_u8(bit_of);
  uint8x16_t weighted[BLOCK / 16];
  for (int i = 0; i < BLOCK / 16; ++i) {
    const uint8x16_t chunk = vld1q_u8(reinterpret_cast<const std::uint8_t*>(bytes) + 16 * i);
    const uint8x16_t hits = vorrq_u8(vorrq_u8(vceqq_u8(chunk, equals), vceqq_u8(chunk, comma)),
                                     vceqq_u8(chunk, semicolon));
    weighted[i] = vandq_u8(hits, weights);
  }
  uint8x16_t sums =
      vpaddq_u8(vpaddq_u8(weighted[0], weighted[1]), vpaddq_u8(weighted[2], weighted[3]));
  sums = vpaddq_u8(sums, sums);
  return vgetq_lane_u64(vreinterpretq_u64_u8(sums), 0);
}
#endif
}  // namespace gffgene
