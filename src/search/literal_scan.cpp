// SPDX-License-Identifier: MIT
#include "literal_scan.h"

#include <cstring>

#include "cpu_features.h"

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
  // Literals are a name or a tag, mostly under 16 bytes: a loop the
  // compiler unrolls costs less than a call to memcmp, which took an eighth
  // of a --children run.
  if (!literal.fold) {
    if (size > 16) return std::memcmp(at, literal.bytes.data(), size) == 0;
    for (std::size_t pos = 0; pos < size; ++pos) {
      if (at[pos] != literal.bytes[pos]) return false;
    }
    return true;
  }
  for (std::size_t pos = 0; pos < size; ++pos) {
    if (lower(at[pos]) != literal.bytes[pos]) return false;
  }
  return true;
}

unsigned kinds_at(const LiteralScan& scan, const char* begin, const char* at, const char* end) {
  unsigned kinds = 0;
  for (std::size_t index = 0; index < scan.literal_count; ++index) {
    if (literal_at(scan.literals[index], at, end)) kinds |= 1u << index;
  }
  if (scan.percent && *at == '%') kinds |= HIT_PERCENT;
  if (scan.comment_lines && *at == '#' && at > begin && at[-1] == '\n') kinds |= HIT_COMMENT;
  return kinds;
}

}  // namespace

namespace {

// The scalar search from `from`, for a search that began at `begin`.
ScanHit find_next_scalar_from(const LiteralScan& scan, const char* begin, const char* from,
                              const char* end) {
  for (const char* at = from; at < end; ++at) {
    if (const unsigned kinds = kinds_at(scan, begin, at, end)) return {at, kinds};
  }
  return {end, 0};
}

}  // namespace

ScanHit find_next_scalar(const LiteralScan& scan, const char* begin, const char* end) {
  return find_next_scalar_from(scan, begin, begin, end);
}

#if defined(__x86_64__)

namespace {

#define GFFGENE_AVX2 __attribute__((target("avx2")))

// How far ahead of the compares the next lines are fetched: a search that
// stops at every gene line to run the rules otherwise waits for memory
// after each stop (10,000 names on 2 MiB folios: 0.25 s at 16 KiB ahead,
// 0.27 s at 8 KiB, 0.30 s at 1-4 KiB, 0.35 s without).
constexpr std::size_t PREFETCH_DISTANCE = 16384;

// What one step compares, set up once per call.
struct Avx2Literals {
  __m256i first_lower[MAX_SCAN_LITERALS], first_upper[MAX_SCAN_LITERALS];
  __m256i last_lower[MAX_SCAN_LITERALS], last_upper[MAX_SCAN_LITERALS];
  std::size_t last_offset[MAX_SCAN_LITERALS];
};

GFFGENE_AVX2 __m256i load(const char* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

char upper(char byte) {
  return byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - 'a' + 'A') : byte;
}

// Candidate starts among the 32 at `at`: a literal's first and last bytes
// agree there, or a '%' or "\n#" stands there.
template <std::size_t LITERALS, bool FOLD, bool PERCENT>
GFFGENE_AVX2 inline std::uint32_t candidates(const Avx2Literals& literals, const char* at) {
  const __m256i head = load(at);
  __m256i any = _mm256_cmpeq_epi8(head, _mm256_set1_epi8('#'));
  if constexpr (PERCENT) any = _mm256_or_si256(any, _mm256_cmpeq_epi8(head, _mm256_set1_epi8('%')));
  for (std::size_t index = 0; index < LITERALS; ++index) {
    const __m256i tail = load(at + literals.last_offset[index]);
    __m256i first = _mm256_cmpeq_epi8(head, literals.first_lower[index]);
    __m256i last = _mm256_cmpeq_epi8(tail, literals.last_lower[index]);
    if constexpr (FOLD) {
      first = _mm256_or_si256(first, _mm256_cmpeq_epi8(head, literals.first_upper[index]));
      last = _mm256_or_si256(last, _mm256_cmpeq_epi8(tail, literals.last_upper[index]));
    }
    any = _mm256_or_si256(any, _mm256_and_si256(first, last));
  }
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(any));
}

