// SPDX-License-Identifier: MIT
#include "substring_search.h"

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

// Each filter hit costs a compare of up to the needle's length, so the
// vector paths are linear in the haystack only for bounded needles; longer
// ones go to memmem, whose two-way search is linear for any needle.
constexpr std::size_t MAX_FILTERED_NEEDLE = 64;

constexpr SubstringSearch MEMMEM_SEARCH{"memmem", contains_bytes_memmem};

// The filtered search, shared by the vector paths. A kernel, made for one
// needle, gives WIDTH starts a step and, for each, BITS bits of a mask (the
// top one set where the needle's first and last bytes agree there).
template <typename Kernel>
bool any_confirmed(const char* p, typename Kernel::Mask candidates, std::string_view needle) {
  for (; candidates != 0; candidates &= candidates - 1) {
    const int start = __builtin_ctzll(candidates) / Kernel::BITS;
    if (std::memcmp(p + start + 1, needle.data() + 1, needle.size() - 2) == 0) {
      return true;
    }
  }
  return false;
}

// Compiled for no target of its own: each path's entry is built for its
// target and flattened, so the kernel's intrinsics inline into it.
template <typename Kernel>
inline bool contains_bytes_filtered(std::string_view haystack, std::string_view needle) {
  const std::size_t length = needle.size();
  if (length < 2 || length > MAX_FILTERED_NEEDLE) {
    return contains_bytes_memmem(haystack, needle);
  }
  const std::size_t window = Kernel::WIDTH + length - 1;  // the bytes one step reads
  if (haystack.size() < window) {
    return haystack.find(needle) != std::string_view::npos;
  }
  const Kernel kernel(needle);
  const char* p = haystack.data();
  const char* const end = p + haystack.size();
  for (; static_cast<std::size_t>(end - p) >= window; p += Kernel::WIDTH) {
    if (any_confirmed<Kernel>(p, kernel.candidate_starts(p), needle)) {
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
  const typename Kernel::Mask unseen =
      ~((typename Kernel::Mask{1} << (Kernel::BITS * already_seen)) - 1);
  return any_confirmed<Kernel>(last_step, kernel.candidate_starts(last_step) & unseen, needle);
}

#if defined(__x86_64__) || defined(__i386__)

constexpr SubstringSearch AVX2_SEARCH{"avx2", contains_bytes_avx2};

struct Avx2Kernel {
  using Mask = std::uint64_t;  // wide enough to shift by a whole width
  static constexpr std::size_t WIDTH = 32;
  static constexpr int BITS = 1;

  __m256i first;
  __m256i last;
  std::size_t length;

  __attribute__((target("avx2"))) explicit Avx2Kernel(std::string_view needle)
      : first(_mm256_set1_epi8(needle.front())),
        last(_mm256_set1_epi8(needle.back())),
        length(needle.size()) {}
  // Bit i set: the needle may start at p + i.
  __attribute__((target("avx2"))) Mask candidate_starts(const char* p) const {
    const __m256i starts = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i ends = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + length - 1));
    return static_cast<unsigned>(_mm256_movemask_epi8(
        _mm256_and_si256(_mm256_cmpeq_epi8(starts, first), _mm256_cmpeq_epi8(ends, last))));
  }
};

constexpr SubstringSearch AVX512BW_SEARCH{"avx512bw", contains_bytes_avx512bw};

struct Avx512bwKernel {
  using Mask = std::uint64_t;
  static constexpr std::size_t WIDTH = 64;
  static constexpr int BITS = 1;

  __m512i first;
  __m512i last;
  std::size_t length;

  __attribute__((target("avx512bw"))) explicit Avx512bwKernel(std::string_view needle)
      : first(_mm512_set1_epi8(needle.front())),
        last(_mm512_set1_epi8(needle.back())),
        length(needle.size()) {}
  // Bit i set: the needle may start at p + i.
  __attribute__((target("avx512bw"))) Mask candidate_starts(const char* p) const {
    return _mm512_mask_cmpeq_epi8_mask(_mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p), first),
                                       _mm512_loadu_si512(p + length - 1), last);
  }
};

#elif defined(__aarch64__)

constexpr SubstringSearch NEON_SEARCH{"neon", contains_bytes_neon};

struct NeonKernel {
  using Mask = std::uint64_t;
  static constexpr std::size_t WIDTH = 16;
  static constexpr int BITS = 4;

  uint8x16_t first;
  uint8x16_t last;
  std::size_t length;

  explicit NeonKernel(std::string_view needle)
      : first(vdupq_n_u8(static_cast<std::uint8_t>(needle.front()))),
        last(vdupq_n_u8(static_cast<std::uint8_t>(needle.back()))),
        length(needle.size()) {}
  // NEON has no movemask: narrowing each 16-bit lane by 4 bits leaves four
  // bits per byte. Bit 4i + 3 set: the needle may start at p + i.
  Mask candidate_starts(const char* p) const {
    const uint8x16_t starts = vld1q_u8(reinterpret_cast<const std::uint8_t*>(p));
    const uint8x16_t ends = vld1q_u8(reinterpret_cast<const std::uint8_t*>(p + length - 1));
    const uint8x16_t both = vandq_u8(vceqq_u8(starts, first), vceqq_u8(ends, last));
    const uint8x8_t nibbles = vshrn_n_u16(vreinterpretq_u16_u8(both), 4);
    return vget_lane_u64(vreinterpret_u64_u8(nibbles), 0) & 0x8888888888888888U;
  }
};

#endif

}  // namespace

bool contains_bytes_memmem(std::string_view haystack, std::string_view needle) {
  // An empty view may carry a null pointer, which memmem must not see.
  if (needle.size() > haystack.size()) return false;
  if (needle.empty()) return true;
  return memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

#if defined(__x86_64__) || defined(__i386__)

__attribute__((target("avx2"), flatten)) bool contains_bytes_avx2(std::string_view haystack,
                                                                  std::string_view needle) {
  return contains_bytes_filtered<Avx2Kernel>(haystack, needle);
}

__attribute__((target("avx512bw"), flatten)) bool contains_bytes_avx512bw(std::string_view haystack,
                                                                          std::string_view needle) {
  return contains_bytes_filtered<Avx512bwKernel>(haystack, needle);
}

#elif defined(__aarch64__)

bool contains_bytes_neon(std::string_view haystack, std::string_view needle) {
  return contains_bytes_filtered<NeonKernel>(haystack, needle);
}

#endif

SubstringSearch select_substring_search() {
#if defined(GFFGENE_PORTABLE_SEARCH)
  return MEMMEM_SEARCH;
#else
  // One list of what the CPU runs, fastest last, so the choice and the
  // tests that hold every path against the plain one cannot drift apart.
  return substring_searches_this_cpu_runs().back();
#endif
}

std::vector<SubstringSearch> substring_searches_this_cpu_runs() {
  std::vector<SubstringSearch> searches = {MEMMEM_SEARCH};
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
