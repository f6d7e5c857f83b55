// SPDX-License-Identifier: MIT
#include "name_table.h"

#include <bit>
#include <cstring>

#include "columns.h"

namespace gffgene::extract {

namespace {

// Bits of the filter a name: 32, for two bits a name set in one case in
// 250 for a value that is no name (a gene line's values cost a lookup in
// the table then far less often than the names it holds).
constexpr std::size_t FILTER_BITS_PER_NAME = 32;
constexpr std::size_t FILTER_MOST_BITS = std::size_t{1} << 23;  // 1 MiB

void set_bit(std::vector<std::uint64_t>& bits, std::uint64_t index) {
  bits[index >> 6] |= std::uint64_t{1} << (index & 63);
}

void fill_filter(NameTable& table) {
  std::size_t bits = 512;
  while (bits < table.entries.size() * FILTER_BITS_PER_NAME && bits < FILTER_MOST_BITS) bits *= 2;
  table.filter.assign(bits / 64, 0);
  table.filter_shift = static_cast<unsigned>(64 - std::countr_zero(bits));
  for (const NameTable::Entry& entry : table.entries) {
    const std::uint64_t print = name_filter::fingerprint(entry.bytes, table.keys);
    set_bit(table.filter, name_filter::first_bit(print, table.filter_shift));
    set_bit(table.filter, name_filter::second_bit(print, table.filter_shift));
  }
}

}  // namespace

NameTable make_name_table(const std::vector<std::string>& names, bool fold,
                          const NameHashKeys& keys) {
  NameTable table;
  table.fold = fold;
  table.keys = keys;
  std::size_t capacity = 16;
  while (capacity < names.size() * 2) capacity *= 2;
  table.slots.assign(capacity, {});
  std::string key;
  for (std::uint32_t position = 0; position < names.size(); ++position) {
    key = names[position];
    if (fold) {
      for (char& byte : key) byte = fold_case(byte);
    }
    if (NameTable::Entry* held = const_cast<NameTable::Entry*>(find_name(table, key))) {
      held->positions.push_back(position);
      continue;
    }
    const std::uint64_t hash = hash_name_bytes(key, keys);
    std::size_t slot = hash & (capacity - 1);
    while (table.slots[slot].entry != 0) slot = (slot + 1) & (capacity - 1);
    table.entries.push_back({key, {position}});
    table.slots[slot] = {static_cast<std::uint32_t>(hash >> 32),
                         static_cast<std::uint32_t>(table.entries.size())};
    if (table.key_offsets.empty()) table.key_offsets.push_back(0);
    table.key_bytes += key;
    table.key_offsets.push_back(static_cast<std::uint32_t>(table.key_bytes.size()));
    if (key.size() < table.shortest) table.shortest = key.size();
    if (key.size() > table.longest) table.longest = key.size();
  }
  fill_filter(table);
  return table;
}

const NameTable::Entry* find_name(const NameTable& table, std::string_view value) {
  // In an empty table shortest is still SIZE_MAX, so lookups end here.
  if (value.size() < table.shortest || value.size() > table.longest) return nullptr;
  const std::uint64_t hash = hash_name_bytes(value, table.keys);
  const auto tag = static_cast<std::uint32_t>(hash >> 32);
  const std::size_t mask = table.slots.size() - 1;
  // At most every slot once: the table is never full, and a lookup must
  // end even if it were.
  std::size_t slot = hash & mask;
  for (std::size_t probes = 0; probes <= mask; ++probes, slot = (slot + 1) & mask) {
    const NameTable::Slot held = table.slots[slot];
    if (held.entry == 0) return nullptr;
    if (held.tag == tag) {
      const std::uint32_t begin = table.key_offsets[held.entry - 1];
      const std::uint32_t end = table.key_offsets[held.entry];
      // Different names can share a tag, so only the bytes decide.
      if (std::string_view(table.key_bytes).substr(begin, end - begin) == value) {
        return &table.entries[held.entry - 1];
      }
    }
  }
  return nullptr;
}

}  // namespace gffgene::extract
