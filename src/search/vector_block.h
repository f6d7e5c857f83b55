// SPDX-License-Identifier: MIT
// The kernels' one vocabulary: 64 bytes at a time, as one AVX-512 vector,
// two AVX2, or four SSE2 or NEON ones, each compare giving the block's
// hits and any block's hits one 64-bit mask, a bit a byte (and same(), a
// compare of up to 64 bytes for a confirm; set_bits(), an OR into every
// byte; on AVX-512, lookup() of a 16-byte table and its helpers). A
// family writes
// its step once against this and gets every path; each path's entry is
// built for its target and flattened, so everything inlines into it.
//
// And the one loop that drives a step (find_in_blocks): a vector loop of
// loads, compares and one test a step, in a function of its own that
// returns only to confirm a candidate. Nothing in it calls out, so the
// compiler keeps the needle's vectors and offsets in registers there; a
// call inside it (a memcmp on each filter hit) had them reloaded from the
// stack every step, as the ABI saves no vector register across a call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

// The template bodies hold vectors in functions built for no target of
// their own: each is flattened into its path's entry, built for the path's
// target, so no vector crosses a call there. The vectors wider than SSE2's
// travel in one-member structs, which clang accepts there (a bare one is
// an error); GCC's note on the ABI of such calls (-Wpsabi) does not apply
// and stays off for the rest of the file that includes this, where the
// bodies are instantiated.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace gffgene::vector_block {

inline constexpr std::size_t BLOCK = 64;

// For the bodies, their steps and the helpers here, which are built for no
// target: inlined into a path's entry wherever they are called from.
// clang's flatten reaches only the entry's own calls.
#define GFFGENE_KERNEL_INLINE __attribute__((always_inline))

// The vector loop: from `p`, the first step whose window lies before `end`
// and that has a candidate (its mask set), else the first `p` whose window
// does not. Each path builds it as a function of its own (next_step), so
// that it holds no call: the confirms, which call out, are in the caller,
// and this function's registers are all its own.
template <std::size_t PREFETCH_DISTANCE, typename Step>
GFFGENE_KERNEL_INLINE inline const char* scan_blocks(const char* p, const char* end,
                                                     std::size_t window, const Step& step,
                                                     std::uint64_t& mask) {
  // A copy in locals: what the step holds (its bytes, offsets) is then
  // known unchanged by the loop, and stays in registers with the vectors
  // made from it.
  const Step local = step;
  std::uint64_t found = 0;
  for (; static_cast<std::size_t>(end - p) >= window; p += BLOCK) {
    if constexpr (PREFETCH_DISTANCE != 0) __builtin_prefetch(p + PREFETCH_DISTANCE);
    if (local(p, found)) {
      mask = found;
      break;
    }
  }
  return p;
}

// The same, out of line and built for one path's target.
#define GFFGENE_NEXT_STEP(TARGET)                                                                  \
  template <std::size_t PREFETCH_DISTANCE, typename Step>                                          \
  TARGET __attribute__((noinline, flatten)) static const char* next_step(                          \
      const char* p, const char* end, std::size_t window, const Step& step, std::uint64_t& mask) { \
    return scan_blocks<PREFETCH_DISTANCE>(p, end, window, step, mask);                             \
  }

#if defined(__x86_64__) || defined(__i386__)

#define GFFGENE_SSE2 __attribute__((target("sse2")))
#define GFFGENE_AVX2 __attribute__((target("avx2")))
#define GFFGENE_AVX512BW __attribute__((target("avx512f,avx512bw")))

