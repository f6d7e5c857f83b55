// SPDX-License-Identifier: MIT
// The names asked for, as a hash table from a value's bytes to the names
// it equals: one lookup per value, whatever the number of names. The hash
// is keyed per run, so that no list of names and no file can be made whose
// values pile up in one run of slots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "name_hash.h"
#include "word_loads.h"

namespace gffgene::extract {

struct NameTable {
  struct Entry {
    std::string bytes;                     // the name, case-folded when folding
    std::vector<std::uint32_t> positions;  // every index of the name in the list, ascending
  };
  // Open addressing with linear probing, at most half full. A slot is 8
  // bytes and the keys' bytes lie side by side, so that a miss, the common
  // case, reads one cache line and a hit one more.
  struct Slot {
    std::uint32_t tag = 0;    // the hash's high half
    std::uint32_t entry = 0;  // index into entries plus one; 0 when empty
  };
  std::vector<Slot> slots;
  std::vector<Entry> entries;
  std::string key_bytes;                   // every entry's bytes, in entry order
  std::vector<std::uint32_t> key_offsets;  // entry i: [key_offsets[i], key_offsets[i + 1])
  std::size_t shortest = SIZE_MAX;         // shorter or longer values are never looked up
  std::size_t longest = 0;
  bool fold = false;
  NameHashKeys keys{};
  // A bitmap of two bits a name, from a cheap fingerprint of its bytes
  // taken without case: a value whose bits are not both set is no name,
  // told from a few bytes in the first-level cache rather than from the
  // keyed hash and a slot, and kept apart from a line's bytes that are only
  // looked at (may_be_name).
  std::vector<std::uint64_t> filter;
  unsigned filter_shift = 64;  // a fingerprint's top bits index the bitmap
};

// The table of `names` (folded when `fold`), hashed under `keys`.
NameTable make_name_table(const std::vector<std::string>& names, bool fold,
                          const NameHashKeys& keys);

namespace name_filter {

constexpr std::uint64_t CASE_BITS = 0x2020202020202020U;

// The bytes' first and last words and their size, under the run's keys,
// with every byte's case bit set (so that a value and a name that differ
// only in case agree, for the folding table; the others just collide a
// little more). Two multiplies, no loop: a line's values are looked at
// here one after the other.
inline std::uint64_t fingerprint(std::string_view bytes, const NameHashKeys& keys) {
  const std::size_t size = bytes.size();
  std::uint64_t a;
  std::uint64_t b;
  load_ends(bytes.data(), size, a, b);
  const std::uint64_t h = ((a | CASE_BITS) ^ keys.a) * (keys.seed | 1);
  return (h ^ (h >> 29) ^ (b | CASE_BITS) ^ keys.b ^ size) * 0x9e3779b97f4a7c15U;
}

// The two bits of a fingerprint: its top bits, and those of its square's
// low half.
inline std::uint64_t first_bit(std::uint64_t print, unsigned shift) { return print >> shift; }
inline std::uint64_t second_bit(std::uint64_t print, unsigned shift) {
  return (print * (print | 1)) >> shift;
}

inline bool bit_set(const std::vector<std::uint64_t>& bits, std::uint64_t index) {
  return ((bits[index >> 6] >> (index & 63)) & 1) != 0;
}

}  // namespace name_filter

// False only when `value` (as it stands in a line, not folded) equals no
// name, whatever the case of its letters when the table folds: a check
// that may say true for values that are no name. Inline: a line's
// stretches are checked one after another, most turned away by their size.
// In two steps for a caller that fetches the bitmap's word ahead: a
// value's fingerprint (of a value of a name's size), then its bits.
inline bool of_a_names_size(const NameTable& table, std::size_t size) {
  return size >= table.shortest && size <= table.longest;
}
inline const std::uint64_t* first_word(const NameTable& table, std::uint64_t print) {
  return table.filter.data() + (name_filter::first_bit(print, table.filter_shift) >> 6);
}
inline bool print_may_be_name(const NameTable& table, std::uint64_t print) {
  return name_filter::bit_set(table.filter, name_filter::first_bit(print, table.filter_shift)) &&
         name_filter::bit_set(table.filter, name_filter::second_bit(print, table.filter_shift));
}

inline bool may_be_name(const NameTable& table, std::string_view value) {
  if (!of_a_names_size(table, value.size())) return false;
  return print_may_be_name(table, name_filter::fingerprint(value, table.keys));
}

// The entry `value` equals (already folded when the table folds), or null.
const NameTable::Entry* find_name(const NameTable& table, std::string_view value);

}  // namespace gffgene::extract
