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
  // Whole words stored, the tail's too (the string padded to a word, then
  // cut back): the hash that reads them next is forwarded each load from
  // one store, where stores of single bytes would stall it.
  const std::size_t size = value.size();
  out.resize((size + 7) & ~std::size_t{7});
  std::size_t pos = 0;
  for (; pos + 8 <= size; pos += 8) {
    std::uint64_t word;
    std::memcpy(&word, value.data() + pos, 8);
    word = fold_word(word);
    std::memcpy(out.data() + pos, &word, 8);
  }
  if (pos < size) {
    std::uint64_t word = 0;
    for (std::size_t byte = 0; pos + byte < size; ++byte) {
      word |= std::uint64_t{static_cast<unsigned char>(value[pos + byte])} << (8 * byte);
    }
    word = fold_word(word);
    std::memcpy(out.data() + pos, &word, 8);
  }
  out.resize(size);
}

}  // namespace gffgene::index
