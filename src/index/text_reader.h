// SPDX-License-Identifier: MIT
// The annotation's text at any offset, for a lookup: a plain file by
// pread, a BGZF file from the member that holds the offset (decompressed
// and checked by the gzip reader), going on through the next members when
// the reads move forward, as a lookup's sorted reads mostly do.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "byte_source.h"
#include "index_builder.h"

namespace gffgene::index {

class TextReader {
 public:
  // `members` empty: a plain file. The descriptor stays the caller's.
  TextReader(int fd, std::vector<BgzfMember> members)
      : fd_(fd), owned_(std::move(members)), members_(owned_) {}
  // The members the caller keeps alive (readers in several threads).
  TextReader(int fd, const std::vector<BgzfMember>* members) : fd_(fd), members_(*members) {}
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // Up to `size` bytes of the text from `offset` (fewer only at the
  // text's end), valid until the next call; false when a read fails or the
  // data is damaged. Reads go through a window of at least WINDOW bytes,
  // so that a lookup's sorted offsets mostly need no read of their own.
  bool view(std::uint64_t offset, std::size_t size, std::string_view& out);

  static constexpr std::size_t WINDOW = 16 * 1024;

 private:
  bool open_member(std::size_t member);
  bool fill_plain(std::uint64_t offset, std::size_t size);
  bool fill_compressed(std::uint64_t offset, std::size_t size);

  int fd_;
  std::vector<BgzfMember> owned_;
  const std::vector<BgzfMember>& members_;
  ReadFn stream_;  // BGZF: the decompressed text from buffer_start_ + buffer_.size() on
  std::uint64_t buffer_start_ = 0;
  std::string buffer_;  // text [buffer_start_, buffer_start_ + size)
  bool open_ = false;
  bool at_end_ = false;  // the buffer reaches the text's end
};

enum class LineAt { line, not_a_line, read_failed };

// The whole line that starts at `offset` (its newline included when it has
// one), which must lie below `text_end`: not_a_line when the byte before
// it is not a newline, or the text ends at or before it.
LineAt line_at(TextReader& text, std::uint64_t offset, std::uint64_t text_end, std::string& line);

}  // namespace gffgene::index
