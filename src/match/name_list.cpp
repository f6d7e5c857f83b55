// SPDX-License-Identifier: MIT
#include "name_list.h"

#include <algorithm>

namespace gffgene {

std::vector<std::string_view> parse_name_list(std::string_view bytes) {
  std::vector<std::string_view> names;
  // One name a line at most: a long list then never grows into fresh pages.
  names.reserve(static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1);
  while (!bytes.empty()) {
    const std::size_t newline = bytes.find('\n');
    std::string_view name = bytes.substr(0, newline);
    if (newline == std::string_view::npos) {
      bytes = {};
    } else {
      bytes.remove_prefix(newline + 1);
      if (name.ends_with('\r')) {
        name.remove_suffix(1);
      }
    }
    if (!name.empty()) {
      names.push_back(name);
    }
  }
  return names;
}

}  // namespace gffgene
