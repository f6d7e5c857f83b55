// SPDX-License-Identifier: MIT
// Where readers meet matchers. A reader (a file, a stream, decompressed
// data) hands a matcher blocks of whole lines in file order and knows
// nothing of names; a matcher owns the rules and knows nothing of files.
#pragma once

#include <functional>
#include <string_view>

namespace gffgene {

struct LineMatcher {
  // `lines` holds whole lines in file order, each with its newline; only
  // the input's last line may lack one, and it is then handed alone.
  // Returns true when the matcher wants no further input. The bytes are
  // valid only during the call: a matcher copies what it keeps.
  //
  // A block scanned in place is the page cache's own bytes, and another
  // process may change them while the matcher looks (a `pwrite` to the
  // file): two reads of one byte can differ, and a line the rules took can
  // hold other bytes a moment later. So a matcher decides on its own copy:
  // it copies a line the rules took, runs the rules again on the copy, and
  // keeps it only if they take it and it is still one whole line
  // (copy_and_confirm in confirmed_copy.h); else it goes on as if that line
  // had not matched. Bytes read into the reader's own buffer never change.
  std::function<bool(std::string_view lines)> take_lines;
  // The bytes of the last take_lines call cannot be trusted (the file
  // changed under a scan in place): forget what was found in them. The
  // reader goes on by reading the same stretch of the file anew.
  std::function<void()> forget_last_lines;
};

}  // namespace gffgene
