// SPDX-License-Identifier: MIT
// The keys of one share of the hash space while an index is built: each
// key's postings as they arrive in file order, in open addressing placed
// by the hash's bits below the share's, so that a posting costs one random
// access and the slots in order are the keys nearly in hash order.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace gffgene::index {

class KeyTable {
 public:
  // `prefix_bits`: the top bits that chose this table (all its keys share
  // them).
  explicit KeyTable(unsigned prefix_bits);

  // A posting of the key `hash` at text offset `offset`; offsets come in
  // ascending order (a line's repeats of one key count once).
  void add(std::uint64_t hash, std::uint64_t offset);
  std::uint64_t key_count() const { return key_count_; }

  struct Key {
    std::uint64_t hash;
    std::uint64_t first = EMPTY;  // the first posting; EMPTY: a free slot
    std::uint64_t last;           // the last posting, then where its list is written
    std::uint32_t head;           // chunk of the later postings' deltas; 0: none yet
    std::uint32_t tail;
  };
  // Once every posting is in: the keys in hash order, moved to the front
  // of the slots (the table is spent).
  std::span<Key> sorted_keys();
  // A key's postings as the format writes them (docs/index-format.md),
  // appended to `list`.
  void encode(const Key& key, std::string& list) const;
  // Empty again, its room kept, for the next share of keys.
  void clear();

 private:
  static constexpr std::uint64_t EMPTY = ~std::uint64_t{0};
  std::size_t home(std::uint64_t hash) const {
    return static_cast<std::size_t>((hash << prefix_bits_) >> shift_);
  }
  void append_delta(Key& key, std::uint64_t delta);
  void grow();

  unsigned prefix_bits_;
  unsigned shift_;  // 64 less the log of the slot count
  std::vector<Key> slots_;
  std::vector<unsigned char> chunks_;  // CHUNK-byte chunks: next (4), used (1), data
  std::uint64_t key_count_ = 0;
};

}  // namespace gffgene::index
