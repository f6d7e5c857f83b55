// SPDX-License-Identifier: MIT
#include "line_keys.h"

#include "extract.h"

namespace gffgene::index {

void fold_into(std::string_view value, std::string& out) {
  out.resize(value.size());
  for (std::size_t pos = 0; pos < value.size(); ++pos) out[pos] = extract::fold_case(value[pos]);
}

}  // namespace gffgene::index
