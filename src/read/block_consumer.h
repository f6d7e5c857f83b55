// SPDX-License-Identifier: MIT
// What a reader drives: a reader (a file, a stream, decompressed data)
// hands blocks of whole lines in file order and knows nothing of names.
// The scan engine (scan_engine.h) is the one consumer the programs use; it
// hands the blocks on to a matcher and keeps what the matcher confirms.
#pragma once

#include <functional>
#include <string_view>

namespace gffgene {

struct LineAssembler;

struct BlockConsumer {
  // `lines` holds whole lines in file order, each with its newline; only
  // the input's last line may lack one, and it is then handed alone.
  // Returns true when no further input is wanted. The bytes are valid only
  // during the call. A block scanned in place is the page cache's own
  // bytes, which another process may change while they are looked at.
  std::function<bool(std::string_view lines)> take_lines;
  // The bytes of the last take_lines call cannot be trusted (the file
  // changed under a scan in place): forget what was found in them. The
  // reader goes on by reading the same stretch of the file anew.
  std::function<void()> forget_last_lines;
  // Optional: told before each take_lines call where its block lives: in
  // `buffer` (a reader's own, whose bytes never change and which may be
  // given away: line_assembler.h), or, given null, in place in a mapping.
  std::function<void(LineAssembler* buffer)> next_block_from;
};

// What readers call: says where the block lives, then hands it.
inline bool hand_block(const BlockConsumer& consumer, std::string_view lines,
                       LineAssembler* buffer) {
  if (consumer.next_block_from) consumer.next_block_from(buffer);
  return consumer.take_lines(lines);
}

}  // namespace gffgene
