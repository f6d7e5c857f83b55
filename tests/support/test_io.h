// SPDX-License-Identifier: MIT
// What the tests share for feeding bytes in: a source that hands out a
// string a few bytes at a time, and temporary files that remove themselves.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "byte_source.h"

namespace gffgene::testing {

// Hands out `bytes` at most `piece` bytes a read; at the end gives 0, or
// -1 when `fail_at_end` asks for a read failure there. `bytes` must outlive
// the source.
inline ReadFn read_in_pieces(const std::string& bytes, std::size_t piece,
                             bool fail_at_end = false) {
  return [&bytes, piece, fail_at_end, at = std::size_t{0}](
             char* destination, std::size_t capacity) mutable -> std::ptrdiff_t {
    if (at == bytes.size()) return fail_at_end ? -1 : 0;
    const std::size_t count = std::min({piece, capacity, bytes.size() - at});
    std::copy_n(bytes.data() + at, count, destination);
    at += count;
    return static_cast<std::ptrdiff_t>(count);
  };
}

// A path in the temporary directory that no other test or run shares.
inline std::string unique_temp_path(const std::string& label) {
  static std::atomic<unsigned> serial{0};
  return (std::filesystem::temp_directory_path() / ("gffgene-test-" + std::to_string(getpid()) +
                                                    "-" + std::to_string(serial++) + "-" + label))
      .string();
}

// A file holding `bytes` for as long as the object lives.
struct TempFile {
  std::string path;
  explicit TempFile(const std::string& bytes, const std::string& label = "file")
      : path(unique_temp_path(label)) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { std::filesystem::remove(path); }
};

}  // namespace gffgene::testing
