// Finding "\tgene\t" in a block of bytes: the one literal every line the
// rules accept must hold, so a block search can skip every other line.
#pragma once

namespace gffgene {

// Returns the first occurrence of GENE_FEATURE_TAG in [begin, end), or end.
using TagSearchFn = const char* (*)(const char* begin, const char* end);

const char* find_gene_tag_memmem(const char* begin, const char* end);
const char* find_gene_tag_sse2(const char* begin, const char* end);
const char* find_gene_tag_avx2(const char* begin, const char* end);

struct TagSearch {
  const char* name;  // "memmem", "sse2" or "avx2"
  TagSearchFn find;
};

// The fastest search this CPU runs; the portable one when the build asks
// for it (GFFGENE_PORTABLE_SEARCH), so that path is tested as well.
TagSearch select_tag_search();

}  // namespace gffgene
