// SPDX-License-Identifier: MIT
// What --children knows while it reads: the keys of the records found so
// far (GFF3 IDs; GTF gene_id, gene_id with transcript_id for a
// transcript's record, and transcript_id alone for a transcript line with
// no gene_id), each with the names whose records it belongs to, and a
// fixed-size Bloom filter of the references lines made, so that a parent
// found (or a record grown) after a child named it is noticed. Every hash
// is keyed per run. Pure: no I/O.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "name_hash.h"

namespace gffgene::extract {

enum class KeyKind { gff3_id, gtf_gene, gtf_transcript, gtf_transcript_id };
inline constexpr std::size_t KEY_KINDS = 4;

struct StringHash {
  using is_transparent = void;
  NameHashKeys keys{};
  std::size_t operator()(std::string_view bytes) const;
};

using KeyNames =
    std::unordered_map<std::string, std::vector<std::uint32_t>, StringHash, std::equal_to<>>;

struct RecordSet {
  NameHashKeys hash_keys{};  // drawn by start_record_set
  KeyNames keys[KEY_KINDS];  // by KeyKind
  // One bit per hash of each GFF3 ID and GTF gene_id held: most references
  // are told apart from the keys by one load.
  std::vector<std::uint64_t> prefilter;
  // 2^26 bits (8 MiB) in 512-bit blocks, 7 bits a reference, taken from the
  // system lazily zeroed so that only the blocks used are resident. With a
  // million distinct references (a human annotation's genes and
  // transcripts) a key is taken for a reference in about 1e-6 of lookups.
  std::unique_ptr<std::uint64_t[], decltype(&std::free)> bloom{nullptr, &std::free};
  unsigned bloom_block_bits = 17;  // 2^17 blocks; the tests take fewer
  // A key new, or with names it lacked, was (perhaps) referenced earlier.
  bool child_before_parent = false;
  // A transcript matched with no gene_id: its record is found by
  // transcript_id alone, which the block search does not stop at, so every
  // line is read from then on.
  bool transcript_only = false;
  // References noted and not yet set in the filter: their blocks are
  // fetched meanwhile, so that the misses of a run of lines overlap.
  static constexpr std::size_t PENDING_NOTES = 16;
  std::uint64_t pending[PENDING_NOTES] = {};
  std::size_t pending_count = 0;
  // The references of lines in records, by the kind of key they name.
  std::unordered_set<std::string, StringHash, std::equal_to<>> placed_references[KEY_KINDS];

  // Undo log of the current block: the key and the names it had before
  // (nullopt: it was new).
  struct Change {
    KeyKind kind;
    std::string key;
    std::optional<std::vector<std::uint32_t>> before;
  };
  std::vector<Change> changes;
  bool logging = false;
};

// Draws the hash keys and takes the filter's memory; false when it cannot
// be had.
bool start_record_set(RecordSet& set);

// The hash of a reference or key under the set's keys, in GTF form (a
// gene_id, a transcript's) or GFF3 form (an ID, a Parent value).
std::uint64_t reference_hash(const RecordSet& set, std::string_view reference, bool gtf);

// True when the reference may be a key held of its form (no false
// negatives). `hash` is reference_hash(set, reference, gtf).
bool may_hold(const RecordSet& set, std::uint64_t hash);

const std::vector<std::uint32_t>* names_of(const RecordSet& set, KeyKind kind,
                                           std::string_view key);

// Adds `names` (ascending) to the key's. A key that is new or gains names,
// and that the filter says a line referenced before, sets
// child_before_parent: that line took the key's names as they were.
void add_key(RecordSet& set, KeyKind kind, std::string_view key,
             const std::vector<std::uint32_t>& names);

// A reference by a line that belongs to no record (a Parent value, a GTF
// gene_id), by its hash.
void note_unplaced_reference(RecordSet& set, std::uint64_t hash);

// A key that a line in a record names as its parent (or, in GTF, the
// gene_id and transcript it shares), held exactly: if it turns up later as
// a key, or gains names, the line must be read again to belong to its
// record too.
void note_placed_reference(RecordSet& set, KeyKind kind, std::string_view key);

// Forgets every reference noted (the filter's and the placed lines'), for
// another pass. False when the
// filter's memory cannot be had again.
bool clear_references(RecordSet& set);

// Undo of the changes logged since logging started.
void undo_changes(RecordSet& set);

}  // namespace gffgene::extract
