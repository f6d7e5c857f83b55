// SPDX-License-Identifier: MIT
// Where the scan engine meets matchers. A matcher owns the rules and knows
// nothing of files: it finds candidate lines in the blocks the engine hands
// it (candidates may be false positives, never false negatives) and says,
// on a copy, whether a candidate holds. The engine owns every line kept:
// it copies the candidate, runs the matcher's confirm on the copy, and
// keeps the copy only when it is still one whole line the rules accept.
// A block scanned in place is the page cache's own bytes, which another
// process can change between the search, the copy and the confirm; the
// copy alone never changes, so the copy is what is decided on and kept.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <string_view>
#include <vector>

#include "kept_lines.h"

namespace gffgene {

// The names a confirmed line stands for, as its matcher says.
struct LineNames {
  std::vector<std::uint32_t> names;
  std::uint32_t own = 0;  // how many of the first are the line's own
};

// For tests: called with a candidate's bytes in the block just before and
// just after they are copied, where another process writing the file could
// change them.
struct CopyHooks {
  void (*before_copy)(std::string_view line, void* context) = nullptr;
  void (*after_copy)(std::string_view line, void* context) = nullptr;
  void* context = nullptr;
};

// Lines at least this long that lie in a reader's own buffer are kept by
// taking the buffer over rather than by a copy: a line of 1 GiB then costs
// its read, not a second gigabyte of fresh pages.
inline constexpr std::size_t TAKE_OVER_SIZE = std::size_t{8} << 20;

class LineKeeper {
 public:
  // Keeps `line` (in the block's buffer) by taking the buffer over; false
  // when it cannot, and the line is then copied.
  using TakeOverFn = bool (*)(void* context, std::string_view line, std::uint64_t offset,
                              const LineNames& names);

  LineKeeper(KeptLines& kept, const CopyHooks* hooks) : kept_(kept), hooks_(hooks) {}

  // The engine's side: the block being handed out, where it starts, and
  // whether its bytes are a reader's own (stable) rather than the page
  // cache's, with how to take their buffer over.
  void begin_block(std::string_view lines, std::uint64_t offset, bool stable = false,
                   TakeOverFn take_over = nullptr, void* take_over_context = nullptr) {
    block_ = lines;
    block_offset_ = offset;
    stable_ = stable;
    take_over_ = take_over;
    take_over_context_ = take_over_context;
  }
  bool out_of_memory() const { return out_of_memory_; }

  // Keeps a copy of `line` (one line of the block being handed out, as the
  // matcher's search found it) when the copy is still one whole line and
  // `confirm(copy, names)` accepts it, filling `names`. Returns the kept
  // line, or null: the matcher then goes on after `line` as if it had not
  // matched. Once memory for a copy runs short, nothing more is kept (a
  // later line would not be its name's first) and the scan ends as failed.
  template <typename Confirm>
  const KeptLines::Line* keep_if_confirmed(std::string_view line, const Confirm& confirm) {
    if (out_of_memory_) return nullptr;
    if (stable_) return keep_stable(line, confirm);
    try {
      char* const copy = kept_.room_for(line.size());
      if (hooks_ != nullptr && hooks_->before_copy != nullptr) {
        hooks_->before_copy(line, hooks_->context);
      }
      if (!line.empty()) std::memcpy(copy, line.data(), line.size());
      if (hooks_ != nullptr && hooks_->after_copy != nullptr) {
        hooks_->after_copy(line, hooks_->context);
      }
      const std::string_view bytes(copy, line.size());
      if (!is_whole_line(bytes)) return nullptr;
      names_.names.clear();
      names_.own = 0;
      if (!confirm(bytes, names_)) return nullptr;
      kept_.keep(bytes.size(),
                 block_offset_ + static_cast<std::uint64_t>(line.data() - block_.data()),
                 names_.names, names_.own);
    } catch (const std::bad_alloc&) {
      out_of_memory_ = true;
      return nullptr;
    }
    return &kept_[kept_.size() - 1];
  }

  const KeptLines& kept() const { return kept_; }

 private:
  // Bytes read into a reader's own buffer are already a copy, which no
  // other process can change: the rules decide on them as they are, and
  // what they keep is copied (or its buffer taken over) after.
  template <typename Confirm>
  const KeptLines::Line* keep_stable(std::string_view line, const Confirm& confirm) {
    names_.names.clear();
    names_.own = 0;
    try {
      if (!confirm(line, names_)) return nullptr;
      const std::uint64_t offset =
          block_offset_ + static_cast<std::uint64_t>(line.data() - block_.data());
      if (line.size() >= TAKE_OVER_SIZE && take_over_ != nullptr &&
          take_over_(take_over_context_, line, offset, names_)) {
        return &kept_[kept_.size() - 1];
      }
      char* const copy = kept_.room_for(line.size());
      if (!line.empty()) std::memcpy(copy, line.data(), line.size());
      kept_.keep(line.size(), offset, names_.names, names_.own);
    } catch (const std::bad_alloc&) {
      out_of_memory_ = true;
      return nullptr;
    }
    return &kept_[kept_.size() - 1];
  }

  // Its only newline is its last byte. A block scanned in place always
  // ends with a newline (only the input's last line lacks one, and it is
  // handed from the reader's own buffer): a copy without one had its
  // newline written over.
  static bool is_whole_line(std::string_view copy) {
    const void* newline = std::memchr(copy.data(), '\n', copy.size());
    return newline != nullptr && static_cast<const char*>(newline) + 1 == copy.data() + copy.size();
  }

  KeptLines& kept_;
  const CopyHooks* hooks_;
  std::string_view block_;
  std::uint64_t block_offset_ = 0;
  bool stable_ = false;
  TakeOverFn take_over_ = nullptr;
  void* take_over_context_ = nullptr;
  LineNames names_;
  bool out_of_memory_ = false;
};

struct LineMatcher {
  // Searches `lines` (whole lines in file order, each with its newline;
  // only the input's last may lack one, and it comes alone) and hands each
  // candidate to `keeper`. Returns true when it wants no further input.
  // The bytes are valid only during the call.
  std::function<bool(std::string_view lines, LineKeeper& keeper)> take_lines;
  // The engine took back the lines kept from the last block (the file
  // changed under a scan in place): forget what was learnt from them.
  std::function<void()> forget_last_lines;
  // Optional: the lines kept so far can no longer be taken back (called
  // before each block after the first). A matcher may hand them out and
  // clear them.
  std::function<void(KeptLines& kept)> lines_certain;
};

}  // namespace gffgene
