// SPDX-License-Identifier: MIT
// Preloaded into the program by the fault tests: read() on the input (any
// descriptor from 3 on) fails with EIO once GFFGENE_FAIL_READ_AFTER bytes
// have been read from it (counted from when a variable is first seen).
// GFFGENE_READ_PIECE caps every such read at that many bytes, and
// GFFGENE_READ_CUT_AT ends the read that would cross that offset there, so
// that a test chooses how the input arrives.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace {

constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();

std::size_t setting(const char* text) {
  return text == nullptr ? NONE : std::strtoull(text, nullptr, 10);
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
  using ReadFunction = ssize_t (*)(int, void*, size_t);
  static const auto real_read = reinterpret_cast<ReadFunction>(dlsym(RTLD_NEXT, "read"));
  // Asked at every read, so that a process may set them once it has started
  // (an interpreter, after its imports); reads while none is set are not
  // counted.
  const char* limit_text = std::getenv("GFFGENE_FAIL_READ_AFTER");
  const char* piece_text = std::getenv("GFFGENE_READ_PIECE");
  const char* cut_text = std::getenv("GFFGENE_READ_CUT_AT");
  static std::size_t delivered = 0;
  if (fd < 3 || (limit_text == nullptr && piece_text == nullptr && cut_text == nullptr)) {
    return real_read(fd, buffer, count);
  }
  const std::size_t limit = setting(limit_text);
  const std::size_t piece = setting(piece_text);
  const std::size_t cut_at = setting(cut_text);
  if (delivered >= limit) {
    errno = EIO;
    return -1;
  }
  std::size_t allowed = limit - delivered < count ? limit - delivered : count;
  if (piece != 0 && allowed > piece) allowed = piece;
  if (delivered < cut_at && cut_at - delivered < allowed) allowed = cut_at - delivered;
  const ssize_t got = real_read(fd, buffer, allowed);
  if (got > 0) delivered += static_cast<std::size_t>(got);
  return got;
}
