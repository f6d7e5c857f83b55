// SPDX-License-Identifier: MIT
// The index of one pass, in memory while the lines go by, then written out
// in the file layout. The pass hands its keys to pieces (piece_keys.h):
// one that takes blocks in order here (add_block), or pieces parsed side
// by side by threads of their own (take_pieces). Writing groups each
// partition of the hash space in a table of its own (key_table.h), the
// partitions shared out to threads, then lays the sections out and takes
// each block's check value, in parallel too: the index is the same bytes
// whatever the threads and however the text was cut into pieces. Memory:
// 12 bytes a key of a line while the pass runs, then about the index's
// size twice. Pure: the caller hands it lines and a descriptor to write to.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "index_format.h"
#include "key_table.h"
#include "line_keys.h"
#include "piece_keys.h"

namespace gffgene::index {

struct BgzfMember {
  std::uint64_t file_offset;  // where the member starts in the file
  std::uint64_t text_offset;  // where its text starts in the decompressed text
};

class IndexBuilder {
 public:
  // `threads` for writing (1: everything in the caller's thread).
  explicit IndexBuilder(unsigned threads = 1);
  IndexBuilder(const IndexBuilder&) = delete;
  IndexBuilder& operator=(const IndexBuilder&) = delete;

  // A block of whole lines at `offset` in the text. The keys of its lines
  // count only once the next block starts or the pass ends; forget_block
  // drops them (a reader took the block back). False once the text reached
  // "##FASTA": nothing after it is annotation.
  bool add_block(std::string_view lines, std::uint64_t offset);
  void forget_block();
  // Ends the pass: the pending block counts, and every posting is in.
  void finish_pass();
  // Instead of blocks: the whole text's pieces, in text order, each parsed
  // to its end or to "##FASTA" (pieces after that one are not annotation).
  void take_pieces(std::vector<std::unique_ptr<PieceKeys>> pieces);

  // Nothing runs once a call returns; kept for callers that end early.
  void stop() {}

  std::uint64_t text_size() const { return text_size_; }
  std::uint64_t line_count() const { return line_count_; }
  // Known once written.
  std::uint64_t key_count() const { return key_count_; }

  // Writes the whole index to `fd` (at its start) for a source of this
  // identity and form; false with errno set when a write fails. The
  // members are the BGZF file's, in order, empty for plain text. Once only,
  // after finish_pass or take_pieces.
  bool write(int fd, const SourceIdentity& source, SourceForm form,
             const std::vector<BgzfMember>& members);

 private:
  void commit_pending();

  unsigned threads_;
  std::vector<std::unique_ptr<PieceKeys>> pieces_;  // in text order
  std::vector<Posting> pending_;                    // the last block's, until it counts
  std::uint64_t pending_keyed_lines_ = 0;
  std::uint64_t pending_end_ = 0;
  bool pending_fasta_ = false;
  bool fasta_ = false;
  std::uint64_t text_size_ = 0;
  std::uint64_t line_count_ = 0;
  std::uint64_t key_count_ = 0;
  LineKeysScratch scratch_;
};

}  // namespace gffgene::index
