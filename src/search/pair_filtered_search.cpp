// SPDX-License-Identifier: MIT
#include "pair_filtered_search.h"

#include <cstdint>
#include <cstring>

#include "kernel_paths.h"
#include "vector_block.h"

namespace gffgene {

namespace {

namespace vb = vector_block;

// As in the gene field search: a few KiB ahead keeps mapped input coming.
constexpr std::size_t PREFETCH_DISTANCE = 4096;

// Reads the needle's full length from `p`, so the caller must first make sure that many bytes
// remain.
bool needle_at(const char* p, const PairedNeedle& needle) {
  return std::memcmp(p, needle.bytes.data(), needle.bytes.size()) == 0;
}

// The search, written once for every vector path.
template <typename Ops>
GFFGENE_KERNEL_INLINE inline const char* find_paired_in(const char* begin, const char* end,
                                                        const PairedNeedle& needle,
                                                        std::size_t& candidates) {
  // A step reads 64 bytes at each offset of the pair, and a confirmed
  // start needs the whole needle before `end`.
  const std::size_t length = needle.bytes.size();
  // The last start of a step is 63 bytes in, and its needle runs `length` bytes from there. A
  // 5-byte needle thus needs 63 + 5 = 68 bytes.
  const std::size_t window = vb::BLOCK + length - 1;
  if (static_cast<std::size_t>(end - begin) < window) {
    // The scalar search adds its own candidates to the count, so `seen` plays no part on this way
    // out.
    return find_paired_scalar(begin, end, needle, candidates);
  }
  const std::size_t offset_a = needle.offset_a;
  const std::size_t offset_b = needle.offset_b;
  // Both offsets must lie inside the needle; that also keeps the filter's two loads within the
  // window.
  const char byte_a = needle.bytes[offset_a];
  const char byte_b = needle.bytes[offset_b];
  const char* const bytes = needle.bytes.data();
  std::size_t seen = 0;
  const char* const found =
      vb::find_in_blocks<Ops, PREFETCH_DISTANCE>(
          begin, end, window,
          [=](const char* p, std::uint64_t& mask) GFFGENE_KERNEL_INLINE {
            // A start passes when both chosen bytes agree, whatever lies between. With "ID=x" and
            // offsets 0 and 3, "IDzx" passes too, and the full compare below turns it away.
            return vb::any_hits<Ops>(
                Ops::both(Ops::eq(Ops::load(p + offset_a), Ops::splat(byte_a)),
                          Ops::eq(Ops::load(p + offset_b), Ops::splat(byte_b))),
                mask);
          },
          [&](const char* start) GFFGENE_KERNEL_INLINE {
            // Counted before the compare, so `seen` covers rejected starts as well as the match.
            ++seen;
            return static_cast<unsigned>(Ops::same(start, bytes, length));
          })
          .at;
  // Added to the caller's total, not stored over it: one counter can run across many calls, and
  // the caller must set it to a value first.
  candidates += seen;
  return found;
}

}  // namespace

const char* find_paired_scalar(const char* begin, const char* end, const PairedNeedle& needle,
                               std::size_t& candidates) {
  const std::size_t length = needle.bytes.size();
  // Without this test `end - length` below would point before `begin`. It also makes an empty
  // range return `end`.
  if (static_cast<std::size_t>(end - begin) < length) return end;
  const char byte_a = needle.bytes[needle.offset_a];
  const char byte_b = needle.bytes[needle.offset_b];
  // The bound is inclusive, so a needle that ends exactly at `end` is found: with 10 bytes and a
  // length of 4, the last start tried is 6.
  for (const char* p = begin; p <= end - length; ++p) {
    if (p[needle.offset_a] == byte_a && p[needle.offset_b] == byte_b) {
      ++candidates;
      if (needle_at(p, needle)) return p;
    }
  }
  return end;
}

#if defined(__x86_64__) || defined(__i386__)

// The table has no path between this one and the scalar, so an x86 CPU without AVX2 searches byte
// by byte.
__attribute__((target("avx2"), flatten)) const char* find_paired_avx2(const char* begin,
                                                                      const char* end,
                                                                      const PairedNeedle& needle,
                                                                      std::size_t& candidates) {
  return find_paired_in<vb::Avx2>(begin, end, needle, candidates);
}

__attribute__((target("avx512f,avx512bw"), flatten)) const char* find_paired_avx512bw(
    const char* begin, const char* end, const PairedNeedle& needle, std::size_t& candidates) {
  return find_paired_in<vb::Avx512bw>(begin, end, needle, candidates);
}

#elif defined(__aarch64__)

const char* find_paired_neon(const char* begin, const char* end, const PairedNeedle& needle,
                             std::size_t& candidates) {
  return find_paired_in<vb::Neon>(begin, end, needle, candidates);
}

#endif

namespace {

// Every path, the plain one first and the fastest last.
constexpr PairFilteredSearch PATHS[] = {
    {"scalar", find_paired_scalar, Isa::baseline},
#if defined(__x86_64__) || defined(__i386__)
    {"avx2", find_paired_avx2, Isa::avx2},
    {"avx512bw", find_paired_avx512bw, Isa::avx512bw},
#elif defined(__aarch64__)
    {"neon", find_paired_neon, Isa::neon},
#endif
};

}  // namespace

PairFilteredSearch select_pair_filtered_search() {
  // The choice is made at the first call and kept for the run, so every caller gets the same path.
  static const PairFilteredSearch chosen = fastest_path(PATHS);
  return chosen;
}

std::vector<PairFilteredSearch> pair_filtered_searches_this_cpu_runs() {
  // Builds a fresh list in table order, with the scalar path at the front to compare the others
  // against.
  return paths_this_cpu_runs(PATHS);
}

}  // namespace gffgene
