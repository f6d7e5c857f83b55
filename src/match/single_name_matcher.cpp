// SPDX-License-Identifier: MIT
#include "single_name_matcher.h"

#include "gene_line_search.h"

namespace gffgene {

LineMatcher first_line_matcher(const NamePatterns& patterns, GeneFieldSearchFn find_gene_field,
                               std::optional<std::string>& found) {
  return {
      [&patterns, find_gene_field, &found](std::string_view lines) {
        if (const auto line = find_first_gene_line(lines, patterns, find_gene_field)) {
          found.emplace(*line);
          return true;
        }
        return false;
      },
      [&found] { found.reset(); },
  };
}

}  // namespace gffgene
