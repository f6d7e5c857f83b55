// SPDX-License-Identifier: MIT
#include "record_set.h"

#include <algorithm>
#include <iterator>

#include "name_table.h"

namespace gffgene::extract {

namespace {

constexpr unsigned BLOOM_BLOCK_BITS = 17;  // 2^17 blocks of 512 bits: 8 MiB
constexpr std::size_t BLOOM_WORDS = (std::size_t{1} << BLOOM_BLOCK_BITS) * 8;
constexpr int BLOOM_PROBES = 7;
constexpr std::size_t PREFILTER_BITS = std::size_t{1} << 20;

std::uint64_t second_hash(std::uint64_t hash) {
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdULL;
  return hash ^ (hash >> 33);
}

template <typename OnBit>
void for_each_bloom_bit(std::uint64_t hash, OnBit&& on_bit) {
  const std::size_t block = (hash >> (64 - BLOOM_BLOCK_BITS)) * 8;
  const std::uint64_t bits = second_hash(hash);
  for (int probe = 0; probe < BLOOM_PROBES; ++probe) {
    const unsigned bit = (bits >> (9 * probe)) & 511;
    if (!on_bit(block + bit / 64, std::uint64_t{1} << (bit % 64))) return;
  }
}

bool bloom_has(const RecordSet& set, std::uint64_t hash) {
  bool all = true;
  for_each_bloom_bit(hash, [&](std::size_t word, std::uint64_t bit) {
    all = (set.bloom[word] & bit) != 0;
    return all;
  });
  return all;
}

void merge_names(std::vector<std::uint32_t>& into, const std::vector<std::uint32_t>& names) {
  std::vector<std::uint32_t> merged;
  merged.reserve(into.size() + names.size());
  std::set_union(into.begin(), into.end(), names.begin(), names.end(), std::back_inserter(merged));
  into.swap(merged);
}

}  // namespace

std::size_t StringHash::operator()(std::string_view bytes) const { return hash_bytes(bytes); }

bool start_record_set(RecordSet& set) {
  set.prefilter.assign(PREFILTER_BITS / 64, 0);
  set.bloom.reset(static_cast<std::uint64_t*>(std::calloc(BLOOM_WORDS, sizeof(std::uint64_t))));
  return set.bloom != nullptr;
}

bool may_hold(const RecordSet& set, std::string_view reference) {
  const std::size_t bit = hash_bytes(reference) & (PREFILTER_BITS - 1);
  return (set.prefilter[bit / 64] >> (bit % 64)) & 1;
}

const std::vector<std::uint32_t>* names_of(const RecordSet& set, KeyKind kind,
                                           std::string_view key) {
  const KeyNames& keys = set.keys[static_cast<int>(kind)];
  const auto found = keys.find(key);
  return found == keys.end() ? nullptr : &found->second;
}

void add_key(RecordSet& set, KeyKind kind, std::string_view key,
             const std::vector<std::uint32_t>& names) {
  KeyNames& keys = set.keys[static_cast<int>(kind)];
  auto found = keys.find(key);
  if (found != keys.end()) {
    if (std::includes(found->second.begin(), found->second.end(), names.begin(), names.end())) {
      return;
    }
    if (set.logging) set.changes.push_back({kind, std::string(key), found->second});
    merge_names(found->second, names);
    return;
  }
  keys.emplace(std::string(key), names);
  if (set.logging) set.changes.push_back({kind, std::string(key), std::nullopt});
  // A transcript's record is found through its gene_id too.
  const std::string_view prefix =
      kind == KeyKind::gtf_transcript ? key.substr(0, key.find('\t')) : key;
  const std::uint64_t hash = hash_bytes(prefix);
  const std::size_t bit = hash & (PREFILTER_BITS - 1);
  set.prefilter[bit / 64] |= std::uint64_t{1} << (bit % 64);
  if (bloom_has(set, hash)) set.child_before_parent = true;
}

void note_unplaced_reference(RecordSet& set, std::string_view reference) {
  for_each_bloom_bit(hash_bytes(reference), [&](std::size_t word, std::uint64_t bit) {
    set.bloom[word] |= bit;
    return true;
  });
}

void clear_references(RecordSet& set) {
  std::fill_n(set.bloom.get(), BLOOM_WORDS, std::uint64_t{0});
  set.child_before_parent = false;
}

void undo_changes(RecordSet& set) {
  for (auto change = set.changes.rbegin(); change != set.changes.rend(); ++change) {
    KeyNames& keys = set.keys[static_cast<int>(change->kind)];
    if (change->before) {
      keys[change->key] = std::move(*change->before);
    } else {
      keys.erase(change->key);
    }
  }
  set.changes.clear();
}

}  // namespace gffgene::extract
