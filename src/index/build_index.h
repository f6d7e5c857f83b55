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
};

// Up to 8 threads for a file of 16 MiB or more; one below.
BuildOutcome build_index(const std::string& path);
// With `threads` (1: all in the caller's), for the tests.
BuildOutcome build_index(const std::string& path, unsigned threads);

}  // namespace gffgene::index
