// SPDX-License-Identifier: MIT
// The per-line rules: is a line a gene feature line, and does it name the
// gene. Pure functions over a line's text; no I/O, no state, no allocation.
#pragma once

#include <string>
#include <string_view>

#include "gene_field_search.h"
#include "substring_search.h"

namespace gffgene {

// The four search texts built once from NAME. They are strings, not fixed
// buffers, so that a NAME of any length is looked up like any other.
struct NamePatterns {
  std::string attribute_pattern;         // "gene=" NAME ";"
  std::string inner_element_pattern;     // "," NAME ","
  std::string first_element_pattern;     // "=" NAME ","
  std::string trailing_element_pattern;  // "," NAME
  // The substring search the rules run, picked once per run with the
  // patterns; every path gives the same answers.
  SubstringSearchFn contains = contains_bytes_memmem;
};

// A line's text as every rule and the output see it: the bytes up to its
// first zero byte, or all of them when it has none.
std::string_view line_text(std::string_view raw_line);

// True when the line's text holds "\tgene\t" anywhere.
bool is_gene_feature_line(std::string_view line);

// The patterns for NAME, with the fastest substring search this CPU runs.
NamePatterns build_name_patterns(std::string_view name);

// True when the line's text (newline included, if it has one) names the gene
// by one of the four rules. Only meaningful for gene feature lines.
bool line_names_gene(std::string_view line, const NamePatterns& patterns);

}  // namespace gffgene
