// SPDX-License-Identifier: MIT
#include "pair_filtered_search.h"

#include <cstdint>
#include <cstring>

#include "cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace gffgene {

namespace {

// As in the gene field search: a few KiB ahead keeps mapped input coming.
constexpr int PREFETCH_DISTANCE = 4096;

bool needle_at(const char* p, const PairedNeedle& needle) {
  return std::memcmp(p, needle.bytes.data(), needle.bytes.size()) == 0;
}

// A kernel, made for one needle, gives WIDTH starts a step and, for each,
// BITS bits of a mask (the top one set where both bytes of the pair agree).
template <typename Kernel>
const char* first_confirmed(const Kernel& kernel, const char* p, typename Kernel::Mask mask,
                            std::size_t& candidates) {
  for (; mask != 0; mask &= mask - 1) {
    ++candidates;
    const char* start = p + __builtin_ctzll(mask) / Kernel::BITS;
    if (kernel.needle_at(start)) return start;
  }
  return nullptr;
}

// Compiled for no target of its own: each path's entry is built for its
// target and flattened, so the kernel's intrinsics inline into it.
template <typename Kernel>
inline const char* find_paired_filtered(const char* begin, const char* end,
                                        const PairedNeedle& needle, std::size_t& candidates) {
  // A step reads WIDTH bytes at each offset of the pair, and a confirmed
  // start needs the whole needle before `end`.
  const std::size_t window = Kernel::WIDTH + needle.bytes.size() - 1;
  const char* p = begin;
  if (static_cast<std::size_t>(end - p) >= window) {
    const Kernel kernel(needle);
    for (; static_cast<std::size_t>(end - p) >= window; p += Kernel::WIDTH) {
      __builtin_prefetch(p + PREFETCH_DISTANCE);
      const typename Kernel::Mask mask = kernel.candidate_starts(p);
      if (mask != 0) {
        if (const char* hit = first_confirmed(kernel, p, mask, candidates)) return hit;
      }
    }
  }
  return find_paired_scalar(p, end, needle, candidates);
}

#if defined(__x86_64__) || defined(__i386__)

struct Avx2Kernel {
  using Mask = std::uint32_t;
  static constexpr std::size_t WIDTH = 32;
  static constexpr int BITS = 1;
  __m256i byte_a;
  __m256i byte_b;
  std::size_t offset_a;
  std::size_t offset_b;

  const PairedNeedle* needle;

  __attribute__((target("avx2"))) explicit Avx2Kernel(const PairedNeedle& needle_)
      : byte_a(_mm256_set1_epi8(needle_.bytes[needle_.offset_a])),
        byte_b(_mm256_set1_epi8(needle_.bytes[needle_.offset_b])),
        offset_a(needle_.offset_a),
        offset_b(needle_.offset_b),
        needle(&needle_) {}
  bool needle_at(const char* p) const { return gffgene::needle_at(p, *needle); }
  // Bit i set: the needle may start at p + i.
  __attribute__((target("avx2"))) Mask candidate_starts(const char* p) const {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + offset_a));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + offset_b));
    return static_cast<Mask>(_mm256_movemask_epi8(
        _mm256_and_si256(_mm256_cmpeq_epi8(a, byte_a), _mm256_cmpeq_epi8(b, byte_b))));
  }
};

struct Avx512bwKernel {
  using Mask = std::uint64_t;
  static constexpr std::size_t WIDTH = 64;
  static constexpr int BITS = 1;
  __m512i byte_a;
  __m512i byte_b;
  std::size_t offset_a;
  std::size_t offset_b;

  // The needle in a vector, compared whole in one step: a call of memcmp
  // for each filter hit was 5% of a scan for a name whose pair was digits.
  __mmask64 needle_bytes;  // one bit for each byte of the needle
  __m512i needle_vector;

  __attribute__((target("avx512bw"))) explicit Avx512bwKernel(const PairedNeedle& needle)
      : byte_a(_mm512_set1_epi8(needle.bytes[needle.offset_a])),
        byte_b(_mm512_set1_epi8(needle.bytes[needle.offset_b])),
        offset_a(needle.offset_a),
        offset_b(needle.offset_b),
        needle_bytes(needle.bytes.size() == WIDTH ? ~__mmask64{0}
                                                  : (__mmask64{1} << needle.bytes.size()) - 1),
        needle_vector(_mm512_maskz_loadu_epi8(needle_bytes, needle.bytes.data())) {}
  // A masked load reads only the needle's length, so it never reaches past
  // the end of the text.
  __attribute__((target("avx512bw"))) bool needle_at(const char* p) const {
    return _mm512_mask_cmpneq_epi8_mask(needle_bytes, _mm512_maskz_loadu_epi8(needle_bytes, p),
                                        needle_vector) == 0;
  }
  __attribute__((target("avx512bw"))) Mask candidate_starts(const char* p) const {
    return _mm512_mask_cmpeq_epi8_mask(
        _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p + offset_a), byte_a),
        _mm512_loadu_si512(p + offset_b), byte_b);
  }
};

