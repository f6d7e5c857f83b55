// SPDX-License-Identifier: MIT
#include "input_scan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "byte_source.h"
#include "file_scan.h"
#include "gzip_reader.h"
#include "stream_scan.h"

namespace gffgene {

namespace {

bool scan_regular_file(int fd, const LineMatcher& matcher) {
  char first[2];
  ssize_t got;
  do {
    got = pread(fd, first, sizeof first, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    return false;
  }
  // Compressed files stream: inflating, not moving bytes, sets their pace.
  // pread left the descriptor's offset at the file's start.
  if (has_gzip_magic({first, static_cast<std::size_t>(got)})) {
    return scan_stream(read_gzip(read_from_fd(fd)), matcher);
  }
  return scan_file(fd, matcher);
}

}  // namespace

bool scan_input(int fd, const LineMatcher& matcher) {
  struct stat status {};
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    return scan_regular_file(fd, matcher);
  }
  const ReadFn from_fd = read_from_fd(fd);
  const auto first = read_first_bytes(from_fd, 2);
  if (!first) {
    return false;
  }
  const bool compressed = has_gzip_magic(*first);
  ReadFn source = read_after_prefix(*first, from_fd);
  if (compressed) {
    source = read_gzip(std::move(source));
  }
  return scan_stream(source, matcher);
}

}  // namespace gffgene
