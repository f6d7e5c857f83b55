// SPDX-License-Identifier: MIT
#include "gene_field_search.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace gffgene {

namespace {

// The filter compares two bytes of the field at once: the 'g' at offset 1 and
// the closing tab at offset 5. In GFF3 that pair lets through the gene lines
// and little else, where the first and last bytes (two tabs five apart) also
// pass every exon line.
constexpr int FILTER_OFFSET_A = 1;
constexpr int FILTER_OFFSET_B = 5;
constexpr char FILTER_BYTE_A = 'g';
constexpr char FILTER_BYTE_B = '\t';
constexpr int FIELD_LENGTH = static_cast<int>(GENE_FIELD.size());

// Prefetching a few KiB ahead keeps the loads fed on mapped input: the
// scan is otherwise bound by the latency of the next page.
constexpr int PREFETCH_DISTANCE = 4096;

bool field_at(const char* candidate) {
  return std::memcmp(candidate, GENE_FIELD.data(), FIELD_LENGTH) == 0;
}

#if defined(__x86_64__) || defined(__i386__)

// Confirms the candidates of one vector's mask in address order.
const char* first_confirmed(const char* base, std::uint64_t mask) {
  while (mask != 0) {
    const char* candidate = base + __builtin_ctzll(mask);
    if (field_at(candidate)) {
      return candidate;
    }
    mask &= mask - 1;
  }
  return nullptr;
}

#elif defined(__aarch64__)

constexpr int NEON_WIDTH = 16;
constexpr int NEON_STEP_BYTES = NEON_WIDTH + FILTER_OFFSET_B;  // what one step reads

// NEON has no movemask: narrowing each 16-bit lane by 4 bits leaves four
// bits per byte. Bit 4i + 3 set: the field may start at p + i.
std::uint64_t candidate_starts(const char* p) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(p);
  const uint8x16_t a = vld1q_u8(bytes + FILTER_OFFSET_A);
  const uint8x16_t b = vld1q_u8(bytes + FILTER_OFFSET_B);
  const uint8x16_t both =
      vandq_u8(vceqq_u8(a, vdupq_n_u8(static_cast<std::uint8_t>(FILTER_BYTE_A))),
               vceqq_u8(b, vdupq_n_u8(static_cast<std::uint8_t>(FILTER_BYTE_B))));
  const uint8x8_t nibbles = vshrn_n_u16(vreinterpretq_u16_u8(both), 4);
  return vget_lane_u64(vreinterpret_u64_u8(nibbles), 0) & 0x8888888888888888U;
}

// Confirms the candidates of one step's mask in address order.
const char* first_confirmed(const char* base, std::uint64_t mask) {
  for (; mask != 0; mask &= mask - 1) {
    const char* candidate = base + __builtin_ctzll(mask) / 4;
    if (field_at(candidate)) {
      return candidate;
    }
  }
  return nullptr;
}

#endif

}  // namespace

const char* find_gene_field_memmem(const char* begin, const char* end) {
  if (end - begin < FIELD_LENGTH) {
    return end;  // also keeps a null `begin` of an empty range from memmem
  }
  const void* hit =
      memmem(begin, static_cast<std::size_t>(end - begin), GENE_FIELD.data(), GENE_FIELD.size());
  return hit != nullptr ? static_cast<const char*>(hit) : end;
}

#if defined(__x86_64__) || defined(__i386__)

const char* find_gene_field_sse2(const char* begin, const char* end) {
  constexpr int width = 16;
  const __m128i byte_a = _mm_set1_epi8(FILTER_BYTE_A);
  const __m128i byte_b = _mm_set1_epi8(FILTER_BYTE_B);
  const char* p = begin;
  // Every load of this vector ends before `end`.
  while (end - p >= width + FILTER_OFFSET_B) {
    __builtin_prefetch(p + PREFETCH_DISTANCE);
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + FILTER_OFFSET_A));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + FILTER_OFFSET_B));
    const __m128i both = _mm_and_si128(_mm_cmpeq_epi8(a, byte_a), _mm_cmpeq_epi8(b, byte_b));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(both));
    if (mask != 0) {
      if (const char* hit = first_confirmed(p, mask)) {
        return hit;
      }
    }
    p += width;
  }
  // The tail is shorter than a vector and the field: a plain search is
  // cheaper there than memmem's set-up.
  const std::string_view tail(p, static_cast<std::size_t>(end - p));
  const std::size_t at = tail.find(GENE_FIELD);
  return at != std::string_view::npos ? p + at : end;
}

