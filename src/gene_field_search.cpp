#include "gene_field_search.h"

#include <immintrin.h>

#include <cstring>
#include <string_view>

#include "name_match.h"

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

// Confirms the candidates of one vector's mask in address order.
const char* first_confirmed(const char* base, unsigned mask) {
  while (mask != 0) {
    const char* candidate = base + __builtin_ctz(mask);
    if (field_at(candidate)) {
      return candidate;
    }
    mask &= mask - 1;
  }
  return nullptr;
}

}  // namespace

const char* find_gene_field_memmem(const char* begin, const char* end) {
  if (end - begin < FIELD_LENGTH) {
    return end;  // also keeps a null `begin` of an empty range from memmem
  }
  const void* hit =
      memmem(begin, static_cast<std::size_t>(end - begin), GENE_FIELD.data(), GENE_FIELD.size());
  return hit != nullptr ? static_cast<const char*>(hit) : end;
}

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

GeneFieldSearch select_gene_field_search() {
#ifdef GFFGENE_PORTABLE_SEARCH
  return {"memmem", find_gene_field_memmem};
#else
  if (__builtin_cpu_supports("avx2")) {
    return {"avx2", find_gene_field_avx2};
  }
  return {"sse2", find_gene_field_sse2};
#endif
}

}  // namespace gffgene
