// SPDX-License-Identifier: MIT
#include "record_set.h"

#include <algorithm>
#include <iterator>

namespace gffgene::extract {

namespace {

// Each probe takes 9 fresh bits of one 64-bit hash, and 7 × 9 = 63, so an eighth probe would have
// a single bit left.
constexpr int BLOOM_PROBES = 7;
// Must stay a power of two, since the hash is masked with PREFILTER_BITS - 1.
constexpr std::size_t PREFILTER_BITS = std::size_t{1} << 20;

// Mixes the hash again because its top bits already choose the block: the later probes would
// otherwise reuse those bits, and places within a block would depend on which block it is.
std::uint64_t second_hash(std::uint64_t hash) {
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdULL;
  return hash ^ (hash >> 33);
}

std::size_t bloom_words(const RecordSet& set) {
  return (std::size_t{1} << set.bloom_block_bits) * 8;
}

// The callback gets a word index and a one-bit mask, and stops the walk by returning false. Bit
// 200 of a block, for example, is word 3 (200 / 64) with mask 1 << 8. bloom_block_bits must be at
// least 1, as a shift by 64 is undefined.
template <typename OnBit>
void for_each_bloom_bit(const RecordSet& set, std::uint64_t hash, OnBit&& on_bit) {
  const std::size_t block = (hash >> (64 - set.bloom_block_bits)) * 8;
  const std::uint64_t bits = second_hash(hash);
  for (int probe = 0; probe < BLOOM_PROBES; ++probe) {
    const unsigned bit = (bits >> (9 * probe)) & 511;
    if (!on_bit(block + bit / 64, std::uint64_t{1} << (bit % 64))) return;
  }
}

bool bloom_has(const RecordSet& set, std::uint64_t hash) {
  bool all = true;
  for_each_bloom_bit(set, hash, [&](std::size_t word, std::uint64_t bit) {
    all = (set.bloom[word] & bit) != 0;
    return all;
  });
  return all;
}

// Both lists must be ascending without repeats: {1, 4} and {2, 4} give {1, 2, 4}. The union goes
// to a separate vector because set_union's output may not overlap its inputs.
void merge_names(std::vector<std::uint32_t>& into, const std::vector<std::uint32_t>& names) {
  std::vector<std::uint32_t> merged;
  merged.reserve(into.size() + names.size());
  std::set_union(into.begin(), into.end(), names.begin(), names.end(), std::back_inserter(merged));
  into.swap(merged);
}

void set_pending_notes(RecordSet& set) {
  for (std::size_t index = 0; index < set.pending_count; ++index) {
    for_each_bloom_bit(set, set.pending[index], [&](std::size_t word, std::uint64_t bit) {
      set.bloom[word] |= bit;
      return true;
    });
  }
  set.pending_count = 0;
}

}  // namespace

std::size_t StringHash::operator()(std::string_view bytes) const {
  return hash_name_bytes(bytes, keys);
}

bool start_record_set(RecordSet& set) {
  // Drawn before the tables are made, since each table's hasher holds its own copy of the keys.
  set.hash_keys = random_name_hash_keys();
  for (KeyNames& keys : set.keys) keys = KeyNames(16, StringHash{set.hash_keys});
  for (auto& references : set.placed_references) {
    references =
        std::unordered_set<std::string, StringHash, std::equal_to<>>(16, StringHash{set.hash_keys});
  }
  set.prefilter.assign(PREFILTER_BITS / 64, 0);
  set.bloom.reset(
      static_cast<std::uint64_t*>(std::calloc(bloom_words(set), sizeof(std::uint64_t))));
  return set.bloom != nullptr;
}

std::uint64_t reference_hash(const RecordSet& set, std::string_view reference, bool gtf) {
  // GTF keys and references apart from GFF3 ones: the same bytes in the
  // other form are another key, and would look like a parent that came late.
  const std::uint64_t hash = hash_name_bytes(reference, set.hash_keys);
  return gtf ? hash ^ 0x9e3779b97f4a7c15u : hash;
}

// Bits are not cleared when undo_changes erases a key, so a true may be stale; names_of decides.
// For a transcript the hash to pass is that of its gene_id alone, as add_key sets it.
bool may_hold(const RecordSet& set, std::uint64_t hash) {
  const std::size_t bit = hash & (PREFILTER_BITS - 1);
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
  // A transcript's record is found through its gene_id too.
  const std::string_view prefix =
      kind == KeyKind::gtf_transcript ? key.substr(0, key.find('\t')) : key;
  auto found = keys.find(key);
  if (found != keys.end()) {
    // Nothing gained means earlier lines already took every one of these names, so neither the log
    // nor the flag changes.
    if (std::includes(found->second.begin(), found->second.end(), names.begin(), names.end())) {
      return;
    }
    // Copied before the merge, which overwrites the old list.
    if (set.logging) set.changes.push_back({kind, std::string(key), found->second});
    merge_names(found->second, names);
  } else {
    keys.emplace(std::string(key), names);
    if (set.logging) set.changes.push_back({kind, std::string(key), std::nullopt});
  }
  const std::uint64_t hash = reference_hash(set, prefix, kind != KeyKind::gff3_id);
  const std::size_t bit = hash & (PREFILTER_BITS - 1);
  set.prefilter[bit / 64] |= std::uint64_t{1} << (bit % 64);
  // Up to 16 references may still be waiting outside the filter, and bloom_has would miss them.
  set_pending_notes(set);
  // The filter is asked by gene_id alone for a transcript, the placed set by the whole key. A
  // false positive only raises the flag needlessly.
  if (bloom_has(set, hash) || set.placed_references[static_cast<int>(kind)].contains(key)) {
    set.child_before_parent = true;
  }
}

void note_placed_reference(RecordSet& set, KeyKind kind, std::string_view key) {
  auto& references = set.placed_references[static_cast<int>(kind)];
  if (!references.contains(key)) references.emplace(key);
}

void note_unplaced_reference(RecordSet& set, std::uint64_t hash) {
  // Emptied before the store below, which would otherwise write past the array.
  if (set.pending_count == RecordSet::PENDING_NOTES) set_pending_notes(set);
  __builtin_prefetch(set.bloom.get() + (hash >> (64 - set.bloom_block_bits)) * 8, 1);
  set.pending[set.pending_count++] = hash;
}

// Keys, their names and the prefilter stay, so the next pass starts out knowing every record found
// so far.
bool clear_references(RecordSet& set) {
  set.child_before_parent = false;
  set.pending_count = 0;
  for (auto& references : set.placed_references) references.clear();
  // Fresh zeroed pages cost less than clearing 8 MiB that is mostly untouched.
  set.bloom.reset();
  set.bloom.reset(
      static_cast<std::uint64_t*>(std::calloc(bloom_words(set), sizeof(std::uint64_t))));
  return set.bloom != nullptr;
}

void undo_changes(RecordSet& set) {
  // Newest first: a key added with {1} and then grown to {1, 2} goes back to {1} and is then
  // erased. Oldest first would bring it back after the erase.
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
