// SPDX-License-Identifier: MIT
// The one way in: every program and the Python package scan their input
// through scan_input, which picks the reader (a regular file read or
// scanned in place, a pipe, gzip and BGZF), drives the matcher, keeps the
// lines it confirms (line_matcher.h) and tells how the scan ended in one
// vocabulary.
#pragma once

#include <cstdint>
#include <functional>

#include "block_consumer.h"
#include "byte_source.h"
#include "file_scan.h"
#include "kept_lines.h"
#include "line_matcher.h"

namespace gffgene {

// Asked before each block of lines is searched, and when a read of a pipe
// is interrupted by a signal; true ends the scan there (a caller's
// interrupt). Empty: never asked.
using StopCheck = std::function<bool()>;

// How a scan ended.
struct ScanEnd {
  bool failed =
      false;  // a read failed, memory ran out, or the format is not read; `failure` says why
  bool stopped = false;  // the stop check ended it before the input's end
  ReadFailure failure;
};

struct ScanOptions {
  StopCheck stop;
  // Inputs that are plainly of another format (xz, bzip2, zstd by their
  // first bytes; FASTA) end the scan as failed rather than being read as
  // text that holds no annotation.
  bool refuse_other_formats = false;
  // How a regular file is read (the tests and the benchmark set these; the
  // defaults are the programs').
  FileScanSettings file;
  const CopyHooks* hooks = nullptr;  // for tests
};

// Scans the open input `fd` from its start (a regular file) or from where
// it stands (a pipe) with `matcher`, keeping the lines it confirms in
// `kept`, until the input ends or the matcher wants no more.
ScanEnd scan_input(int fd, const LineMatcher& matcher, KeptLines& kept,
                   const ScanOptions& options = {});

// Between a reader and a matcher: what scan_input runs, for tests and fuzz
// targets that drive one reader themselves.
class LineEngine {
 public:
  LineEngine(const LineMatcher& matcher, KeptLines& kept, const CopyHooks* hooks = nullptr,
             StopCheck stop = {});
  BlockConsumer consumer();
  bool out_of_memory() const { return keeper_.out_of_memory(); }
  bool stopped() const { return stopped_; }
  // Bytes handed out and not taken back: where the next block starts.
  std::uint64_t offset() const { return offset_; }
  // Asks the stop check, and remembers a yes.
  bool stop_asked();

 private:
  bool take(std::string_view lines);
  void forget();
  static bool take_over(void* engine, std::string_view line, std::uint64_t offset,
                        const LineNames& names);

  const LineMatcher& matcher_;
  KeptLines& kept_;
  LineKeeper keeper_;
  StopCheck stop_;
  KeptLines::Mark mark_;
  std::uint64_t offset_ = 0;         // of the next block in the input
  std::uint64_t last_size_ = 0;      // of the last block taken
  LineAssembler* source_ = nullptr;  // the next block's buffer; null: in place
  bool first_block_ = true;
  bool stopped_ = false;
};

}  // namespace gffgene
