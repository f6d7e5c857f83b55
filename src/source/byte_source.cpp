// SPDX-License-Identifier: MIT
#include "byte_source.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace gffgene {

void note_failure(ReadFailure* failure, ReadFailure::Kind kind, int error_number,
                  std::int64_t offset) {
  if (failure != nullptr && failure->kind == ReadFailure::Kind::none) {
    *failure = {kind, error_number, offset};
  }
}

ReadFn read_from_fd(int fd, ReadFailure* failure) {
  // Two words, which std::function holds without allocating: the offset
  // of a failure is asked of the descriptor, which knows it for files.
  return [fd, failure](char* destination, std::size_t capacity) -> std::ptrdiff_t {
    for (;;) {
      const ssize_t count = read(fd, destination, capacity);
      if (count >= 0) return count;
      if (errno != EINTR) {
        const int error_number = errno;
        note_failure(failure, ReadFailure::Kind::read_error, error_number,
                     failure != nullptr ? lseek(fd, 0, SEEK_CUR) : -1);
        return -1;
      }
    }
  };
}

ReadFn read_after_prefix(std::string prefix, ReadFn rest) {
  return [prefix = std::move(prefix), rest = std::move(rest), given = std::size_t{0}](
             char* destination, std::size_t capacity) mutable -> std::ptrdiff_t {
    if (given < prefix.size()) {
      const std::size_t count = std::min(capacity, prefix.size() - given);
      std::memcpy(destination, prefix.data() + given, count);
      given += count;
      return static_cast<std::ptrdiff_t>(count);
    }
    return rest(destination, capacity);
  };
}

std::optional<std::string> read_first_bytes(const ReadFn& read_some, std::size_t count) {
  std::string first(count, '\0');
  std::size_t held = 0;
  while (held < first.size()) {
    const std::ptrdiff_t got = read_some(first.data() + held, first.size() - held);
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    held += static_cast<std::size_t>(got);
  }
  first.resize(held);
  return first;
}

}  // namespace gffgene
