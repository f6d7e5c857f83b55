// SPDX-License-Identifier: MIT
// The names of a batch lookup: one a line, each byte for byte as gffgene
// takes NAME.
#pragma once

#include <string_view>
#include <vector>

namespace gffgene {

// Splits `bytes` into its names, in order, duplicates kept. A final "\n" or
// "\r\n" ends a line and is not part of its name; an empty line is skipped;
// every other byte (a tab, a "\r" anywhere else, a zero byte) is the name's
// own. The views point into `bytes`.
std::vector<std::string_view> parse_name_list(std::string_view bytes);

}  // namespace gffgene
