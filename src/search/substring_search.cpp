// SPDX-License-Identifier: MIT
#include "substring_search.h"

#include <cstdint>
#include <cstring>

#include "kernel_paths.h"
#include "vector_block.h"

namespace gffgene {

namespace {

namespace vb = vector_block;

// Each filter hit costs a compare of up to the needle's length, so the
// vector paths are linear in the haystack only for bounded needles; longer
// ones go to memmem, whose two-way search is linear for any needle.
constexpr std::size_t MAX_FILTERED_NEEDLE = 64;

// The search, written once for every vector path: a filter on the
// needle's first and last bytes, the bytes between confirmed.
template <typename Ops>
GFFGENE_KERNEL_INLINE inline bool contains_bytes_in(std::string_view haystack,
                                                    std::string_view needle) {
  const std::size_t length = needle.size();
  if (length < 2 || length > MAX_FILTERED_NEEDLE) {
    return contains_bytes_memmem(haystack, needle);
  }
  const std::size_t window = vb::BLOCK + length - 1;  // the bytes one step reads
  if (haystack.size() < window) {
    return haystack.find(needle) != std::string_view::npos;
  }
  const char first = needle.front();
  const char last = needle.back();
  const char* const middle = needle.data() + 1;
  const char* const end = haystack.data() + haystack.size();
  return vb::find_in_blocks<Ops, 0>(
             haystack.data(), end, window,
             [=](const char* p, std::uint64_t& mask) GFFGENE_KERNEL_INLINE {
               return vb::any_hits<Ops>(
                   Ops::both(Ops::eq(Ops::load(p), Ops::splat(first)),
                             Ops::eq(Ops::load(p + length - 1), Ops::splat(last))),
                   mask);
             },
             [&](const char* start) GFFGENE_KERNEL_INLINE {
               return static_cast<unsigned>(Ops::same(start + 1, middle, length - 2));
             })
             .at != end;
}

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
  return contains_bytes_in<vb::Avx2>(haystack, needle);
}

__attribute__((target("avx512f,avx512bw"), flatten)) bool contains_bytes_avx512bw(
    std::string_view haystack, std::string_view needle) {
  return contains_bytes_in<vb::Avx512bw>(haystack, needle);
}

#elif defined(__aarch64__)

bool contains_bytes_neon(std::string_view haystack, std::string_view needle) {
  return contains_bytes_in<vb::Neon>(haystack, needle);
}

#endif

namespace {

// Every path, the plain one first and the fastest last.
constexpr SubstringSearch PATHS[] = {
    {"memmem", contains_bytes_memmem, Isa::baseline},
#if defined(__x86_64__) || defined(__i386__)
    {"avx2", contains_bytes_avx2, Isa::avx2},
    {"avx512bw", contains_bytes_avx512bw, Isa::avx512bw},
#elif defined(__aarch64__)
    {"neon", contains_bytes_neon, Isa::neon},
#endif
};

}  // namespace

SubstringSearch select_substring_search() {
  static const SubstringSearch chosen = fastest_path(PATHS);
  return chosen;
}

std::vector<SubstringSearch> substring_searches_this_cpu_runs() {
  return paths_this_cpu_runs(PATHS);
}

}  // namespace gffgene
