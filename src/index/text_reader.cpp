// SPDX-License-Identifier: MIT
#include "text_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "gzip_reader.h"

namespace gffgene::index {

namespace {

// Reads forward from the member that holds the offset when the offset lies
// this far past what was decompressed (a BGZF member's text at most), else
// opens its member anew: members between are not inflated for nothing.
constexpr std::uint64_t READ_ON_LIMIT = 64 * 1024;
constexpr std::size_t FIRST_LINE_READ = 1024;

}  // namespace

// Points the stream at the member's compressed bytes. The lambda carries its own file position and
// uses pread, so the descriptor's shared position neither matters nor moves.
bool TextReader::open_member(std::size_t member) {
  std::uint64_t position = members_[member].file_offset;
  const int fd = fd_;
  stream_ = read_gzip([fd, position](char* into, std::size_t capacity) mutable -> std::ptrdiff_t {
    for (;;) {
      const ssize_t got = pread(fd, into, capacity, static_cast<off_t>(position));
      if (got < 0 && errno == EINTR) continue;
      if (got > 0) position += static_cast<std::uint64_t>(got);
      return got;
    }
  });
  // An empty buffer placed at the member's text start keeps the rule that the stream's next byte
  // belongs at buffer_start_ + buffer_.size().
  buffer_start_ = members_[member].text_offset;
  buffer_.clear();
  open_ = true;
  at_end_ = false;
  return true;
}

// Replaces the whole window with one that starts at `offset`. Only the end of the file makes it
// shorter than `want`; a read error drops it, so the next view reads again.
bool TextReader::fill_plain(std::uint64_t offset, std::size_t size) {
  const std::size_t want = std::max(size, WINDOW);
  buffer_.resize(want);
  std::size_t done = 0;
  while (done < want) {
    const ssize_t got =
        pread(fd_, buffer_.data() + done, want - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      buffer_.clear();
      open_ = false;
      return false;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  buffer_.resize(done);
  buffer_start_ = offset;
  // A file that ends exactly at `want` leaves this false; a later view past the window then reads
  // 0 bytes and sets it.
  at_end_ = done < want;
  open_ = true;
  return true;
}

// Makes the buffer cover the range, as far as the text goes: it reopens a member for a step back
// or a long jump ahead, and otherwise inflates onward from where the stream stands.
bool TextReader::fill_compressed(std::uint64_t offset, std::size_t size) {
  const std::uint64_t held_end = buffer_start_ + buffer_.size();
  if (!open_ || offset < buffer_start_ || offset > held_end + READ_ON_LIMIT) {
    // Finds the first member that starts after `offset`; the one before it holds the offset. With
    // text starts 0, 65280 and 130560, offset 70000 finds the third and opens the second.
    const auto after = std::upper_bound(
        members_.begin(), members_.end(), offset,
        [](std::uint64_t at, const BgzfMember& member) { return at < member.text_offset; });
    if (after == members_.begin()) return false;
    if (!open_member(static_cast<std::size_t>(after - members_.begin()) - 1)) return false;
  } else if (offset - buffer_start_ > WINDOW) {
    // What lies before `offset` is not asked for again soon: drop it.
    const std::uint64_t drop = std::min<std::uint64_t>(offset - buffer_start_, buffer_.size());
    // When `offset` lies past the buffer, only the bytes held are dropped, so buffer_start_ still
    // matches the stream: a buffer of 0 to 65536 and offset 100000 give start 65536, and the loop
    // below inflates the gap.
    buffer_.erase(0, static_cast<std::size_t>(drop));
    buffer_start_ += drop;
  }
  while (!at_end_ && buffer_start_ + buffer_.size() < offset + size) {
    const std::size_t held = buffer_.size();
    constexpr std::size_t piece = 64 * 1024;
    buffer_.resize(held + piece);
    const std::ptrdiff_t got = stream_(buffer_.data() + held, piece);
    if (got < 0) {
      buffer_.resize(held);
      open_ = false;
      return false;
    }
    buffer_.resize(held + static_cast<std::size_t>(got));
    at_end_ = got == 0;
  }
  return true;
}

bool TextReader::view(std::uint64_t offset, std::size_t size, std::string_view& out) {
  out = {};
  // At the text's end a shorter range counts as held too, since no further read could add to it.
  const bool held = open_ && offset >= buffer_start_ &&
                    (offset + size <= buffer_start_ + buffer_.size() ||
                     (at_end_ && offset <= buffer_start_ + buffer_.size()));
  if (!held && !(members_.empty() ? fill_plain(offset, size) : fill_compressed(offset, size))) {
    return false;
  }
  if (offset < buffer_start_) return false;
  const std::uint64_t skip = offset - buffer_start_;
  // An offset at or past the text's end succeeds with an empty view, which callers must tell apart
  // from a failed read.
  if (skip < buffer_.size()) {
    out = std::string_view(buffer_).substr(static_cast<std::size_t>(skip), size);
  }
  return true;
}

LineAt line_at(TextReader& text, std::uint64_t offset, std::uint64_t text_end, std::string& line) {
  line.clear();
  if (offset >= text_end) return LineAt::not_a_line;
  std::string_view bytes;
  std::size_t want = FIRST_LINE_READ;
  // Starts one byte early so that the same view shows whether a newline comes before the line;
  // offset 0 has no such byte.
  std::uint64_t at = offset == 0 ? 0 : offset - 1;
  bool first = true;
  for (;;) {
    if (!text.view(at, want, bytes)) return LineAt::read_failed;
    // Taken before the leading newline is cut off, so that `at` and the short-view test count it.
    // For offset 5000 the first view is 4999 to 6023 and the next starts at 6023.
    const std::size_t got = bytes.size();
    if (first) {
      if (offset > 0) {
        if (bytes.empty() || bytes.front() != '\n') return LineAt::not_a_line;
        bytes.remove_prefix(1);
      }
      first = false;
    }
    const std::size_t newline = bytes.find('\n');
    if (newline != std::string_view::npos) {
      line.append(bytes.substr(0, newline + 1));
      return LineAt::line;
    }
    line.append(bytes);
    if (got < want) return line.empty() ? LineAt::not_a_line : LineAt::line;
    at += got;
    // Quadrupling from 1024 up to 16 MiB keeps short lines cheap and long ones to few views.
    want = std::min<std::size_t>(want * 4, std::size_t{16} << 20);
  }
}

}  // namespace gffgene::index
