// SPDX-License-Identifier: MIT
#include "literal_scan.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace gffgene {

namespace {

char lower(char byte) {
  return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte;
}

bool literal_at(const LiteralScan::Literal& literal, const char* at, const char* end) {
  const std::size_t size = literal.bytes.size();
  if (static_cast<std::size_t>(end - at) < size) return false;
  if (!literal.fold) return std::memcmp(at, literal.bytes.data(), size) == 0;
  for (std::size_t pos = 0; pos < size; ++pos) {
    if (lower(at[pos]) != literal.bytes[pos]) return false;
  }
  return true;
}

unsigned kinds_at(const LiteralScan& scan, const char* at, const char* end) {
  unsigned kinds = 0;
  for (std::size_t index = 0; index < scan.literal_count; ++index) {
    if (literal_at(scan.literals[index], at, end)) kinds |= 1u << index;
  }
  if (scan.percent && *at == '%') kinds |= HIT_PERCENT;
  if (scan.comment_lines && *at == '\n' && end - at >= 2 && at[1] == '#') kinds |= HIT_COMMENT;
  return kinds;
}

}  // namespace

ScanHit find_next_scalar(const LiteralScan& scan, const char* begin, const char* end) {
  for (const char* at = begin; at < end; ++at) {
    if (const unsigned kinds = kinds_at(scan, at, end)) return {at, kinds};
  }
  return {end, 0};
}

#if defined(__x86_64__)

namespace {

__attribute__((target("avx2"))) __m256i equal_either(__m256i bytes, char byte) {
  const __m256i exact = _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(byte));
  const char upper = byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - 'a' + 'A') : byte;
  if (upper == byte) return exact;
  return _mm256_or_si256(exact, _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(upper)));
}

}  // namespace

// 32 starts a step: a start is a candidate when a literal's first and last
// bytes agree there, or a '%' or "\n#" stands there; each candidate is
// confirmed in full before it is returned.
__attribute__((target("avx2"))) ScanHit find_next_avx2(const LiteralScan& scan, const char* begin,
                                                       const char* end) {
  std::size_t longest = 2;
  for (std::size_t index = 0; index < scan.literal_count; ++index) {
    if (scan.literals[index].bytes.size() > longest) longest = scan.literals[index].bytes.size();
  }
  const std::size_t window = 32 + longest - 1;
  const char* at = begin;
  for (; static_cast<std::size_t>(end - at) >= window; at += 32) {
    const __m256i head = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    __m256i any = _mm256_setzero_si256();
    for (std::size_t index = 0; index < scan.literal_count; ++index) {
      const LiteralScan::Literal& literal = scan.literals[index];
      const __m256i tail =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + literal.bytes.size() - 1));
      const __m256i first = literal.fold
                                ? equal_either(head, literal.bytes.front())
                                : _mm256_cmpeq_epi8(head, _mm256_set1_epi8(literal.bytes.front()));
      const __m256i last = literal.fold
                               ? equal_either(tail, literal.bytes.back())
                               : _mm256_cmpeq_epi8(tail, _mm256_set1_epi8(literal.bytes.back()));
      any = _mm256_or_si256(any, _mm256_and_si256(first, last));
    }
    if (scan.percent) any = _mm256_or_si256(any, _mm256_cmpeq_epi8(head, _mm256_set1_epi8('%')));
    if (scan.comment_lines) {
      const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
      any = _mm256_or_si256(any, _mm256_and_si256(_mm256_cmpeq_epi8(head, _mm256_set1_epi8('\n')),
                                                  _mm256_cmpeq_epi8(next, _mm256_set1_epi8('#'))));
    }
    for (auto mask = static_cast<unsigned>(_mm256_movemask_epi8(any)); mask != 0;
         mask &= mask - 1) {
      const char* candidate = at + __builtin_ctz(mask);
      if (const unsigned kinds = kinds_at(scan, candidate, end)) return {candidate, kinds};
    }
  }
  return find_next_scalar(scan, at, end);
}

#endif

LiteralScanPath select_literal_scan() {
#if defined(__x86_64__) && !defined(GFFGENE_PORTABLE_SEARCH)
  if (__builtin_cpu_supports("avx2")) return {"avx2", find_next_avx2};
#endif
  return {"scalar", find_next_scalar};
}

std::vector<LiteralScanPath> literal_scans_this_cpu_runs() {
  std::vector<LiteralScanPath> paths{{"scalar", find_next_scalar}};
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) paths.push_back({"avx2", find_next_avx2});
#endif
  return paths;
}

}  // namespace gffgene