// 64 starts a step, each candidate confirmed in full before it is
// returned. The comment test is always on: the callers always ask for it.
template <std::size_t LITERALS, bool FOLD, bool PERCENT>
GFFGENE_AVX2 ScanHit find_next_avx2_fixed(const LiteralScan& scan, const char* begin,
                                          const char* end) {
  Avx2Literals literals;
  std::size_t longest = 2;
  for (std::size_t index = 0; index < LITERALS; ++index) {
    const std::string& bytes = scan.literals[index].bytes;
    literals.first_lower[index] = _mm256_set1_epi8(bytes.front());
    literals.first_upper[index] = _mm256_set1_epi8(upper(bytes.front()));
    literals.last_lower[index] = _mm256_set1_epi8(bytes.back());
    literals.last_upper[index] = _mm256_set1_epi8(upper(bytes.back()));
    literals.last_offset[index] = bytes.size() - 1;
    if (bytes.size() > longest) longest = bytes.size();
  }
  const std::size_t window = 64 + longest - 1;
  const char* at = begin;
  for (; static_cast<std::size_t>(end - at) >= window; at += 64) {
    _mm_prefetch(at + PREFETCH_DISTANCE, _MM_HINT_T0);
    std::uint64_t mask = candidates<LITERALS, FOLD, PERCENT>(literals, at) |
                         std::uint64_t{candidates<LITERALS, FOLD, PERCENT>(literals, at + 32)}
                             << 32;
    for (; mask != 0; mask &= mask - 1) {
      const char* candidate = at + __builtin_ctzll(mask);
      if (const unsigned kinds = kinds_at(scan, begin, candidate, end)) return {candidate, kinds};
    }
  }
  return find_next_scalar_from(scan, begin, at, end);
}

template <std::size_t LITERALS>
ScanHit find_next_avx2_literals(const LiteralScan& scan, const char* begin, const char* end) {
  bool fold = false;
  for (std::size_t index = 0; index < LITERALS; ++index) fold |= scan.literals[index].fold;
  if (fold) {
    return scan.percent ? find_next_avx2_fixed<LITERALS, true, true>(scan, begin, end)
                        : find_next_avx2_fixed<LITERALS, true, false>(scan, begin, end);
  }
  return scan.percent ? find_next_avx2_fixed<LITERALS, false, true>(scan, begin, end)
                      : find_next_avx2_fixed<LITERALS, false, false>(scan, begin, end);
}

#define GFFGENE_AVX512 __attribute__((target("avx512f,avx512bw")))

