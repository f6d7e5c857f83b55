// SPDX-License-Identifier: MIT
// Finding the first line of a region that names the gene. The per-line rules
// decide; the block search only skips lines that cannot hold "\tgene\t".
#pragma once

#include <optional>
#include <string_view>

#include "gene_field_search.h"
#include "name_match.h"

namespace gffgene {

// True when the text of `raw_line` (one line as read) passes
// is_gene_feature_line and line_names_gene: the test every search here
// applies, and the one a matcher runs again on the copy it keeps.
bool is_line_of_gene(std::string_view raw_line, const NamePatterns& patterns);

// `lines` starts at a line's start and holds whole lines; only its last may
// lack a newline. Returns the first of them whose bytes hold GENE_FIELD, as
// read (its text, up to a zero byte, may not), or nullopt: the only lines
// any rule can accept, found without looking at the others.
std::optional<std::string_view> next_gene_field_line(std::string_view lines,
                                                     GeneFieldSearchFn find_gene_field);

// `region` holds whole lines; only its last may lack a newline. Returns the
// first line whose text passes is_gene_feature_line and line_names_gene, as
// read (newline and any bytes after a zero byte included), or nullopt.
// Adds the number of lines it gave to the rules to `*lines_looked_at`, when
// given.
std::optional<std::string_view> find_first_gene_line(std::string_view region,
                                                     const NamePatterns& patterns,
                                                     GeneFieldSearchFn find_gene_field,
                                                     std::size_t* lines_looked_at = nullptr);

// The same answer, line by line with no block search: the reference that
// the block search is tested against.
std::optional<std::string_view> find_first_gene_line_per_line(std::string_view region,
                                                              const NamePatterns& patterns);

}  // namespace gffgene
