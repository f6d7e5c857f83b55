// SPDX-License-Identifier: MIT
// A matcher that wants every line and keeps a copy of what it was handed:
// for checking that a reader hands out each byte once, in order, in blocks
// of whole lines.
#pragma once

#include <string>
#include <string_view>

#include "block_consumer.h"

namespace gffgene::testing {

struct HandedLines {
  std::string bytes;                   // everything handed, in order
  std::size_t blocks_without_end = 0;  // blocks whose last byte is no newline
  std::size_t empty_blocks = 0;
  bool last_block_without_end = false;  // the latest block lacked a newline
};

inline BlockConsumer recording_matcher(HandedLines& handed) {
  return {[&handed](std::string_view lines) {
            handed.bytes.append(lines);
            if (lines.empty()) ++handed.empty_blocks;
            handed.last_block_without_end = !lines.empty() && lines.back() != '\n';
            if (handed.last_block_without_end) ++handed.blocks_without_end;
            return false;
          },
          [] {},
          {}};
}

// What a reader must have handed out for `input`: all of it, where only
// the very last block may lack a final newline (the input's last line).
inline bool handed_all_of(const HandedLines& handed, const std::string& input) {
  return handed.bytes == input && handed.empty_blocks == 0 &&
         handed.blocks_without_end == (input.empty() || input.back() == '\n' ? 0U : 1U) &&
         (handed.blocks_without_end == 0 || handed.last_block_without_end);
}

}  // namespace gffgene::testing
