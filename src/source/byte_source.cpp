// SPDX-License-Identifier: MIT
#include "byte_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace gffgene {

void note_failure(ReadFailure* failure, ReadFailure::Kind kind, int error_number,
                  std::int64_t offset) {
  if (failure != nullptr && failure->kind == ReadFailure::Kind::none) {
    *failure = {kind, error_number, offset, nullptr, nullptr};
  }
}

namespace {

std::ptrdiff_t read_some(int fd, ReadFailure* failure, const InterruptedFn* interrupted,
                         char* destination, std::size_t capacity) {
  for (;;) {
    const ssize_t count = read(fd, destination, capacity);
    if (count >= 0) return count;
    if (errno != EINTR) {
      const int error_number = errno;
      note_failure(failure, ReadFailure::Kind::read_error, error_number,
                   failure != nullptr ? lseek(fd, 0, SEEK_CUR) : -1);
      return -1;
    }
    // A pipe that sends nothing would otherwise hold a caller that wants to
    // stop (Ctrl-C in an interpreter) for as long as it stays silent.
    if (interrupted != nullptr && (*interrupted)()) return -1;
  }
}

}  // namespace

ReadFn read_from_fd(int fd, ReadFailure* failure, const InterruptedFn* interrupted) {
  // The programs pass no check: two words, which std::function holds
  // without allocating. The offset of a failure is asked of the
  // descriptor, which knows it for files.
  if (interrupted == nullptr) {
    return [fd, failure](char* destination, std::size_t capacity) {
      return read_some(fd, failure, nullptr, destination, capacity);
    };
  }
  return [fd, failure, interrupted](char* destination, std::size_t capacity) {
    return read_some(fd, failure, interrupted, destination, capacity);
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

std::optional<std::string> read_all(int fd) {
  constexpr std::size_t chunk = 64 * 1024;
  const ReadFn read_some = read_from_fd(fd);
  std::string bytes;
  // A file's size, when it has one, spares the bytes the slack of growing.
  struct stat status {};
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
    bytes.reserve(static_cast<std::size_t>(status.st_size) + chunk);
  }
  for (;;) {
    const std::size_t held = bytes.size();
    bytes.resize(held + chunk);
    const std::ptrdiff_t got = read_some(bytes.data() + held, chunk);
    if (got < 0) return std::nullopt;
    bytes.resize(held + static_cast<std::size_t>(got));
    if (got == 0) return bytes;
  }
}

bool read_at(int fd, void* into, std::size_t size, std::uint64_t offset, std::size_t& got) {
  char* const bytes = static_cast<char*>(into);
  got = 0;
  while (got < size) {
    const ssize_t part = pread(fd, bytes + got, size - got, static_cast<off_t>(offset + got));
    if (part < 0 && errno == EINTR) continue;
    if (part < 0) return false;
    if (part == 0) break;
    got += static_cast<std::size_t>(part);
  }
  return true;
}

}  // namespace gffgene
