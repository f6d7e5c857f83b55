// SPDX-License-Identifier: MIT
// Keeping a line that a matcher found: the copy, not the bytes handed in,
// is what the rules must accept. Blocks scanned in place are the page
// cache's own bytes, which another process can change between the search
// and the copy; so a matcher copies a line the rules took and runs the
// rules again on its copy.
#pragma once

#include <cstring>
#include <string_view>

namespace gffgene {

// True when `copy`, a copy of `line` (one line of the block `lines` as a
// matcher found it), is still one whole line: its only newline is its last
// byte, or it has none and the line was the block's all (only the input's
// last line lacks a newline, and it comes alone).
bool copy_is_whole_line(std::string_view copy, std::string_view line, std::string_view lines);

// Copies `line` (one line of `lines`) to `destination`, which has room for
// line.size() bytes, and returns true when the copy is still a whole line
// that `accepts` (the matcher's rules, given the copy) takes. On false the
// matcher goes on after `line` as if it had not matched; the bytes at
// `destination` are then not a line to keep.
template <typename Accepts>
bool copy_and_confirm(std::string_view line, std::string_view lines, char* destination,
                      const Accepts& accepts) {
  if (!line.empty()) std::memcpy(destination, line.data(), line.size());
  const std::string_view copy(destination, line.size());
  return copy_is_whole_line(copy, line, lines) && accepts(copy);
}

}  // namespace gffgene
