// SPDX-License-Identifier: MIT
#include "confirmed_copy.h"

namespace gffgene {

// Tests the copy's first newline alone: "a\nb\n" fails, as that newline ends at 2, not at size 4.
bool copy_is_whole_line(std::string_view copy, std::string_view line, std::string_view lines) {
  const std::size_t newline = copy.find('\n');
  if (newline == std::string_view::npos) {
    return line.data() == lines.data() && line.size() == lines.size();
  }
  return newline + 1 == copy.size();
}

}  // namespace gffgene