struct Sse2 {
  static constexpr Isa ISA = Isa::sse2;
  using Byte = __m128i;
  struct Bytes {
    __m128i a, b, c, d;
  };
  using Hits = Bytes;
  GFFGENE_SSE2 static Byte splat(char byte) { return _mm_set1_epi8(byte); }
  GFFGENE_SSE2 static Bytes load(const char* p) {
    const auto* v = reinterpret_cast<const __m128i*>(p);
    return {_mm_loadu_si128(v), _mm_loadu_si128(v + 1), _mm_loadu_si128(v + 2),
            _mm_loadu_si128(v + 3)};
  }
  GFFGENE_SSE2 static Bytes set_bits(const Bytes& x, Byte y) {
    return {_mm_or_si128(x.a, y), _mm_or_si128(x.b, y), _mm_or_si128(x.c, y), _mm_or_si128(x.d, y)};
  }
  GFFGENE_SSE2 static Hits eq(const Bytes& x, Byte y) {
    return {_mm_cmpeq_epi8(x.a, y), _mm_cmpeq_epi8(x.b, y), _mm_cmpeq_epi8(x.c, y),
            _mm_cmpeq_epi8(x.d, y)};
  }
  GFFGENE_SSE2 static Hits both(const Hits& x, const Hits& y) {
    return {_mm_and_si128(x.a, y.a), _mm_and_si128(x.b, y.b), _mm_and_si128(x.c, y.c),
            _mm_and_si128(x.d, y.d)};
  }
  GFFGENE_SSE2 static Hits either(const Hits& x, const Hits& y) {
    return {_mm_or_si128(x.a, y.a), _mm_or_si128(x.b, y.b), _mm_or_si128(x.c, y.c),
            _mm_or_si128(x.d, y.d)};
  }
  GFFGENE_SSE2 static bool any(const Hits& x) {
    return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(x.a, x.b), _mm_or_si128(x.c, x.d))) != 0;
  }
  static bool same(const char* p, const char* q, std::size_t count) {
    return std::memcmp(p, q, count) == 0;
  }
  GFFGENE_SSE2 static std::uint64_t bits(const Hits& x) {
    const auto mask = [](__m128i v) {
      return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v)));
    };
    return mask(x.a) | mask(x.b) << 16 | mask(x.c) << 32 | mask(x.d) << 48;
  }
  GFFGENE_NEXT_STEP(GFFGENE_SSE2)
};

struct Avx2 {
  static constexpr Isa ISA = Isa::avx2;
  struct Byte {
    __m256i v;
  };
  struct Bytes {
    __m256i lo, hi;
  };
  using Hits = Bytes;
  GFFGENE_AVX2 static Byte splat(char byte) { return {_mm256_set1_epi8(byte)}; }
  GFFGENE_AVX2 static Bytes load(const char* p) {
    const auto* v = reinterpret_cast<const __m256i*>(p);
    return {_mm256_loadu_si256(v), _mm256_loadu_si256(v + 1)};
  }
  GFFGENE_AVX2 static Bytes set_bits(const Bytes& x, const Byte& y) {
    return {_mm256_or_si256(x.lo, y.v), _mm256_or_si256(x.hi, y.v)};
  }
  GFFGENE_AVX2 static Hits eq(const Bytes& x, const Byte& y) {
    return {_mm256_cmpeq_epi8(x.lo, y.v), _mm256_cmpeq_epi8(x.hi, y.v)};
  }
  GFFGENE_AVX2 static Hits both(const Hits& x, const Hits& y) {
    return {_mm256_and_si256(x.lo, y.lo), _mm256_and_si256(x.hi, y.hi)};
  }
  GFFGENE_AVX2 static Hits either(const Hits& x, const Hits& y) {
    return {_mm256_or_si256(x.lo, y.lo), _mm256_or_si256(x.hi, y.hi)};
  }
  GFFGENE_AVX2 static bool any(const Hits& x) {
    const __m256i all = _mm256_or_si256(x.lo, x.hi);
    return !_mm256_testz_si256(all, all);
  }
  static bool same(const char* p, const char* q, std::size_t count) {
    return std::memcmp(p, q, count) == 0;
  }
  GFFGENE_AVX2 static std::uint64_t bits(const Hits& x) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(x.lo))) |
           static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(x.hi))) << 32;
  }
  GFFGENE_NEXT_STEP(GFFGENE_AVX2)
};

