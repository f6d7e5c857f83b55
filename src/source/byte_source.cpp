// SPDX-License-Identifier: MIT
#include "byte_source.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace gffgene {

ReadFn read_from_fd(int fd) {
  return [fd](char* destination, std::size_t capacity) -> std::ptrdiff_t {
    for (;;) {
      const ssize_t count = read(fd, destination, capacity);
      if (count >= 0 || errno != EINTR) {
        return count >= 0 ? count : -1;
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
