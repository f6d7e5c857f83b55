// SPDX-License-Identifier: MIT
#include "name_table.h"

#include <bit>
#include <cstring>

#include "columns.h"

namespace gffgene::extract {

std::uint64_t hash_bytes(std::string_view bytes) {
  // 64-bit multiply-xorshift over 8-byte words: names are short, and one
  // multiply per word keeps a lookup cheaper than the parse around it.
  std::uint64_t hash = 0x9e3779b97f4a7c15ULL ^ bytes.size();
  std::size_t pos = 0;
  for (; pos + 8 <= bytes.size(); pos += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + pos, 8);
    hash = (hash ^ word) * 0xbf58476d1ce4e5b9ULL;
    hash ^= hash >> 31;
  }
  if (pos < bytes.size()) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + pos, bytes.size() - pos);
    hash = (hash ^ word) * 0xbf58476d1ce4e5b9ULL;
    hash ^= hash >> 31;
  }
  hash *= 0x94d049bb133111ebULL;
  return hash ^ (hash >> 29);
}

NameTable make_name_table(const std::vector<std::string>& names, bool fold) {
  NameTable table;
  table.fold = fold;
  std::size_t capacity = 16;
  while (capacity < names.size() * 2) capacity *= 2;
  table.slots.assign(capacity, 0);
  table.slot_hashes.assign(capacity, 0);
  std::string key;
  for (std::uint32_t position = 0; position < names.size(); ++position) {
    key = names[position];
    if (fold) {
      for (char& byte : key) byte = fold_case(byte);
    }
    const std::uint64_t hash = hash_bytes(key);
    std::size_t slot = hash & (capacity - 1);
    for (;; slot = (slot + 1) & (capacity - 1)) {
      if (table.slots[slot] == 0) {
        table.entries.push_back({key, {position}});
        table.slots[slot] = static_cast<std::uint32_t>(table.entries.size());
        table.slot_hashes[slot] = hash;
        break;
      }
      NameTable::Entry& entry = table.entries[table.slots[slot] - 1];
      if (table.slot_hashes[slot] == hash && entry.bytes == key) {
        entry.positions.push_back(position);
        break;
      }
    }
    if (key.size() < table.shortest) table.shortest = key.size();
    if (key.size() > table.longest) table.longest = key.size();
  }
  return table;
}

const NameTable::Entry* find_name(const NameTable& table, std::string_view value) {
  if (value.size() < table.shortest || value.size() > table.longest) return nullptr;
  const std::uint64_t hash = hash_bytes(value);
  const std::size_t mask = table.slots.size() - 1;
  for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const std::uint32_t index = table.slots[slot];
    if (index == 0) return nullptr;
    if (table.slot_hashes[slot] == hash) {
      const NameTable::Entry& entry = table.entries[index - 1];
      if (entry.bytes == value) return &entry;
    }
  }
}

}  // namespace gffgene::extract