// As the AVX2 path, a 64-byte vector a step, the compares giving masks.
template <std::size_t LITERALS, bool FOLD, bool PERCENT>
GFFGENE_AVX512 ScanHit find_next_avx512_fixed(const LiteralScan& scan, const char* begin,
                                              const char* end) {
  __m512i first_lower[MAX_SCAN_LITERALS], first_upper[MAX_SCAN_LITERALS];
  __m512i last_lower[MAX_SCAN_LITERALS], last_upper[MAX_SCAN_LITERALS];
  std::size_t last_offset[MAX_SCAN_LITERALS];
  std::size_t longest = 1;
  for (std::size_t index = 0; index < LITERALS; ++index) {
    const std::string& bytes = scan.literals[index].bytes;
    first_lower[index] = _mm512_set1_epi8(bytes.front());
    first_upper[index] = _mm512_set1_epi8(upper(bytes.front()));
    last_lower[index] = _mm512_set1_epi8(bytes.back());
    last_upper[index] = _mm512_set1_epi8(upper(bytes.back()));
    last_offset[index] = bytes.size() - 1;
    if (bytes.size() > longest) longest = bytes.size();
  }
  const __m512i hash = _mm512_set1_epi8('#');
  const __m512i percent = _mm512_set1_epi8('%');
  const std::size_t window = 64 + longest - 1;
  const char* at = begin;
  for (; static_cast<std::size_t>(end - at) >= window; at += 64) {
    _mm_prefetch(at + PREFETCH_DISTANCE, _MM_HINT_T0);
    const __m512i head = _mm512_loadu_si512(at);
    __mmask64 mask = _mm512_cmpeq_epi8_mask(head, hash);
    if constexpr (PERCENT) mask |= _mm512_cmpeq_epi8_mask(head, percent);
    for (std::size_t index = 0; index < LITERALS; ++index) {
      const __m512i tail = _mm512_loadu_si512(at + last_offset[index]);
      __mmask64 first = _mm512_cmpeq_epi8_mask(head, first_lower[index]);
      __mmask64 last = _mm512_cmpeq_epi8_mask(tail, last_lower[index]);
      if constexpr (FOLD) {
        first |= _mm512_cmpeq_epi8_mask(head, first_upper[index]);
        last |= _mm512_cmpeq_epi8_mask(tail, last_upper[index]);
      }
      mask |= first & last;
    }
    for (; mask != 0; mask &= mask - 1) {
      const char* candidate = at + __builtin_ctzll(mask);
      if (const unsigned kinds = kinds_at(scan, begin, candidate, end)) return {candidate, kinds};
    }
  }
  return find_next_scalar_from(scan, begin, at, end);
}

template <std::size_t LITERALS>
ScanHit find_next_avx512_literals(const LiteralScan& scan, const char* begin, const char* end) {
  bool fold = false;
  for (std::size_t index = 0; index < LITERALS; ++index) fold |= scan.literals[index].fold;
  if (fold) {
    return scan.percent ? find_next_avx512_fixed<LITERALS, true, true>(scan, begin, end)
                        : find_next_avx512_fixed<LITERALS, true, false>(scan, begin, end);
  }
  return scan.percent ? find_next_avx512_fixed<LITERALS, false, true>(scan, begin, end)
                      : find_next_avx512_fixed<LITERALS, false, false>(scan, begin, end);
}

}  // namespace

ScanHit find_next_avx512(const LiteralScan& scan, const char* begin, const char* end) {
  if (!scan.comment_lines) return find_next_scalar(scan, begin, end);
  switch (scan.literal_count) {
    case 0:
      return find_next_avx512_literals<0>(scan, begin, end);
    case 1:
      return find_next_avx512_literals<1>(scan, begin, end);
    case 2:
      return find_next_avx512_literals<2>(scan, begin, end);
    default:
      return find_next_avx512_literals<3>(scan, begin, end);
  }
}

ScanHit find_next_avx2(const LiteralScan& scan, const char* begin, const char* end) {
  if (!scan.comment_lines) return find_next_scalar(scan, begin, end);
  switch (scan.literal_count) {
    case 0:
      return find_next_avx2_literals<0>(scan, begin, end);
    case 1:
      return find_next_avx2_literals<1>(scan, begin, end);
    case 2:
      return find_next_avx2_literals<2>(scan, begin, end);
    default:
      return find_next_avx2_literals<3>(scan, begin, end);
  }
}

#endif

LiteralScanPath select_literal_scan() {
#if defined(GFFGENE_PORTABLE_SEARCH)
  return {"scalar", find_next_scalar};
#else
  return literal_scans_this_cpu_runs().back();
#endif
}

std::vector<LiteralScanPath> literal_scans_this_cpu_runs() {
  std::vector<LiteralScanPath> paths{{"scalar", find_next_scalar}};
#if defined(__x86_64__)
  const CpuFeatures cpu = cpu_features();
  if (cpu.avx2) paths.push_back({"avx2", find_next_avx2});
  if (cpu.avx512bw) paths.push_back({"avx512", find_next_avx512});
#endif
  return paths;
}

}  // namespace gffgene