struct Avx512bw {
  static constexpr Isa ISA = Isa::avx512bw;
  struct Byte {
    __m512i v;
  };
  struct Bytes {
    __m512i v;
  };
  using Hits = __mmask64;
  GFFGENE_AVX512BW static Byte splat(char byte) { return {_mm512_set1_epi8(byte)}; }
  GFFGENE_AVX512BW static Bytes load(const char* p) { return {_mm512_loadu_si512(p)}; }
  GFFGENE_AVX512BW static Bytes load_masked(const char* p, std::size_t count) {
    return {_mm512_maskz_loadu_epi8((__mmask64{1} << count) - 1, p)};
  }
  GFFGENE_AVX512BW static Bytes set_bits(const Bytes& x, const Byte& y) {
    return {_mm512_or_si512(x.v, y.v)};
  }
  GFFGENE_AVX512BW static Hits eq(const Bytes& x, const Byte& y) {
    return _mm512_cmpeq_epi8_mask(x.v, y.v);
  }
  // For a filter that looks bytes up (AVX2 has too few registers for it
  // beside three literals): a table of 16 bytes in every lane; x with the
  // bits of y flipped; x plus `bias`, held at 0xFF; the lesser of each
  // pair; each byte replaced by the entry of `table` its low 4 bits index,
  // or by 0 where its high bit is set; the bytes where x and y share a bit.
  GFFGENE_AVX512BW static Byte table(const std::uint8_t* sixteen) {
    return {_mm512_maskz_broadcast_i32x4(
        0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sixteen)))};
  }
  GFFGENE_AVX512BW static Bytes flip_bits(const Bytes& x, const Byte& y) {
    return {_mm512_xor_si512(x.v, y.v)};
  }
  GFFGENE_AVX512BW static Bytes biased(const Bytes& x, const Byte& bias) {
    return {_mm512_adds_epu8(x.v, bias.v)};
  }
  GFFGENE_AVX512BW static Bytes lowest(const Bytes& x, const Bytes& y) {
    return {_mm512_min_epu8(x.v, y.v)};
  }
  GFFGENE_AVX512BW static Bytes lookup(const Byte& table, const Bytes& index) {
    return {_mm512_shuffle_epi8(table.v, index.v)};
  }
  GFFGENE_AVX512BW static Hits common_bits(const Bytes& x, const Bytes& y) {
    return _mm512_test_epi8_mask(x.v, y.v);
  }
  static Hits both(Hits x, Hits y) { return x & y; }
  static Hits either(Hits x, Hits y) { return x | y; }
  static bool any(Hits x) { return x != 0; }
  static std::uint64_t bits(Hits x) { return x; }
  // Masked loads read only `count` bytes, so they never pass the end of
  // the text: a call of memcmp for each filter hit was 5% of a scan for a
  // name whose pair was digits.
  GFFGENE_AVX512BW static bool same(const char* p, const char* q, std::size_t count) {
    const __mmask64 wanted = count >= BLOCK ? ~__mmask64{0} : (__mmask64{1} << count) - 1;
    return _mm512_mask_cmpneq_epi8_mask(wanted, _mm512_maskz_loadu_epi8(wanted, p),
                                        _mm512_maskz_loadu_epi8(wanted, q)) == 0;
  }
  GFFGENE_NEXT_STEP(GFFGENE_AVX512BW)
};

#elif defined(__aarch64__)

struct Neon {
  static constexpr Isa ISA = Isa::neon;
  using Byte = uint8x16_t;
  struct Bytes {
    uint8x16_t a, b, c, d;
  };
  using Hits = Bytes;
  static Byte splat(char byte) { return vdupq_n_u8(static_cast<std::uint8_t>(byte)); }
  static Bytes load(const char* p) {
    const auto* u = reinterpret_cast<const std::uint8_t*>(p);
    return {vld1q_u8(u), vld1q_u8(u + 16), vld1q_u8(u + 32), vld1q_u8(u + 48)};
  }
  static Bytes set_bits(const Bytes& x, Byte y) {
    return {vorrq_u8(x.a, y), vorrq_u8(x.b, y), vorrq_u8(x.c, y), vorrq_u8(x.d, y)};
  }
  static Hits eq(const Bytes& x, Byte y) {
    return {vceqq_u8(x.a, y), vceqq_u8(x.b, y), vceqq_u8(x.c, y), vceqq_u8(x.d, y)};
  }
  static Hits both(const Hits& x, const Hits& y) {
    return {vandq_u8(x.a, y.a), vandq_u8(x.b, y.b), vandq_u8(x.c, y.c), vandq_u8(x.d, y.d)};
  }
  static Hits either(const Hits& x, const Hits& y) {
    return {vorrq_u8(x.a, y.a), vorrq_u8(x.b, y.b), vorrq_u8(x.c, y.c), vorrq_u8(x.d, y.d)};
  }
  static bool same(const char* p, const char* q, std::size_t count) {
    return std::memcmp(p, q, count) == 0;
  }
  static bool any(const Hits& x) {
    return vmaxvq_u8(vorrq_u8(vorrq_u8(x.a, x.b), vorrq_u8(x.c, x.d))) != 0;
  }
  // NEON has no movemask: weight each hit by its bit within its 8 bytes,
  // then add neighbours pairwise until each byte holds the mask of 8.
  static std::uint64_t bits(const Hits& x) {
    const uint8x16_t weights = vreinterpretq_u8_u64(vdupq_n_u64(0x8040201008040201U));
    const uint8x16_t sums = vpaddq_u8(vpaddq_u8(vandq_u8(x.a, weights), vandq_u8(x.b, weights)),
                                      vpaddq_u8(vandq_u8(x.c, weights), vandq_u8(x.d, weights)));
    return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(sums, sums)), 0);
  }
  GFFGENE_NEXT_STEP()
};

