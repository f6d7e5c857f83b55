// SPDX-License-Identifier: MIT
// The names asked for, as a hash table from a value's bytes to the names
// it equals: one lookup per value, whatever the number of names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gffgene::extract {

struct NameTable {
  struct Entry {
    std::string bytes;                     // the name, case-folded when folding
    std::vector<std::uint32_t> positions;  // every index of the name in the list, ascending
  };
  // Open addressing with linear probing, at most half full; 0 is empty,
  // else an index into entries plus one.
  std::vector<std::uint32_t> slots;
  std::vector<std::uint64_t> slot_hashes;
  std::vector<Entry> entries;
  std::size_t shortest = SIZE_MAX;  // shorter or longer values are never looked up
  std::size_t longest = 0;
  bool fold = false;
};

NameTable make_name_table(const std::vector<std::string>& names, bool fold);

std::uint64_t hash_bytes(std::string_view bytes);

// The entry `value` equals (already folded when the table folds), or null.
const NameTable::Entry* find_name(const NameTable& table, std::string_view value);

}  // namespace gffgene::extract
