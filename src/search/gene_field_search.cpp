// SPDX-License-Identifier: MIT
#include "gene_field_search.h"

#include <cstring>
#include <string_view>

#include "kernel_paths.h"
#include "vector_block.h"

namespace gffgene {

namespace {

namespace vb = vector_block;

// The filter compares two bytes of the field at once: the 'g' at offset 1 and
// the closing tab at offset 5. In GFF3 that pair lets through the gene lines
// and little else, where the first and last bytes (two tabs five apart) also
// pass every exon line.
constexpr int FILTER_OFFSET_A = 1;
constexpr int FILTER_OFFSET_B = 5;
constexpr char FILTER_BYTE_A = 'g';
constexpr char FILTER_BYTE_B = '\t';
constexpr int FIELD_LENGTH = static_cast<int>(GENE_FIELD.size());
constexpr std::size_t WINDOW = vb::BLOCK + FILTER_OFFSET_B;  // the bytes a step reads

// Prefetching a few KiB ahead keeps the loads fed on mapped input: the
// scan is otherwise bound by the latency of the next page. The far paths'
// distance covers the batch's work at a gene line as well (8 KiB measured
// best here against 4, 16 and 32).
constexpr std::size_t PREFETCH_DISTANCE = 4096;
constexpr std::size_t FAR_PREFETCH_DISTANCE = 8192;

// Six bytes of a constant: the compiler compares them in two loads, no call.
bool field_at(const char* candidate) {
  return std::memcmp(candidate, GENE_FIELD.data(), FIELD_LENGTH) == 0;
}

// The search, written once for every vector path and distance.
template <typename Ops, std::size_t DISTANCE = PREFETCH_DISTANCE>
GFFGENE_KERNEL_INLINE inline const char* find_gene_field_in(const char* begin, const char* end) {
  if (static_cast<std::size_t>(end - begin) < WINDOW) {
    // Shorter than a step: a plain search is cheaper than memmem's set-up.
    const std::string_view bytes(begin, static_cast<std::size_t>(end - begin));
    const std::size_t at = bytes.find(GENE_FIELD);
    return at != std::string_view::npos ? begin + at : end;
  }
  return vb::find_in_blocks<Ops, DISTANCE>(
             begin, end, WINDOW,
             [=](const char* p, std::uint64_t& mask) GFFGENE_KERNEL_INLINE {
               return vb::any_hits<Ops>(
                   Ops::both(Ops::eq(Ops::load(p + FILTER_OFFSET_A), Ops::splat(FILTER_BYTE_A)),
                             Ops::eq(Ops::load(p + FILTER_OFFSET_B), Ops::splat(FILTER_BYTE_B))),
                   mask);
             },
             [](const char* start)
                 GFFGENE_KERNEL_INLINE { return static_cast<unsigned>(field_at(start)); })
      .at;
}

}  // namespace

const char* find_gene_field_memmem(const char* begin, const char* end) {
  if (end - begin < FIELD_LENGTH) {
    return end;  // also keeps a null `begin` of an empty range from memmem
  }
  const void* hit =
      memmem(begin, static_cast<std::size_t>(end - begin), GENE_FIELD.data(), GENE_FIELD.size());
  return hit != nullptr ? static_cast<const char*>(hit) : end;
}

#if defined(__x86_64__) || defined(__i386__)

__attribute__((target("sse2"), flatten)) const char* find_gene_field_sse2(const char* begin,
                                                                          const char* end) {
  return find_gene_field_in<vb::Sse2>(begin, end);
}

__attribute__((target("avx2"), flatten)) const char* find_gene_field_avx2(const char* begin,
                                                                          const char* end) {
  return find_gene_field_in<vb::Avx2>(begin, end);
}

__attribute__((target("avx512f,avx512bw"), flatten)) const char* find_gene_field_avx512bw(
    const char* begin, const char* end) {
  return find_gene_field_in<vb::Avx512bw>(begin, end);
}

__attribute__((target("sse2"), flatten)) const char* find_gene_field_sse2_far(const char* begin,
                                                                              const char* end) {
  return find_gene_field_in<vb::Sse2, FAR_PREFETCH_DISTANCE>(begin, end);
}

__attribute__((target("avx2"), flatten)) const char* find_gene_field_avx2_far(const char* begin,
                                                                              const char* end) {
  return find_gene_field_in<vb::Avx2, FAR_PREFETCH_DISTANCE>(begin, end);
}

__attribute__((target("avx512f,avx512bw"), flatten)) const char* find_gene_field_avx512bw_far(
    const char* begin, const char* end) {
  return find_gene_field_in<vb::Avx512bw, FAR_PREFETCH_DISTANCE>(begin, end);
}

#elif defined(__aarch64__)

const char* find_gene_field_neon(const char* begin, const char* end) {
  return find_gene_field_in<vb::Neon>(begin, end);
}

const char* find_gene_field_neon_far(const char* begin, const char* end) {
  return find_gene_field_in<vb::Neon, FAR_PREFETCH_DISTANCE>(begin, end);
}

#endif

namespace {

// Every path, the plain one first and the fastest last.
constexpr GeneFieldSearch PATHS[] = {
    {"memmem", find_gene_field_memmem, find_gene_field_memmem, Isa::baseline},
#if defined(__x86_64__) || defined(__i386__)
    {"sse2", find_gene_field_sse2, find_gene_field_sse2_far, Isa::sse2},
    {"avx2", find_gene_field_avx2, find_gene_field_avx2_far, Isa::avx2},
    {"avx512bw", find_gene_field_avx512bw, find_gene_field_avx512bw_far, Isa::avx512bw},
#elif defined(__aarch64__)
    {"neon", find_gene_field_neon, find_gene_field_neon_far, Isa::neon},
#endif
};

}  // namespace

GeneFieldSearch select_gene_field_search() {
  static const GeneFieldSearch chosen = fastest_path(PATHS);
  return chosen;
}

std::vector<GeneFieldSearch> gene_field_searches_this_cpu_runs() {
  return paths_this_cpu_runs(PATHS);
}

}  // namespace gffgene
