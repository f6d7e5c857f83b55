// SPDX-License-Identifier: MIT
// gffgene-index's work: one pass over FILE, the index written beside it
// under a temporary name and renamed into place, so that a reader sees the
// old index or the new one, never half of one. Prints nothing.
#pragma once

#include <cstdint>
#include <string>

namespace gffgene::index {

struct BuildOutcome {
  bool written = false;
  std::string message;     // why not, for "gffgene-index: FILE: message"
  std::string index_path;  // FILE.ggi
  std::uint64_t index_size = 0;
  std::uint64_t text_size = 0;  // bytes of annotation text indexed
  std::uint64_t line_count = 0;
  std::uint64_t key_count = 0;
  bool compressed = false;
  std::uint64_t pieces = 0;  // parsed side by side; 0: read in one pass of blocks
};

struct BuildSettings {
  unsigned threads = 1;  // 1: all in the caller's, in one pass of blocks
  // Bytes of a plain file, members of a BGZF file, a piece of the pass
  // (0: chosen for the threads).
  std::uint64_t piece_bytes = 0;
  std::uint64_t piece_members = 0;
};

// Up to 8 threads (no more than the CPUs it may run on) for a file of
// 16 MiB or more; one below.
BuildOutcome build_index(const std::string& path);
// With `threads` (1: all in the caller's), for the tests.
BuildOutcome build_index(const std::string& path, unsigned threads);
// With pieces of the tests' size too.
BuildOutcome build_index(const std::string& path, const BuildSettings& settings);

}  // namespace gffgene::index