__attribute__((target("avx2"))) const char* find_gene_field_avx2(const char* begin,
                                                                 const char* end) {
  // Two vectors a step: one branch for 64 bytes in the common no-hit case.
  constexpr int width = 32;
  const __m256i byte_a = _mm256_set1_epi8(FILTER_BYTE_A);
  const __m256i byte_b = _mm256_set1_epi8(FILTER_BYTE_B);
  const char* p = begin;
  while (end - p >= 2 * width + FILTER_OFFSET_B) {
    __builtin_prefetch(p + PREFETCH_DISTANCE);
    const auto* pa = reinterpret_cast<const __m256i*>(p + FILTER_OFFSET_A);
    const auto* pb = reinterpret_cast<const __m256i*>(p + FILTER_OFFSET_B);
    const __m256i both_lo = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(pa), byte_a),
                                             _mm256_cmpeq_epi8(_mm256_loadu_si256(pb), byte_b));
    const __m256i both_hi = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(pa + 1), byte_a),
                                             _mm256_cmpeq_epi8(_mm256_loadu_si256(pb + 1), byte_b));
    if (!_mm256_testz_si256(_mm256_or_si256(both_lo, both_hi), _mm256_set1_epi8(-1))) {
      const auto mask_lo = static_cast<unsigned>(_mm256_movemask_epi8(both_lo));
      if (const char* hit = first_confirmed(p, mask_lo)) {
        return hit;
      }
      const auto mask_hi = static_cast<unsigned>(_mm256_movemask_epi8(both_hi));
      if (const char* hit = first_confirmed(p + width, mask_hi)) {
        return hit;
      }
    }
    p += 2 * width;
  }
  return find_gene_field_sse2(p, end);
}

__attribute__((target("avx512bw"))) const char* find_gene_field_avx512bw(const char* begin,
                                                                         const char* end) {
  // One vector a step, prefetching for each: two a step (as in the AVX2
  // path) ran no faster than AVX2 from memory, one ran 1.25x faster than
  // AVX2 on data in L2 and 5% faster from memory.
  constexpr int width = 64;
  const __m512i byte_a = _mm512_set1_epi8(FILTER_BYTE_A);
  const __m512i byte_b = _mm512_set1_epi8(FILTER_BYTE_B);
  const char* p = begin;
  while (end - p >= width + FILTER_OFFSET_B) {
    __builtin_prefetch(p + PREFETCH_DISTANCE);
    const __mmask64 mask = _mm512_mask_cmpeq_epi8_mask(
        _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p + FILTER_OFFSET_A), byte_a),
        _mm512_loadu_si512(p + FILTER_OFFSET_B), byte_b);
    if (mask != 0) {
      if (const char* hit = first_confirmed(p, mask)) {
        return hit;
      }
    }
    p += width;
  }
  return find_gene_field_avx2(p, end);
}

#elif defined(__aarch64__)

const char* find_gene_field_neon(const char* begin, const char* end) {
  if (end - begin < NEON_STEP_BYTES) {
    const std::string_view bytes(begin, static_cast<std::size_t>(end - begin));
    const std::size_t at = bytes.find(GENE_FIELD);
    return at != std::string_view::npos ? begin + at : end;
  }
  const char* p = begin;
  for (; end - p >= NEON_STEP_BYTES; p += NEON_WIDTH) {
    __builtin_prefetch(p + PREFETCH_DISTANCE);
    if (const char* hit = first_confirmed(p, candidate_starts(p))) {
      return hit;
    }
  }
  if (end - p < FIELD_LENGTH) {
    return end;
  }
  // The rest, as one more step that overlaps the last one: the starts they
  // share (fewer than a vector's width, four mask bits each) are masked off.
  const char* last_step = end - NEON_STEP_BYTES;
  const auto already_seen = static_cast<unsigned>(p - last_step);
  const char* hit = first_confirmed(
      last_step, candidate_starts(last_step) & ~((std::uint64_t{1} << (4 * already_seen)) - 1));
  return hit != nullptr ? hit : end;
}

#endif

namespace {

constexpr GeneFieldSearch MEMMEM_SEARCH{"memmem", find_gene_field_memmem};
#if defined(__x86_64__) || defined(__i386__)
constexpr GeneFieldSearch SSE2_SEARCH{"sse2", find_gene_field_sse2};
constexpr GeneFieldSearch AVX2_SEARCH{"avx2", find_gene_field_avx2};
constexpr GeneFieldSearch AVX512BW_SEARCH{"avx512bw", find_gene_field_avx512bw};
#elif defined(__aarch64__)
constexpr GeneFieldSearch NEON_SEARCH{"neon", find_gene_field_neon};
#endif

}  // namespace

GeneFieldSearch select_gene_field_search() {
#if defined(GFFGENE_PORTABLE_SEARCH)
  return MEMMEM_SEARCH;
#else
  // One list of what the CPU runs, fastest last, so the choice and the
  // tests that hold every path against the plain one cannot drift apart.
  return gene_field_searches_this_cpu_runs().back();
#endif
}

std::vector<GeneFieldSearch> gene_field_searches_this_cpu_runs() {
  std::vector<GeneFieldSearch> searches = {MEMMEM_SEARCH};
#if defined(__x86_64__) || defined(__i386__)
  const CpuFeatures cpu = cpu_features();
  searches.push_back(SSE2_SEARCH);
  if (cpu.avx2) searches.push_back(AVX2_SEARCH);
  if (cpu.avx512bw && cpu.avx2) searches.push_back(AVX512BW_SEARCH);
#elif defined(__aarch64__)
  searches.push_back(NEON_SEARCH);
#endif
  return searches;
}

}  // namespace gffgene
