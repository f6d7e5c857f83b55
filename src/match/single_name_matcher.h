// SPDX-License-Identifier: MIT
// The matcher of one name: the first line of the gene, copied out.
#pragma once

#include <optional>
#include <string>

#include "gene_field_search.h"
#include "line_matcher.h"
#include "name_match.h"

namespace gffgene {

// Finds the first line that passes the rules for `patterns` and keeps it,
// as read (newline and any bytes after a zero byte included), in `found`.
// Only a copy that itself passes the rules is kept (the bytes of a block
// scanned in place may change as they are read). It wants no more input
// once it has it. `patterns` and `found` must outlive the matcher.
LineMatcher first_line_matcher(const NamePatterns& patterns, GeneFieldSearchFn find_gene_field,
                               std::optional<std::string>& found);

}  // namespace gffgene
