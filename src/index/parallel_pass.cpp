// SPDX-License-Identifier: MIT
#include "parallel_pass.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "member_inflate.h"
#include "work_threads.h"

namespace gffgene::index {

namespace {

// A piece of this many bytes (or members) at least, and about four a
// thread, so that a slow thread holds up little of the pass.
constexpr std::uint64_t LEAST_PIECE_BYTES = 8 << 20;
constexpr std::uint64_t LEAST_PIECE_MEMBERS = 64;
constexpr unsigned PIECES_A_THREAD = 4;
// Each read of a piece: small enough to be parsed from L2.
constexpr std::size_t READ_SIZE = 512 * 1024;

// The formats the scan refuses by their first bytes (xz, zstd, bzip2, and
// FASTA, which starts with '>'): such a file takes the scan's way, which
// tells.
bool may_be_refused(std::string_view head) {
  if (head.empty()) return true;
  const char first = head.front();
  return first == '>' || first == '\xFD' || first == '\x28' || head.starts_with("BZ");
}

// The lines that start in [begin, end) of the text, parsed into `piece`
// from `fill`, which reads the text from `from` (begin - 1 or before, or
// 0): fill(into, room) gives the bytes put there, 0 at the text's end, -1
// when a read fails or the data does not check (`room` is
// MEMBER_TEXT_ROOM at least). False when a read fails.
template <typename Fill>
bool parse_piece(std::uint64_t from, std::uint64_t begin, std::uint64_t end, Fill&& fill,
                 std::string& buffer, PieceKeys& piece, const std::atomic<std::uint64_t>& fasta) {
  if (buffer.size() < 2 * READ_SIZE) buffer.resize(2 * READ_SIZE);
  std::uint64_t base = from;  // the text offset of buffer[0]
  std::size_t held = 0;
  // Until the first line that starts at or after `begin`: the one after
  // the first newline at begin - 1 or later.
  bool seeking = begin > 0;
  bool at_end = false;
  for (;;) {
    if (buffer.size() - held < MEMBER_TEXT_ROOM) buffer.resize(buffer.size() * 2);
    const std::ptrdiff_t got =
        at_end ? 0 : fill(buffer.data() + held, std::min(buffer.size() - held, 2 * READ_SIZE));
    if (got < 0) return false;
    at_end = got == 0;
    held += static_cast<std::size_t>(got);
    std::size_t start = 0;
    if (seeking) {
      // Bytes before begin - 1 are the piece before's.
      const std::size_t skip = static_cast<std::size_t>(
          std::min<std::uint64_t>(begin - 1 - std::min(begin - 1, base), held));
      const void* newline = std::memchr(buffer.data() + skip, '\n', held - skip);
      if (newline == nullptr) {
        if (at_end) return true;
        base += held;
        held = 0;
        continue;
      }
      start = static_cast<std::size_t>(static_cast<const char*>(newline) - buffer.data()) + 1;
      seeking = false;
    }
    if (base + start >= end || base + start >= fasta.load(std::memory_order_relaxed)) return true;
    // Whole lines, those that start before `end`.
    std::size_t whole = held;
    if (!at_end) {
      const char* last =
          static_cast<const char*>(memrchr(buffer.data() + start, '\n', held - start));
      whole = last == nullptr ? start : static_cast<std::size_t>(last - buffer.data()) + 1;
    }
    bool last_lines = at_end;
    if (base + whole > end) {
      // The line that holds byte end - 1 is the piece's last.
      const std::size_t in_end = static_cast<std::size_t>(end - 1 - base);
      const void* newline = std::memchr(buffer.data() + in_end, '\n', whole - in_end);
      whole = newline == nullptr
                  ? whole
                  : static_cast<std::size_t>(static_cast<const char*>(newline) - buffer.data()) + 1;
      last_lines = true;
    }
    if (whole > start &&
        !piece.add_lines(std::string_view(buffer.data() + start, whole - start), base + start)) {
      return true;
    }
    if (last_lines) return true;
    std::memmove(buffer.data(), buffer.data() + whole, held - whole);
    base += whole;
    held -= whole;
  }
}

// Pieces parsed by `threads`, each by parse(piece number, its keys,
// buffer); irregular when any says so.
template <typename Parse>
PassOutcome run_pieces(std::size_t count, unsigned threads, IndexBuilder& builder, Parse&& parse) {
  std::vector<std::unique_ptr<PieceKeys>> pieces(count);
  std::vector<std::string> buffers(threads);
  std::atomic<bool> irregular{false};
  run_in_threads(threads, count, [&](unsigned worker, std::size_t index) {
    if (irregular.load(std::memory_order_relaxed)) return;
    pieces[index] = std::make_unique<PieceKeys>();
    if (!parse(index, *pieces[index], buffers[worker])) irregular = true;
  });
  PassOutcome outcome;
  if (irregular) return outcome;
  builder.take_pieces(std::move(pieces));
  outcome.end = PassEnd::done;
  outcome.pieces = count;
  return outcome;
}

// Where "##FASTA" ended the text, once a piece found it: pieces after it
// stop.
void note_fasta(std::atomic<std::uint64_t>& fasta, const PieceKeys& piece) {
  if (!piece.fasta) return;
  std::uint64_t seen = fasta.load();
  while (piece.text_end < seen && !fasta.compare_exchange_weak(seen, piece.text_end)) {
  }
}

}  // namespace

bool inflate_member(int fd, const MemberSpan& span, std::string& compressed, char* text) {
  return inflate_member(fd, span.file_offset, span.size, span.text_size, compressed, text);
}

PassOutcome index_plain_in_pieces(int fd, std::uint64_t size, std::string_view head,
                                  const PassSettings& settings, IndexBuilder& builder) {
  if (may_be_refused(head) || size == 0) return {};
  const std::uint64_t piece_bytes =
      settings.piece_bytes != 0
          ? settings.piece_bytes
          : std::max(LEAST_PIECE_BYTES, size / (settings.threads * PIECES_A_THREAD) + 1);
  const std::size_t count = static_cast<std::size_t>((size + piece_bytes - 1) / piece_bytes);
  std::atomic<std::uint64_t> fasta{~std::uint64_t{0}};
  return run_pieces(count, settings.threads, builder,
                    [&](std::size_t index, PieceKeys& piece, std::string& buffer) {
                      const std::uint64_t begin = index * piece_bytes;
                      const std::uint64_t end = std::min(size, begin + piece_bytes);
                      std::uint64_t at = begin == 0 ? 0 : begin - 1;
                      const auto fill = [&](char* into, std::size_t room) -> std::ptrdiff_t {
                        for (;;) {
                          const ssize_t got = pread(fd, into, room, static_cast<off_t>(at));
                          if (got < 0 && errno == EINTR) continue;
                          if (got > 0) at += static_cast<std::uint64_t>(got);
                          return got;
                        }
                      };
                      const bool read = parse_piece(at, begin, end, fill, buffer, piece, fasta);
                      note_fasta(fasta, piece);
                      return read;
                    });
}

PassOutcome index_bgzf_in_pieces(int fd, const std::vector<MemberSpan>& members,
                                 const PassSettings& settings, IndexBuilder& builder) {
  if (members.empty()) return {};
  const std::uint64_t piece_members =
      settings.piece_members != 0
          ? settings.piece_members
          : std::max<std::uint64_t>(LEAST_PIECE_MEMBERS,
                                    members.size() / (settings.threads * PIECES_A_THREAD) + 1);
  const std::size_t count =
      static_cast<std::size_t>((members.size() + piece_members - 1) / piece_members);
  const std::uint64_t text_size = members.back().text_offset + members.back().text_size;
  std::atomic<std::uint64_t> fasta{~std::uint64_t{0}};
  return run_pieces(count, settings.threads, builder,
                    [&](std::size_t index, PieceKeys& piece, std::string& buffer) {
                      const std::size_t first = static_cast<std::size_t>(index * piece_members);
                      const std::size_t stop = static_cast<std::size_t>(
                          std::min<std::uint64_t>(members.size(), first + piece_members));
                      const std::uint64_t begin = members[first].text_offset;
                      const std::uint64_t end =
                          stop < members.size() ? members[stop].text_offset : text_size;
                      std::string compressed;
                      if (begin == end) {
                        // Members without text are checked all the same, as the gzip
                        // reader checks them.
                        for (std::size_t member = first; member < stop; ++member) {
                          if (!inflate_member(fd, members[member], compressed, buffer.data()))
                            return false;
                        }
                        return true;
                      }
                      // From the member that holds the byte before `begin`.
                      std::size_t next = first;
                      while (next > 0 && begin > 0 && members[next].text_offset >= begin) --next;
                      const auto fill = [&](char* into, std::size_t) -> std::ptrdiff_t {
                        while (next < members.size() && members[next].text_size == 0) {
                          // Empty members are checked as the gzip reader checks them.
                          if (!inflate_member(fd, members[next], compressed, into)) return -1;
                          ++next;
                        }
                        if (next == members.size()) return 0;
                        const MemberSpan& member = members[next++];
                        if (!inflate_member(fd, member, compressed, into)) return -1;
                        return static_cast<std::ptrdiff_t>(member.text_size);
                      };
                      const bool read = parse_piece(members[next].text_offset, begin, end, fill,
                                                    buffer, piece, fasta);
                      note_fasta(fasta, piece);
                      if (!read) return false;
                      // The piece's last line may end with its text, before members
                      // without text that no piece reads on through: checked here.
                      if (piece.fasta) return true;
                      for (next = std::max(next, first); next < stop; ++next) {
                        if (!inflate_member(fd, members[next], compressed, buffer.data())) {
                          return false;
                        }
                      }
                      return true;
                    });
}

}  // namespace gffgene::index
