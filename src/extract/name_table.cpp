// SPDX-License-Identifier: MIT
#include "name_table.h"

#include <bit>
#include <cstring>

#include "columns.h"
#include "word_loads.h"

namespace gffgene::extract {

namespace {

// Bits of the filter a name: 16, for two bits a name set in one case in 70
// for a value that is no name.
constexpr std::size_t FILTER_BITS_PER_NAME = 16;
constexpr std::size_t FILTER_MOST_BITS = std::size_t{1} << 23;  // 1 MiB
constexpr std::uint64_t CASE_BITS = 0x2020202020202020U;

// The bytes' first and last words and their size, under the run's keys,
// with every byte's case bit set (so that a value and a name that differ
// only in case agree, for the folding table; the others just collide a
// little more). Two multiplies, no loop: a line's values are looked at
// here one after the other.
std::uint64_t fingerprint(std::string_view bytes, const NameHashKeys& keys) {
  const char* at = bytes.data();
  const std::size_t size = bytes.size();
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  if (size >= 8) {
    a = load_8(at);
    b = load_8(at + size - 8);
  } else if (size >= 4) {
    a = load_4(at);
    b = load_4(at + size - 4);
  } else if (size > 0) {
    const auto byte = [&](std::size_t i) {
      return static_cast<std::uint64_t>(static_cast<unsigned char>(at[i]));
    };
    a = byte(0) | byte(size / 2) << 8 | byte(size - 1) << 16;
  }
  const std::uint64_t h = ((a | CASE_BITS) ^ keys.a) * (keys.seed | 1);
  return (h ^ (h >> 29) ^ (b | CASE_BITS) ^ keys.b ^ size) * 0x9e3779b97f4a7c15U;
}

void set_bit(std::vector<std::uint64_t>& bits, std::uint64_t index) {
  bits[index >> 6] |= std::uint64_t{1} << (index & 63);
}

bool bit_set(const std::vector<std::uint64_t>& bits, std::uint64_t index) {
  return ((bits[index >> 6] >> (index & 63)) & 1) != 0;
}

// The two bits of a fingerprint: its top bits, and those of its square's
// low half.
std::uint64_t first_bit(std::uint64_t print, unsigned shift) { return print >> shift; }
std::uint64_t second_bit(std::uint64_t print, unsigned shift) {
  return (print * (print | 1)) >> shift;
}

void fill_filter(NameTable& table) {
  std::size_t bits = 512;
  while (bits < table.entries.size() * FILTER_BITS_PER_NAME && bits < FILTER_MOST_BITS) bits *= 2;
  table.filter.assign(bits / 64, 0);
  table.filter_shift = static_cast<unsigned>(64 - std::countr_zero(bits));
  for (const NameTable::Entry& entry : table.entries) {
    const std::uint64_t print = fingerprint(entry.bytes, table.keys);
    set_bit(table.filter, first_bit(print, table.filter_shift));
    set_bit(table.filter, second_bit(print, table.filter_shift));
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

bool may_be_name(const NameTable& table, std::string_view value) {
  if (value.size() < table.shortest || value.size() > table.longest) return false;
  const std::uint64_t print = fingerprint(value, table.keys);
  return bit_set(table.filter, first_bit(print, table.filter_shift)) &&
         bit_set(table.filter, second_bit(print, table.filter_shift));
}

const NameTable::Entry* find_name(const NameTable& table, std::string_view value) {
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
      if (std::string_view(table.key_bytes).substr(begin, end - begin) == value) {
        return &table.entries[held.entry - 1];
      }
    }
  }
  return nullptr;
}

}  // namespace gffgene::extract
