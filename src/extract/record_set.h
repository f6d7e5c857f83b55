// SPDX-License-Identifier: MIT
// What --children knows while it reads: the keys of the records found so
// far (GFF3 IDs; GTF gene_id, and gene_id with transcript_id for a
// transcript's record), each with the names whose records it belongs to,
// and a fixed-size Bloom filter of the references made by lines that
// belonged to no record when read, so that a parent found after its child
// is noticed. Pure: no I/O.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace gffgene::extract {

enum class KeyKind { gff3_id, gtf_gene, gtf_transcript };

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view bytes) const;
};

using KeyNames =
    std::unordered_map<std::string, std::vector<std::uint32_t>, StringHash, std::equal_to<>>;

struct RecordSet {
  KeyNames keys[3];  // by KeyKind
  // One bit per hash of each GFF3 ID and GTF gene_id held: most references
  // are told apart from the keys by one load.
  std::vector<std::uint64_t> prefilter;
  // 2^26 bits (8 MiB) in 512-bit blocks, 7 bits a reference, taken from the
  // system lazily zeroed so that only the blocks used are resident. With a
  // million distinct references (a human annotation's genes and
  // transcripts) a key is taken for a reference in about 1e-6 of lookups.
  std::unique_ptr<std::uint64_t[], decltype(&std::free)> bloom{nullptr, &std::free};
  bool child_before_parent = false;  // a new key was (perhaps) referenced earlier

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

// False when the filter's memory cannot be had.
bool start_record_set(RecordSet& set);

// True when `reference` may be a GFF3 ID or GTF gene_id held (no false
// negatives).
bool may_hold(const RecordSet& set, std::string_view reference);

const std::vector<std::uint32_t>* names_of(const RecordSet& set, KeyKind kind,
                                           std::string_view key);

// Adds `names` (ascending) to the key's. A key that is new and that the
// filter says a line referenced before sets child_before_parent.
void add_key(RecordSet& set, KeyKind kind, std::string_view key,
             const std::vector<std::uint32_t>& names);

// A reference by a line that belongs to no record (a Parent value, a GTF
// gene_id).
void note_unplaced_reference(RecordSet& set, std::string_view reference);

// Forgets every reference noted, for another pass.
void clear_references(RecordSet& set);

// Undo of the changes logged since logging started.
void undo_changes(RecordSet& set);

}  // namespace gffgene::extract
