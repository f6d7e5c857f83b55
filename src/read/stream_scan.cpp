// SPDX-License-Identifier: MIT
#include "stream_scan.h"

#include <cerrno>

#include "line_assembler.h"

namespace gffgene {

bool scan_stream(const ReadFn& read_some, const BlockConsumer& consumer, std::size_t block_size,
                 ReadFailure* failure) {
  // Reads ask for at least half a block, so a long carried line does not
  // shrink them to a trickle.
  const std::size_t min_read = block_size / 2 > 0 ? block_size / 2 : 1;
  LineAssembler lines;
  if (!make_room(lines, block_size)) {
    note_failure(failure, ReadFailure::Kind::out_of_memory, ENOMEM, -1);
    return false;
  }
  for (;;) {
    if (!make_room(lines, min_read)) {
      note_failure(failure, ReadFailure::Kind::out_of_memory, ENOMEM, -1);
      return false;
    }
    const std::ptrdiff_t count = read_some(free_space(lines), free_size(lines));
    if (count < 0) {
      note_failure(failure, ReadFailure::Kind::read_error, 0, -1);
      return false;
    }
    if (count == 0) {
      // The last line of the input may lack its newline; it is a line all
      // the same.
      const std::string_view last = carried_line(lines);
      if (!last.empty()) {
        hand_block(consumer, last, &lines);
      }
      return true;
    }
    const std::string_view whole = add_read_bytes(lines, static_cast<std::size_t>(count));
    if (!whole.empty() && hand_block(consumer, whole, &lines)) {
      return true;
    }
  }
}

}  // namespace gffgene
