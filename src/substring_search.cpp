#include "substring_search.h"

#include <immintrin.h>

#include <cstring>

namespace gffgene {

namespace {

// Each filter hit costs a compare of up to the needle's length, so the
// vector path is linear in the haystack only for bounded needles; longer
// ones go to memmem, whose two-way search is linear for any needle.
constexpr std::size_t MAX_FILTERED_NEEDLE = 64;
constexpr std::size_t AVX2_WIDTH = 32;

// Bit i set: the needle may start at p + i (its first and last bytes agree).
__attribute__((target("avx2"))) unsigned candidate_starts(const char* p, std::size_t length,
                                                          __m256i first, __m256i last) {
  const __m256i starts = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i ends = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + length - 1));
  return static_cast<unsigned>(_mm256_movemask_epi8(
      _mm256_and_si256(_mm256_cmpeq_epi8(starts, first), _mm256_cmpeq_epi8(ends, last))));
}

bool any_confirmed(const char* p, unsigned candidates, std::string_view needle) {
  for (; candidates != 0; candidates &= candidates - 1) {
    if (std::memcmp(p + __builtin_ctz(candidates) + 1, needle.data() + 1, needle.size() - 2) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool contains_bytes_memmem(std::string_view haystack, std::string_view needle) {
  // An empty view may carry a null pointer, which memmem must not see.
  if (needle.size() > haystack.size()) return false;
  if (needle.empty()) return true;
  return memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

__attribute__((target("avx2"))) bool contains_bytes_avx2(std::string_view haystack,
                                                         std::string_view needle) {
  const std::size_t length = needle.size();
  if (length < 2 || length > MAX_FILTERED_NEEDLE) {
    return contains_bytes_memmem(haystack, needle);
  }
  const std::size_t window = AVX2_WIDTH + length - 1;  // the bytes one step reads
  if (haystack.size() < window) {
    return haystack.find(needle) != std::string_view::npos;
  }
  const __m256i first = _mm256_set1_epi8(needle.front());
  const __m256i last = _mm256_set1_epi8(needle.back());
  const char* p = haystack.data();
  const char* const end = p + haystack.size();
  for (; static_cast<std::size_t>(end - p) >= window; p += AVX2_WIDTH) {
    if (any_confirmed(p, candidate_starts(p, length, first, last), needle)) {
      return true;
    }
  }
  if (static_cast<std::size_t>(end - p) < length) {
    return false;
  }
  // The rest, as one more step that overlaps the last one: the starts they
  // share (fewer than a vector's width) are masked off.
  const char* last_step = end - window;
  const auto already_seen = static_cast<unsigned>(p - last_step);
  return any_confirmed(
      last_step, candidate_starts(last_step, length, first, last) & ~((1U << already_seen) - 1),
      needle);
}

bool contains_bytes(std::string_view haystack, std::string_view needle) {
#ifndef GFFGENE_PORTABLE_SEARCH
  if (__builtin_cpu_supports("avx2")) {
    return contains_bytes_avx2(haystack, needle);
  }
#endif
  return contains_bytes_memmem(haystack, needle);
}

}  // namespace gffgene
