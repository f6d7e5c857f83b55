// SPDX-License-Identifier: MIT
// Preloaded into the program by the fault tests: read() on the input (any
// descriptor from 3 on) fails with EIO once GFFGENE_FAIL_READ_AFTER bytes
// have been read from it (counted from when the variable is first seen).
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
  using ReadFunction = ssize_t (*)(int, void*, size_t);
  static const auto real_read = reinterpret_cast<ReadFunction>(dlsym(RTLD_NEXT, "read"));
  // Asked at every read, so that a process may set it once it has started
  // (an interpreter, after its imports); reads while it is unset are not
  // counted.
  const char* limit_text = std::getenv("GFFGENE_FAIL_READ_AFTER");
  static std::size_t delivered = 0;
  if (fd < 3 || limit_text == nullptr) {
    return real_read(fd, buffer, count);
  }
  const std::size_t limit = std::strtoull(limit_text, nullptr, 10);
  if (delivered >= limit) {
    errno = EIO;
    return -1;
  }
  const std::size_t allowed = limit - delivered < count ? limit - delivered : count;
  const ssize_t got = real_read(fd, buffer, allowed);
  if (got > 0) delivered += static_cast<std::size_t>(got);
  return got;
}
