// SPDX-License-Identifier: MIT
// The index of one pass, in memory while the lines go by, then written out
// in the file layout. The keys are held in shares of the hash space
// (key_table.h); with threads, blocks are parsed by workers and each share
// takes its postings in file order in a thread of its own, so the index is
// the same bytes whatever the threads. Memory grows with the distinct keys
// (about 64-128 bytes each while building) and with the postings of keys
// that repeat (a byte or two each). Pure: the caller hands it lines and a
// descriptor to write to.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "index_format.h"
#include "key_table.h"
#include "line_keys.h"

namespace gffgene::index {

struct BgzfMember {
  std::uint64_t file_offset;  // where the member starts in the file
  std::uint64_t text_offset;  // where its text starts in the decompressed text
};

class IndexBuilder {
 public:
  // `threads` 1: everything in the caller's thread.
  explicit IndexBuilder(unsigned threads = 1);
  ~IndexBuilder();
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

  // Ends the threads wherever the pass stands (after a failure).
  void stop() { stop_threads(); }

  std::uint64_t text_size() const { return text_size_; }
  std::uint64_t line_count() const { return line_count_; }
  std::uint64_t key_count() const;

  // Writes the whole index to `fd` (at its start) for a source of this
  // identity and form; false with errno set when a write fails. The
  // members are the BGZF file's, in order, empty for plain text. Once only,
  // after finish_pass: the keys are put in order where they are held.
  bool write(int fd, const SourceIdentity& source, SourceForm form,
             const std::vector<BgzfMember>& members);

  static constexpr unsigned SHARE_BITS = 4;
  static constexpr unsigned SHARES = 1u << SHARE_BITS;

 private:
  struct Pending {
    std::uint64_t hash;
    std::uint64_t offset;
  };
  // One block: its bytes (a copy, with threads), and once parsed, its
  // postings by share.
  struct Job {
    std::string bytes;
    std::string_view lines;
    std::uint64_t offset = 0;
    std::vector<Pending> shares[SHARES];
    std::uint64_t keyed_lines = 0;
    bool parsed = false;
    unsigned inserted = 0;  // shares' threads done with it
  };
  void parse(Job& job);
  void commit_pending();
  void parse_worker();
  void share_worker(unsigned first_share, unsigned share_step);
  void stop_threads();

  unsigned threads_;
  std::vector<KeyTable> tables_;
  std::unique_ptr<Job> pending_;
  std::uint64_t pending_end_ = 0;
  bool pending_fasta_ = false;
  bool fasta_ = false;
  std::uint64_t text_size_ = 0;
  std::uint64_t line_count_ = 0;
  LineKeysScratch scratch_;

  // With threads: the jobs committed and not yet in every share, in file
  // order, and the jobs to parse.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job*> to_parse_;
  std::deque<std::unique_ptr<Job>> committed_;
  std::uint64_t committed_first_ = 0;      // sequence number of committed_.front()
  std::vector<std::uint64_t> share_next_;  // per share thread: the next job's number
  bool ending_ = false;
  bool failed_ = false;  // memory ran short in a thread
  unsigned share_threads_ = 0;
  std::vector<std::thread> workers_;
};

}  // namespace gffgene::index
