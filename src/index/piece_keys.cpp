// SPDX-License-Identifier: MIT
#include "piece_keys.h"

namespace gffgene::index {

namespace {

// Chunks come from blocks of 8 MiB: a few hundred mappings for a large
// file, most of each in huge pages.
constexpr std::size_t BLOCK_BYTES = std::size_t{8} << 20;

}  // namespace

void PieceKeys::new_chunk(Partition& partition) {
  constexpr std::size_t per_block = BLOCK_BYTES / sizeof(Chunk);
  if (blocks_.empty() || block_used_ == per_block) {
    blocks_.emplace_back(BLOCK_BYTES);
    block_used_ = 0;
  }
  Chunk* const chunk = reinterpret_cast<Chunk*>(blocks_.back().data()) + block_used_++;
  chunk->next = nullptr;
  if (partition.last == nullptr) {
    partition.first = chunk;
  } else {
    partition.last->next = chunk;
  }
  partition.last = chunk;
  partition.fill = 0;
}

bool PieceKeys::add_lines(std::string_view lines, std::uint64_t offset) {
  const ParsedLines parsed = parse_lines(
      lines, offset, scratch_,
      [this](std::uint64_t hash, std::uint64_t line_offset) { add(hash, line_offset); });
  keyed_lines += parsed.keyed_lines;
  text_end = offset + parsed.size;
  fasta |= parsed.fasta;
  return !parsed.fasta;
}

}  // namespace gffgene::index
