// SPDX-License-Identifier: MIT
#include "not_found_note.h"

#include <cstdio>
#include <unordered_set>

namespace gffgene {

// Builds the one-line note on names that matched nothing. not_found_note drops repeats and found
// names, then passes the few it spells out through shown_name, whose escapes keep a name from
// breaking the line. Bytes from 0x80 up stay as they are, so UTF-8 remains readable; the unsigned
// cast keeps them from comparing below 0x20.
std::string shown_name(std::string_view name) {
  std::string shown;
  for (const char byte : name) {
    const auto code = static_cast<unsigned char>(byte);
    if (byte == '\\') {
      shown += "\\\\";
    } else if (byte == '\t') {
      shown += "\\t";
    } else if (byte == '\n') {
      shown += "\\n";
    } else if (byte == '\r') {
      shown += "\\r";
    } else if (code < 0x20 || code == 0x7f) {
      // Room for the backslash, the x, two digits and the closing null.
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", code);
      shown += escape;
    } else {
      shown += byte;
    }
  }
  return shown;
}

std::string not_found_note(const std::vector<std::string>& names, const std::vector<bool>& found,
                           std::span<const std::string> hints) {
  // Each distinct name once; a name that repeats matched alike each time.
  std::unordered_set<std::string_view> distinct;
  distinct.reserve(names.size());
  std::vector<std::string_view> shown;
  std::size_t missing = 0;
  for (std::size_t index = 0; index < names.size(); ++index) {
    // Names A, A, B with only B found give "1 of 2 names". An index past the end of `found` counts
    // as missing.
    if (!distinct.insert(names[index]).second) continue;
    if (index < found.size() && found[index]) continue;
    if (++missing <= NAMES_SHOWN) shown.push_back(names[index]);
  }
  std::string note = "not found (" + std::to_string(missing) + " of " +
                     std::to_string(distinct.size()) +
                     (distinct.size() == 1 ? " name): " : " names): ");
  for (std::size_t index = 0; index < shown.size(); ++index) {
    if (index > 0) note += ", ";
    note += shown_name(shown[index]);
  }
  if (missing > NAMES_SHOWN) note += ", ...";
  for (const std::string& hint : hints) note += "; " + hint;
  return note;
}

}  // namespace gffgene
