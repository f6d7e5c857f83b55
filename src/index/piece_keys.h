// SPDX-License-Identifier: MIT
// The keys of one piece of the text, as its lines are parsed: each key's
// hash and its line's offset, kept in file order in one list per partition
// of the hash space (its top PARTITION_BITS), so that the keys of a
// partition can later be grouped in a table small enough to stay in cache.
// A piece is parsed by one thread; pieces side by side in text order make
// the whole pass, whichever threads parsed them. 12 bytes a key of a line.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "line_keys.h"
#include "work_threads.h"

namespace gffgene::index {

struct Posting {
  std::uint64_t hash;
  std::uint64_t offset;  // of the line, in the text
};

// What parse_lines found in a block of whole lines.
struct ParsedLines {
  std::size_t size = 0;  // bytes before the "##FASTA" line, or all of them
  std::uint64_t keyed_lines = 0;
  bool fasta = false;  // a line starting "##FASTA" ended the annotation
};

// Hands on_key(hash, line offset) each key of each line of `lines` (whole
// lines at text offset `offset`) up to a line that starts with "##FASTA".
template <typename OnKey>
ParsedLines parse_lines(std::string_view lines, std::uint64_t offset, LineKeysScratch& scratch,
                        OnKey&& on_key);

class PieceKeys {
 public:
  static constexpr unsigned PARTITION_BITS = 10;
  static constexpr unsigned PARTITIONS = 1u << PARTITION_BITS;

  PieceKeys() = default;
  PieceKeys(const PieceKeys&) = delete;
  PieceKeys& operator=(const PieceKeys&) = delete;

  // Offsets below 2^42 (4 TiB of text); beyond, std::length_error.
  void add(std::uint64_t hash, std::uint64_t offset) {
    if (offset >> OFFSET_BITS != 0) throw std::length_error("text offset past 4 TiB");
    Partition& partition = partitions_[hash >> HASH_BITS];
    if (partition.fill == CHUNK_POSTINGS) new_chunk(partition);
    Packed& packed = partition.last->postings[partition.fill++];
    packed.low = (hash & HASH_MASK) | offset << HASH_BITS;
    packed.high = static_cast<std::uint32_t>(offset >> (64 - HASH_BITS));
  }
  // Parses `lines` into the piece: false once "##FASTA" ended the text.
  bool add_lines(std::string_view lines, std::uint64_t offset);

  // f(posting) for each posting of `partition`, in the order added.
  template <typename F>
  void for_each(unsigned partition, F&& f) const {
    const Partition& held = partitions_[partition];
    for (const Chunk* chunk = held.first; chunk != nullptr; chunk = chunk->next) {
      const std::uint32_t fill = chunk == held.last ? held.fill : CHUNK_POSTINGS;
      for (std::uint32_t at = 0; at < fill; ++at) {
        const Packed& packed = chunk->postings[at];
        f(Posting{std::uint64_t{partition} << HASH_BITS | (packed.low & HASH_MASK),
                  packed.low >> HASH_BITS | std::uint64_t{packed.high} << (64 - HASH_BITS)});
      }
    }
  }

  std::uint64_t keyed_lines = 0;
  bool fasta = false;          // "##FASTA" ended the annotation in this piece
  std::uint64_t text_end = 0;  // where the text it parsed ends

 private:
  // A posting in 12 bytes: the hash below the partition's bits (54), and
  // the offset's 42 bits, 10 of them beside the hash.
  static constexpr unsigned HASH_BITS = 64 - PARTITION_BITS;
  static constexpr std::uint64_t HASH_MASK = (std::uint64_t{1} << HASH_BITS) - 1;
  static constexpr unsigned OFFSET_BITS = 42;
  struct Packed {
    std::uint64_t low;
    std::uint32_t high;
  } __attribute__((packed));
  static constexpr std::uint32_t CHUNK_POSTINGS = 84;
  struct Chunk {
    Packed postings[CHUNK_POSTINGS];
    Chunk* next;
  };
  struct Partition {
    Chunk* first = nullptr;
    Chunk* last = nullptr;
    std::uint32_t fill = CHUNK_POSTINGS;
  };
  void new_chunk(Partition& partition);

  std::array<Partition, PARTITIONS> partitions_{};
  std::vector<LargeBuffer> blocks_;
  std::size_t block_used_ = 0;  // chunks of blocks_.back() handed out
  LineKeysScratch scratch_;
};

template <typename OnKey>
ParsedLines parse_lines(std::string_view lines, std::uint64_t offset, LineKeysScratch& scratch,
                        OnKey&& on_key) {
  ParsedLines parsed;
  const char* const begin = lines.data();
  const char* pos = begin;
  const char* const end = begin + lines.size();
  while (pos < end) {
    const void* newline = std::memchr(pos, '\n', static_cast<std::size_t>(end - pos));
    const char* const next = newline == nullptr ? end : static_cast<const char*>(newline) + 1;
    const std::string_view line(pos, static_cast<std::size_t>(next - pos));
    const std::uint64_t line_offset = offset + static_cast<std::uint64_t>(pos - begin);
    if (line.front() == '#') {
      if (line.starts_with("##FASTA")) {
        parsed.fasta = true;
        break;
      }
    } else {
      bool keyed = false;
      for_each_line_key(line, scratch, [&](KeyDomain domain, std::string_view value) {
        on_key(key_hash(domain, value), line_offset);
        keyed = true;
      });
      parsed.keyed_lines += keyed ? 1 : 0;
    }
    pos = next;
  }
  parsed.size = static_cast<std::size_t>(pos - begin);
  return parsed;
}

}  // namespace gffgene::index
