// Finding "\tgene\t" in a block of bytes: the one literal every line the
// rules accept must hold, so a block search can skip every other line.
#pragma once

namespace gffgene {

// Returns the first occurrence of GENE_FIELD in [begin, end), or end.
using GeneFieldSearchFn = const char* (*)(const char* begin, const char* end);

const char* find_gene_field_memmem(const char* begin, const char* end);
const char* find_gene_field_sse2(const char* begin, const char* end);
const char* find_gene_field_avx2(const char* begin, const char* end);

struct GeneFieldSearch {
  const char* name;  // "memmem", "sse2" or "avx2"
  GeneFieldSearchFn find;
};

// The fastest search this CPU runs; the portable one when the build asks
// for it (GFFGENE_PORTABLE_SEARCH), so that path is tested as well.
GeneFieldSearch select_gene_field_search();

}  // namespace gffgene
