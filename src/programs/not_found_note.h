// SPDX-License-Identifier: MIT
// What gffgene-extract says on standard error when some name matched
// nothing (status 1): which names, how many, and a hint for each cause
// that could be seen, all on one line:
//
//   gffgene-extract: FILE: not found (2 of 5 names): A, B; HINT; HINT
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gffgene {

// At most this many names are spelled out; the count covers the rest.
inline constexpr std::size_t NAMES_SHOWN = 5;

// The line, without the program's name and "FILE: " before it and the
// newline after it.
// Names that repeat count once; bytes a terminal would not show as they
// are (a tab, a newline, other control bytes, a backslash) are written as
// C escapes. `hints` are appended in order, each after "; ".
std::string not_found_note(const std::vector<std::string>& names, const std::vector<bool>& found,
                           std::span<const std::string> hints);

// A name as the note writes it.
std::string shown_name(std::string_view name);

}  // namespace gffgene
