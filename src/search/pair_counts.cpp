// SPDX-License-Identifier: MIT
#include "pair_counts.h"

#include <bit>

#include "kernel_paths.h"
#include "vector_block.h"

namespace gffgene {

namespace {

namespace vb = vector_block;

// The body, written once for every vector path: a block's hits at each
// offset as a mask, then each pair's shared bits.
template <typename Ops>
GFFGENE_KERNEL_INLINE inline void count_pairs_in(const char* begin, const char* end,
                                                 const CountedOffsets& offsets,
                                                 PairCounts& counts) {
  // Start p + 63 needs the needle's length after it, so a step needs 64 + length - 1 bytes: 68 for
  // a needle of 5. As every offset is below the length, no load passes the window.
  const std::size_t window = vb::BLOCK + offsets.needle.size() - 1;
  const std::size_t count = offsets.count;
  typename Ops::Byte wanted[MAX_COUNTED_OFFSETS];
  for (std::size_t i = 0; i < count; ++i) {
    wanted[i] = Ops::splat(offsets.needle[offsets.offsets[i]]);
  }
  PairCounts sums{};
  const char* p = begin;
  for (; static_cast<std::size_t>(end - p) >= window; p += vb::BLOCK) {
    std::uint64_t masks[MAX_COUNTED_OFFSETS];
    for (std::size_t i = 0; i < count; ++i) {
      // Loading at the offset lines the masks up by start: bit b of each one speaks of the needle
      // starting at p + b.
      masks[i] = Ops::bits(Ops::eq(Ops::load(p + offsets.offsets[i]), wanted[i]));
    }
    // k runs through the pairs in pair_index's order: for count 3, (0, 1), (0, 2), (1, 2) are 0,
    // 1, 2.
    std::size_t k = 0;
    for (std::size_t i = 0; i < count; ++i) {
      for (std::size_t j = i + 1; j < count; ++j) {
        sums[k++] += static_cast<std::uint64_t>(std::popcount(masks[i] & masks[j]));
      }
    }
  }
  for (std::size_t k = 0; k < sums.size(); ++k) counts[k] += sums[k];
  // Fewer than `window` bytes are left, so at most 63 starts, none of them counted above. With 100
  // bytes and a needle of 5, one block takes starts 0 to 63 and this call 64 to 95.
  count_pairs_scalar(p, end, offsets, counts);
}

}  // namespace

void count_pairs_scalar(const char* begin, const char* end, const CountedOffsets& offsets,
                        PairCounts& counts) {
  const std::size_t length = offsets.needle.size();
  // Without this, end - length below would point before `begin`.
  if (static_cast<std::size_t>(end - begin) < length) return;
  for (const char* p = begin; p <= end - length; ++p) {
    std::size_t k = 0;
    for (std::size_t i = 0; i < offsets.count; ++i) {
      const bool first = p[offsets.offsets[i]] == offsets.needle[offsets.offsets[i]];
      // k steps even where the first byte differs, or later pairs would land in the wrong counts.
      for (std::size_t j = i + 1; j < offsets.count; ++j, ++k) {
        if (first && p[offsets.offsets[j]] == offsets.needle[offsets.offsets[j]]) ++counts[k];
      }
    }
  }
}

#if defined(__x86_64__) || defined(__i386__)

// Only for a CPU with AVX2: flatten inlines the shared body here, where it is built for that
// target.
__attribute__((target("avx2"), flatten)) void count_pairs_avx2(const char* begin, const char* end,
                                                               const CountedOffsets& offsets,
                                                               PairCounts& counts) {
  count_pairs_in<vb::Avx2>(begin, end, offsets, counts);
}

__attribute__((target("avx512f,avx512bw"), flatten)) void count_pairs_avx512bw(
    const char* begin, const char* end, const CountedOffsets& offsets, PairCounts& counts) {
  count_pairs_in<vb::Avx512bw>(begin, end, offsets, counts);
}

#elif defined(__aarch64__)

void count_pairs_neon(const char* begin, const char* end, const CountedOffsets& offsets,
                      PairCounts& counts) {
  count_pairs_in<vb::Neon>(begin, end, offsets, counts);
}

#endif

namespace {

// Every path, the plain one first and the fastest last.
constexpr PairCount PATHS[] = {
    {"scalar", count_pairs_scalar, Isa::baseline},
#if defined(__x86_64__) || defined(__i386__)
    {"avx2", count_pairs_avx2, Isa::avx2},
    {"avx512bw", count_pairs_avx512bw, Isa::avx512bw},
#elif defined(__aarch64__)
    {"neon", count_pairs_neon, Isa::neon},
#endif
};

}  // namespace

PairCount select_pair_count() {
  // Initialised once, even when threads race to the first call; later calls copy it.
  static const PairCount chosen = fastest_path(PATHS);
  return chosen;
}

std::vector<PairCount> pair_counts_this_cpu_runs() { return paths_this_cpu_runs(PATHS); }

}  // namespace gffgene
