// SPDX-License-Identifier: MIT
#include "line_keys.h"

#include "extract.h"

namespace gffgene::index {

bool is_indexed_tag(std::string_view tag) {
  for (const std::string_view held : extract::DEFAULT_ATTRIBUTES) {
    if (tag == held) return true;
  }
  for (const std::string_view held : extract::SYNONYM_ATTRIBUTES) {
    if (tag == held) return true;
  }
  return false;
}

// Sizes `out` once and overwrites every byte, so a scratch string can be reused from value to
// value. `value` must not view `out`, because the resize may move its bytes.
void fold_into(std::string_view value, std::string& out) {
  out.resize(value.size());
  for (std::size_t pos = 0; pos < value.size(); ++pos) out[pos] = extract::fold_case(value[pos]);
}

}  // namespace gffgene::index
