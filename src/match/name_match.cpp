// SPDX-License-Identifier: MIT
#include "name_match.h"

#include "gene_field_search.h"

namespace gffgene {

std::string_view line_text(std::string_view raw_line) {
  return raw_line.substr(0, raw_line.find('\0'));
}

// No patterns reach this test, so it picks the gene field search once, at
// its first call, rather than asking the C library for the CPU's features
// at each line (2 ns a call).
bool is_gene_feature_line(std::string_view line) {
  static const GeneFieldSearchFn find = select_gene_field_search().find;
  const char* end = line.data() + line.size();
  return find(line.data(), end) != end;
}

NamePatterns build_name_patterns(std::string_view name) {
  NamePatterns patterns;
  patterns.contains = select_substring_search().contains;
  patterns.attribute_pattern.append("gene=").append(name).append(";");
  patterns.inner_element_pattern.append(",").append(name).append(",");
  patterns.first_element_pattern.append("=").append(name).append(",");
  patterns.trailing_element_pattern.append(",").append(name);
  return patterns;
}

namespace {

// A final "\n" or "\r\n" is the line's end, not part of its last element, so
// a list that ends the line is found with Unix and DOS line ends alike, and
// on a last line that has no newline at all.
std::string_view without_line_end(std::string_view line) {
  if (line.ends_with("\r\n")) {
    line.remove_suffix(2);
  } else if (line.ends_with('\n')) {
    line.remove_suffix(1);
  }
  return line;
}

}  // namespace

bool line_names_gene(std::string_view line, const NamePatterns& patterns) {
  const SubstringSearchFn contains = patterns.contains;
  return contains(line, patterns.attribute_pattern) ||
         contains(line, patterns.inner_element_pattern) ||
         contains(line, patterns.first_element_pattern) ||
         without_line_end(line).ends_with(patterns.trailing_element_pattern);
}

}  // namespace gffgene
