// SPDX-License-Identifier: MIT
#include "single_name_matcher.h"

#include "confirmed_copy.h"
#include "gene_line_search.h"

namespace gffgene {

LineMatcher first_line_matcher(const NamePatterns& patterns, GeneFieldSearchFn find_gene_field,
                               std::optional<std::string>& found) {
  return {
      [&patterns, find_gene_field, &found](std::string_view lines) {
        const char* const end = lines.data() + lines.size();
        std::string_view rest = lines;
        while (const auto line = find_first_gene_line(rest, patterns, find_gene_field)) {
          std::string& copy = found.emplace(line->size(), '\0');
          if (copy_and_confirm(*line, lines, copy.data(), [&patterns](std::string_view bytes) {
                return is_line_of_gene(bytes, patterns);
              })) {
            return true;
          }
          // The bytes changed under the search (a block scanned in place):
          // that line did not match after all.
          found.reset();
          const char* const after = line->data() + line->size();
          rest = {after, static_cast<std::size_t>(end - after)};
        }
        return false;
      },
      [&found] { found.reset(); },
  };
}

}  // namespace gffgene
