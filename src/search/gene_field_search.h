// SPDX-License-Identifier: MIT
// Finding "\tgene\t" in a block of bytes: the one literal every line the
// rules accept must hold, so a block search can skip every other line. The
// path is picked once per run (select_gene_field_search) and handed to the
// scan; nothing here keeps state.
#pragma once

#include <string_view>
#include <vector>

#include "cpu_features.h"

namespace gffgene {

// The bytes every candidate line holds: a field that is exactly "gene".
inline constexpr std::string_view GENE_FIELD = "\tgene\t";

// Returns the first occurrence of GENE_FIELD in [begin, end), or end.
using GeneFieldSearchFn = const char* (*)(const char* begin, const char* end);

// The paths: the C library's memmem, and a vector filter on two of the
// field's bytes, confirmed with memcmp (SSE2, AVX2 and AVX-512BW on x86,
// NEON on aarch64). Each vector path comes twice: `_far` fetches twice as
// far ahead of its loads, for a caller that does much work at each field
// it finds (the batch cuts and looks up every gene line): the fetches
// already on their way then cover that work, and the loads that follow it
// do not wait on memory.
const char* find_gene_field_memmem(const char* begin, const char* end);
#if defined(__x86_64__) || defined(__i386__)
const char* find_gene_field_sse2(const char* begin, const char* end);
const char* find_gene_field_avx2(const char* begin, const char* end);
const char* find_gene_field_avx512bw(const char* begin, const char* end);
const char* find_gene_field_sse2_far(const char* begin, const char* end);
const char* find_gene_field_avx2_far(const char* begin, const char* end);
const char* find_gene_field_avx512bw_far(const char* begin, const char* end);
#endif
#if defined(__aarch64__)
const char* find_gene_field_neon(const char* begin, const char* end);
const char* find_gene_field_neon_far(const char* begin, const char* end);
#endif

struct GeneFieldSearch {
  const char* name;  // "memmem", "sse2", "avx2", "avx512bw" or "neon"
  GeneFieldSearchFn find;
  GeneFieldSearchFn find_far;  // the same answers, fetching further ahead
  Isa needs;
};

// The fastest search this CPU runs, chosen at the first call; the portable
// one when the build asks for it (GFFGENE_PORTABLE_SEARCH), so that path is
// tested as well.
GeneFieldSearch select_gene_field_search();

// Every path this CPU runs, memmem first and the fastest last: what the
// selection picks from, and what the tests and the fuzzer
// hold against memmem.
std::vector<GeneFieldSearch> gene_field_searches_this_cpu_runs();

}  // namespace gffgene
