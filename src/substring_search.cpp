#include "substring_search.h"

#include <immintrin.h>

#include <cstring>

namespace gffgene {

namespace {

// Each filter hit costs a compare of up to the needle's length, so the
// vector path is linear in the haystack only for bounded needles; longer
// ones go to memmem, whose two-way search is linear for any needle.
constexpr std::size_t MAX_FILTERED_NEEDLE = 64;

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
  constexpr std::size_t width = 32;
  const __m256i first = _mm256_set1_epi8(needle.front());
  const __m256i last = _mm256_set1_epi8(needle.back());
  const char* p = haystack.data();
  const char* const end = p + haystack.size();
  // Every load of this vector ends before `end`.
  while (static_cast<std::size_t>(end - p) >= width + length - 1) {
    const __m256i starts = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i ends = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + length - 1));
    auto mask = static_cast<unsigned>(_mm256_movemask_epi8(
        _mm256_and_si256(_mm256_cmpeq_epi8(starts, first), _mm256_cmpeq_epi8(ends, last))));
    while (mask != 0) {
      const char* candidate = p + __builtin_ctz(mask);
      if (std::memcmp(candidate + 1, needle.data() + 1, length - 2) == 0) {
        return true;
      }
      mask &= mask - 1;
    }
    p += width;
  }
  // The tail is shorter than a vector and a needle: memmem's set-up would
  // cost more than a plain search there.
  return std::string_view(p, static_cast<std::size_t>(end - p)).find(needle) !=
         std::string_view::npos;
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
