// SPDX-License-Identifier: MIT
#include "gene_line_search.h"

#include <cstring>

namespace gffgene {

namespace {

// Finds a region's first line that passes the gene rules, in two ways that share is_line_of_gene
// as the judge. The block way lets find_gene_field jump to a hit, widens the hit to its whole
// line, tests that and goes on behind it; the other way tests line after line. Both return views
// into the caller's region, so its bytes must outlive the result.
std::string_view bytes_between(const char* begin, const char* end) {
  return {begin, static_cast<std::size_t>(end - begin)};
}

// The end of the line that holds `from`: one past its newline, or `end`.
const char* line_end_after(const char* from, const char* end) {
  const void* newline = std::memchr(from, '\n', static_cast<std::size_t>(end - from));
  return newline != nullptr ? static_cast<const char*>(newline) + 1 : end;
}

}  // namespace

bool is_line_of_gene(std::string_view raw_line, const NamePatterns& patterns) {
  const std::string_view text = line_text(raw_line);
  return is_gene_feature_line(text) && line_names_gene(text, patterns);
}

std::optional<std::string_view> next_gene_field_line(std::string_view lines,
                                                     GeneFieldSearchFn find_gene_field) {
  const char* const end = lines.data() + lines.size();
  const char* const hit = find_gene_field(lines.data(), end);
  if (hit == end) {
    return std::nullopt;
  }
  const char* line_start = lines.data();
  // Without a newline before the hit, the hit lies in the block's first line. In "a\nb\tgene\t\n"
  // a hit at 3 finds the newline at 1, so its line starts at 2.
  if (const void* newline_before =
          memrchr(line_start, '\n', static_cast<std::size_t>(hit - line_start))) {
    line_start = static_cast<const char*>(newline_before) + 1;
  }
  return bytes_between(line_start, line_end_after(hit, end));
}

std::optional<std::string_view> find_first_gene_line(std::string_view region,
                                                     const NamePatterns& patterns,
                                                     GeneFieldSearchFn find_gene_field,
                                                     std::size_t* lines_looked_at) {
  const char* const end = region.data() + region.size();
  while (const auto candidate = next_gene_field_line(region, find_gene_field)) {
    if (lines_looked_at != nullptr) ++*lines_looked_at;
    if (is_line_of_gene(*candidate, patterns)) {
      return candidate;
    }
    // Going on behind the whole line keeps `region` at a line start, as next_gene_field_line
    // needs, and a line holding the field twice is tested once.
    region = bytes_between(candidate->data() + candidate->size(), end);
  }
  return std::nullopt;
}

std::optional<std::string_view> find_first_gene_line_per_line(std::string_view region,
                                                              const NamePatterns& patterns) {
  const char* const end = region.data() + region.size();
  for (const char* line_start = region.data(); line_start < end;) {
    const char* line_end = line_end_after(line_start, end);
    const std::string_view raw_line = bytes_between(line_start, line_end);
    if (is_line_of_gene(raw_line, patterns)) {
      return raw_line;
    }
    line_start = line_end;
  }
  return std::nullopt;
}

}  // namespace gffgene
