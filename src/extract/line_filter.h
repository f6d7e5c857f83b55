// SPDX-License-Identifier: MIT
// The check that passes most lines of a long list of names by where the
// block search meets them, uncopied: false only when the rule would find
// no name on the line. It only reads the line's bytes.
#pragma once

#include <cstddef>
#include <string_view>

#include "line_selection.h"

namespace gffgene::extract {

// False only when match_columns finds no name on `line` (a line with its
// newline, as the search meets it in a block). A GFF3 column without
// escapes is walked by its delimiters alone, every stretch after an '=' or
// a ',' checked by the names' filter (`quick_walks` counts those lines);
// any other goes through the rule's own walk (may_match_columns).
bool may_match_line(const Selection& selection, std::string_view line, std::size_t& quick_walks);

}  // namespace gffgene::extract
