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

// False only when `value` (as it stands in a line, not folded) equals no
// name, whatever the case of its letters when the table folds: a check
// that may say true for values that are no name.
bool may_be_name(const NameTable& table, std::string_view value);

// The entry `value` equals (already folded when the table folds), or null.
const NameTable::Entry* find_name(const NameTable& table, std::string_view value);

}  // namespace gffgene::extract
