// SPDX-License-Identifier: MIT
// Which lines match which names: the options compiled once (tags, types,
// the name table) and the rule applied to one line. Pure: no I/O; the
// buffers a line needs are the caller's and are reused.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "columns.h"
#include "extract.h"
#include "name_table.h"

namespace gffgene::extract {

struct Selection {
  std::vector<std::string> attributes;  // the tags compared, duplicates removed
  std::uint64_t attribute_sizes = 0;    // bit n: a tag of n bytes is compared
  bool long_attributes = false;         // a tag of 64 bytes or more is
  // "ID" or "gene_id" is compared: so is a column that is one bare token.
  bool bare_tokens = false;
  bool any_type = false;
  bool default_types = false;      // gene, pseudogene, *_gene
  std::vector<std::string> types;  // else: exactly these
  NameTable names;
  std::size_t name_count = 0;
};

// Empty when the options are usable, else what is wrong with them.
std::string check_options(const ExtractOptions& options);

Selection make_selection(const ExtractOptions& options);

// gene, pseudogene and every type ending in "_gene".
bool is_default_gene_type(std::string_view type);
bool type_selected(const Selection& selection, std::string_view type);

// What one line's test reuses.
struct LineScratch {
  std::string decoded;
  std::string folded;
  std::vector<std::uint32_t> matched;
};

// Fills scratch.matched with the name positions (ascending, each once) that
// a selected attribute's value of the feature line equals (or its column
// when that is one bare token, with bare_tokens), when its type is
// selected; empty otherwise. `columns` are split_columns' of the line.
void match_columns(const Selection& selection,
                   const std::array<std::string_view, FEATURE_COLUMNS>& columns,
                   LineScratch& scratch);

// False only when match_columns finds no name on the line of `columns`:
// the rule's own walk, each value it would look up checked by the names'
// filter (may_be_name), and an escaped one always let through.
bool may_match_columns(const Selection& selection,
                       const std::array<std::string_view, FEATURE_COLUMNS>& columns);

// Notes in `hints` (one per name) what makes the line's values miss the
// names: a name equal to a value of Alias or gene_synonym not compared, to
// a compared value on a line of a type not selected, or to the raw %XX
// form of a compared value. For the lines of a pass that hold a name's
// bytes; it walks every value of the line again.
void note_hints(const Selection& selection,
                const std::array<std::string_view, FEATURE_COLUMNS>& columns, LineScratch& scratch,
                std::vector<NameHint>& hints);

}  // namespace gffgene::extract
