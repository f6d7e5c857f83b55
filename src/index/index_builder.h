// SPDX-License-Identifier: MIT
// The index of one pass, in memory while the lines go by, then written out
// in the file layout. Memory grows with the distinct keys (about 40 bytes
// each) and with the postings of keys that repeat (a byte or two each);
// pure: the caller hands it lines and a descriptor to write to.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "index_format.h"
#include "line_keys.h"

namespace gffgene::index {

struct BgzfMember {
  std::uint64_t file_offset;  // where the member starts in the file
  std::uint64_t text_offset;  // where its text starts in the decompressed text
};

class IndexBuilder {
 public:
  IndexBuilder();

  // A block of whole lines at `offset` in the text. The keys of its lines
  // count only once the next block starts or the pass ends; forget_block
  // drops them (a reader took the block back). False once the text reached
  // "##FASTA": nothing after it is annotation.
  bool add_block(std::string_view lines, std::uint64_t offset);
  void forget_block();
  // Ends the pass: the pending block counts.
  void finish_pass();

  std::uint64_t text_size() const { return text_size_; }
  std::uint64_t line_count() const { return line_count_; }
  std::uint64_t key_count() const { return key_count_; }

  // Writes the whole index to `fd` (at its start) for a source of this
  // identity and form; false with errno set when a write fails. The
  // members are the BGZF file's, in order, empty for plain text. Once only:
  // the keys are put in order where they are held.
  bool write(int fd, const SourceIdentity& source, SourceForm form,
             const std::vector<BgzfMember>& members);

  // For the tests: key postings as added, the hash table's slot count.
  std::size_t slot_count() const { return slots_.size(); }

 private:
  // One key a slot, at the slot its hash's top bits name or the first free
  // one after: a posting costs one random access, and the slots in order
  // are the keys nearly in hash order, as they are written.
  struct Slot {
    std::uint64_t hash;
    std::uint64_t first = EMPTY;  // the first posting; EMPTY: a free slot
    std::uint64_t last;           // the last posting
    std::uint32_t head;           // chunk of the later postings' deltas; 0: none yet
    std::uint32_t tail;
  };
  static constexpr std::uint64_t EMPTY = ~std::uint64_t{0};
  std::size_t home(std::uint64_t hash) const { return static_cast<std::size_t>(hash >> shift_); }
  struct Pending {
    std::uint64_t hash;
    std::uint64_t offset;
  };
  void add_posting(std::uint64_t hash, std::uint64_t offset);
  void append_delta(Slot& key, std::uint64_t delta);
  void grow();

  std::vector<Slot> slots_;
  unsigned shift_;                     // 64 less the log of the slot count
  std::vector<unsigned char> chunks_;  // CHUNK-byte chunks: next (4), used (1), data
  std::vector<Pending> pending_;
  std::uint64_t pending_lines_ = 0;
  std::uint64_t pending_end_ = 0;
  bool pending_fasta_ = false;
  bool fasta_ = false;
  std::uint64_t text_size_ = 0;
  std::uint64_t line_count_ = 0;
  std::uint64_t key_count_ = 0;
  LineKeysScratch scratch_;
};

}  // namespace gffgene::index