#endif

// The first `count` bytes at `p` (count < BLOCK) as a block, the rest
// zero, read by a masked load where the path has one, else through a
// padded copy: no load passes the end.
template <typename Ops>
GFFGENE_KERNEL_INLINE inline typename Ops::Bytes load_first(const char* p, std::size_t count) {
  if constexpr (requires { Ops::load_masked(p, count); }) {
    return Ops::load_masked(p, count);
  } else {
    alignas(64) char padded[BLOCK] = {};
    std::memcpy(padded, p, count);
    return Ops::load(padded);
  }
}

// Whether any of `hits` holds, and if so their mask: what a step gives.
template <typename Ops>
GFFGENE_KERNEL_INLINE inline bool any_hits(const typename Ops::Hits& hits, std::uint64_t& mask) {
  if (!Ops::any(hits)) return false;
  mask = Ops::bits(hits);
  return true;
}

// Where a search stopped: the first confirmed start and what its confirm
// said of it (never 0), or {end, 0}.
struct Found {
  const char* at;
  unsigned what;
};

// Runs `step` over [begin, end) and returns the first start it marks that
// `confirm` accepts. step(p, mask) tells whether any of the 64 starts at p
// may hold, reading only [p, p + window), and if so sets their mask (no
// vector crosses a call that may not be inlined: a step holds bytes and
// offsets, and splats its bytes where it runs, which the loop hoists);
// refine(p, mask), outside
// the vector loop, may drop starts of a step's mask first (a closer vector
// look at the few blocks with candidates); confirm(start) gives 0
// to go on, anything else to stop there. The range must hold a window;
// the starts covered are those up to end - window + 64. The prefetch, when
// PREFETCH_DISTANCE is not 0, keeps mapped input coming: a block scan is
// otherwise bound by the latency of the next page.
// Keeps a step's mask as it is: for find_in_blocks' `refine`.
struct KeepMask {
  std::uint64_t operator()(const char*, std::uint64_t mask) const { return mask; }
};

template <typename Ops, std::size_t PREFETCH_DISTANCE, typename Step, typename Confirm,
          typename Refine = KeepMask>
GFFGENE_KERNEL_INLINE inline Found find_in_blocks(const char* begin, const char* end,
                                                  std::size_t window, const Step& step,
                                                  const Confirm& confirm,
                                                  const Refine& refine = {}) {
  const auto confirmed = [&](const char* base, std::uint64_t mask) GFFGENE_KERNEL_INLINE -> Found {
    for (mask = refine(base, mask); mask != 0; mask &= mask - 1) {
      const char* start = base + __builtin_ctzll(mask);
      if (const unsigned what = confirm(start)) return {start, what};
    }
    return {nullptr, 0};
  };
  std::uint64_t mask = 0;
  const char* p = begin;
  // The first step here: a search that stops every few lines (the
  // extractor's, on every Parent=) then often returns without a call.
  if (step(p, mask)) {
    if (const Found found = confirmed(p, mask); found.at != nullptr) return found;
  }
  p += BLOCK;
  for (;;) {
    p = Ops::template next_step<PREFETCH_DISTANCE>(p, end, window, step, mask);
    if (static_cast<std::size_t>(end - p) < window) break;
    if (const Found found = confirmed(p, mask); found.at != nullptr) return found;
    p += BLOCK;
  }
  // The rest, as one more step that ends at `end` and overlaps the last
  // one: the starts they share are masked off.
  const char* last = end - window;
  const auto seen = static_cast<std::size_t>(p - last);
  if (seen < BLOCK && step(last, mask)) {
    const Found found = confirmed(last, mask & (~std::uint64_t{0} << seen));
    if (found.at != nullptr) return found;
  }
  return {end, 0};
}

}  // namespace gffgene::vector_block
