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

bool scan_regular_file(int fd, const LineMatcher& matcher, ReadFailure* failure) {
  // A file of one byte or none leaves part of this unset, so the gzip check gets a view of just
  // the `got` bytes.
  char first[2];
  ssize_t got;
  do {
    got = pread(fd, first, sizeof first, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    note_failure(failure, ReadFailure::Kind::read_error, errno, 0);
    return false;
  }
  // Compressed files stream: inflating, not moving bytes, sets their pace.
  // pread left the descriptor's offset at the file's start.
  if (has_gzip_magic({first, static_cast<std::size_t>(got)})) {
    return scan_stream(read_gzip(read_from_fd(fd, failure), failure), matcher, STREAM_BLOCK_SIZE,
                       failure);
  }
  return scan_file(fd, matcher, {}, failure);
}

}  // namespace

bool scan_input(int fd, const LineMatcher& matcher, ReadFailure* failure,
                const InterruptedFn* interrupted) {
  struct stat status {};
  // An input whose fstat fails is read as a stream, like a pipe.
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    // `interrupted` is not passed on here; it goes only to the stream's reads below.
    return scan_regular_file(fd, matcher, failure);
  }
  const ReadFn from_fd = read_from_fd(fd, failure, interrupted);
  const auto first = read_first_bytes(from_fd, 2);
  if (!first) {
    return false;
  }
  const bool compressed = has_gzip_magic(*first);
  // A pipe has no offset to go back to, so the bytes taken for the check are handed out again
  // ahead of the rest. This comes before inflating: without them the gzip header, or a plain first
  // line, would lose its start.
  ReadFn source = read_after_prefix(*first, from_fd);
  if (compressed) {
    source = read_gzip(std::move(source), failure);
  }
  return scan_stream(source, matcher, STREAM_BLOCK_SIZE, failure);
}

}  // namespace gffgene
