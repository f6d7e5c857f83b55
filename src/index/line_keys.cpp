// SPDX-License-Identifier: MIT
#include "line_keys.h"

#include <cstring>

#include "extract.h"

namespace gffgene::index {

namespace {

constexpr std::uint64_t every_byte(unsigned char byte) { return 0x0101010101010101ull * byte; }

// fold_case on each byte of a word at once: a byte 'A'-'Z' (its high bit
// clear) gains 0x20. The sums stay below 0x100 a byte, so none carries.
std::uint64_t fold_word(std::uint64_t word) {
  const std::uint64_t low = word & every_byte(0x7f);
  const std::uint64_t from_a = low + every_byte(0x80 - 'A');
  const std::uint64_t past_z = low + every_byte(0x80 - 'Z' - 1);
  const std::uint64_t upper = from_a & ~past_z & ~word & every_byte(0x80);
  return word | upper >> 2;
}

}  // namespace

void fold_into(std::string_view value, std::string& out) {
  out.resize(value.size());
  std::size_t pos = 0;
  for (; pos + 8 <= value.size(); pos += 8) {
    std::uint64_t word;
    std::memcpy(&word, value.data() + pos, 8);
    word = fold_word(word);
    std::memcpy(out.data() + pos, &word, 8);
  }
  for (; pos < value.size(); ++pos) out[pos] = extract::fold_case(value[pos]);
}

}  // namespace gffgene::index
