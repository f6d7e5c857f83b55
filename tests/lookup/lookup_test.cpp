// SPDX-License-Identifier: MIT
#include "lookup.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "gene_field_search.h"

namespace gffgene {
namespace {

// The batch cuts and looks up every gene line between its searches: it
// searches with the paths that fetch further ahead, on every CPU.
TEST(Lookup, TheBatchSearchesWithTheFarFetchingPath) {
  const std::vector<std::string_view> names = {"A", "B"};
  const NameListSearch search = start_names_search(names);
  const GeneFieldSearch selected = select_gene_field_search();
  EXPECT_EQ(search.find_gene_field, selected.find_far) << selected.name;
#if !defined(GFFGENE_PORTABLE_SEARCH)
  if (selected.find != find_gene_field_memmem) {
    EXPECT_NE(search.find_gene_field, selected.find) << selected.name;
  }
#endif
}

}  // namespace
}  // namespace gffgene