#elif defined(__aarch64__)

struct NeonKernel {
  using Mask = std::uint64_t;
  static constexpr std::size_t WIDTH = 16;
  static constexpr int BITS = 4;
  uint8x16_t byte_a;
  uint8x16_t byte_b;
  std::size_t offset_a;
  std::size_t offset_b;

  const PairedNeedle* needle;

  explicit NeonKernel(const PairedNeedle& needle_)
      : byte_a(vdupq_n_u8(static_cast<std::uint8_t>(needle_.bytes[needle_.offset_a]))),
        byte_b(vdupq_n_u8(static_cast<std::uint8_t>(needle_.bytes[needle_.offset_b]))),
        offset_a(needle_.offset_a),
        offset_b(needle_.offset_b),
        needle(&needle_) {}
  bool needle_at(const char* p) const { return gffgene::needle_at(p, *needle); }
  // NEON has no movemask: narrowing each 16-bit lane by 4 bits leaves four
  // bits per byte. Bit 4i + 3 set: the needle may start at p + i.
  Mask candidate_starts(const char* p) const {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(p);
    const uint8x16_t both = vandq_u8(vceqq_u8(vld1q_u8(bytes + offset_a), byte_a),
                                     vceqq_u8(vld1q_u8(bytes + offset_b), byte_b));
    const uint8x8_t nibbles = vshrn_n_u16(vreinterpretq_u16_u8(both), 4);
    return vget_lane_u64(vreinterpret_u64_u8(nibbles), 0) & 0x8888888888888888U;
  }
};

#endif

constexpr PairFilteredSearch SCALAR_SEARCH{"scalar", find_paired_scalar};
#if defined(__x86_64__) || defined(__i386__)
constexpr PairFilteredSearch AVX2_SEARCH{"avx2", find_paired_avx2};
constexpr PairFilteredSearch AVX512BW_SEARCH{"avx512bw", find_paired_avx512bw};
#elif defined(__aarch64__)
constexpr PairFilteredSearch NEON_SEARCH{"neon", find_paired_neon};
#endif

}  // namespace

const char* find_paired_scalar(const char* begin, const char* end, const PairedNeedle& needle,
                               std::size_t& candidates) {
  const std::size_t length = needle.bytes.size();
  if (static_cast<std::size_t>(end - begin) < length) return end;
  const char byte_a = needle.bytes[needle.offset_a];
  const char byte_b = needle.bytes[needle.offset_b];
  for (const char* p = begin; p <= end - length; ++p) {
    if (p[needle.offset_a] == byte_a && p[needle.offset_b] == byte_b) {
      ++candidates;
      if (needle_at(p, needle)) return p;
    }
  }
  return end;
}

#if defined(__x86_64__) || defined(__i386__)

__attribute__((target("avx2"), flatten)) const char* find_paired_avx2(const char* begin,
                                                                      const char* end,
                                                                      const PairedNeedle& needle,
                                                                      std::size_t& candidates) {
  return find_paired_filtered<Avx2Kernel>(begin, end, needle, candidates);
}

__attribute__((target("avx512bw"), flatten)) const char* find_paired_avx512bw(
    const char* begin, const char* end, const PairedNeedle& needle, std::size_t& candidates) {
  return find_paired_filtered<Avx512bwKernel>(begin, end, needle, candidates);
}

#elif defined(__aarch64__)

const char* find_paired_neon(const char* begin, const char* end, const PairedNeedle& needle,
                             std::size_t& candidates) {
  return find_paired_filtered<NeonKernel>(begin, end, needle, candidates);
}

#endif

PairFilteredSearch select_pair_filtered_search() {
#if defined(GFFGENE_PORTABLE_SEARCH)
  return SCALAR_SEARCH;
#else
  // One list of what the CPU runs, fastest last, so the choice and the
  // tests that hold every path against the plain one cannot drift apart.
  return pair_filtered_searches_this_cpu_runs().back();
#endif
}

std::vector<PairFilteredSearch> pair_filtered_searches_this_cpu_runs() {
  std::vector<PairFilteredSearch> searches = {SCALAR_SEARCH};
#if defined(__x86_64__) || defined(__i386__)
  const CpuFeatures cpu = cpu_features();
  if (cpu.avx2) searches.push_back(AVX2_SEARCH);
  if (cpu.avx512bw) searches.push_back(AVX512BW_SEARCH);
#elif defined(__aarch64__)
  searches.push_back(NEON_SEARCH);
#endif
  return searches;
}

}  // namespace gffgene
