// SPDX-License-Identifier: MIT
#include "source_identity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "byte_source.h"

namespace gffgene::index {

namespace {

// Fails on a short read as well as on a read error, and sets errno to EIO for the short one,
// because the callers build their message from errno.
bool read_exactly(int fd, unsigned char* into, std::size_t size, std::uint64_t offset) {
  std::size_t got = 0;
  if (!read_at(fd, into, size, offset, got)) return false;
  if (got < size) errno = EIO;  // shorter than its size a moment ago
  return got == size;
}

}  // namespace

std::optional<SourceIdentity> identify_source(int fd, std::string& problem) {
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    problem = std::string("cannot stat it: ") + std::strerror(errno);
    return std::nullopt;
  }
  SourceIdentity identity;
  identity.size = static_cast<std::uint64_t>(status.st_size);
  // Widened before multiplying so the product is computed in 64 bits; 2 s and 5 ns give
  // 2000000005.
  identity.mtime_ns =
      static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
  identity.ctime_ns =
      static_cast<std::int64_t>(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
  identity.dev = static_cast<std::uint64_t>(status.st_dev);
  identity.inode = static_cast<std::uint64_t>(status.st_ino);
  // Capped at the file's size so that size - edge below cannot wrap. A 100-byte file has both
  // reads cover bytes 0 to 99, giving equal CRCs.
  const std::uint64_t edge = std::min<std::uint64_t>(CHECKED_EDGE, identity.size);
  std::vector<unsigned char> bytes(static_cast<std::size_t>(edge));
  if (!read_exactly(fd, bytes.data(), bytes.size(), 0)) {
    problem = std::string("read error: ") + std::strerror(errno);
    return std::nullopt;
  }
  // Taken before the second read, which reuses the buffer.
  identity.first_crc = crc32_of(bytes.data(), bytes.size());
  if (!read_exactly(fd, bytes.data(), bytes.size(), identity.size - edge)) {
    problem = std::string("read error: ") + std::strerror(errno);
    return std::nullopt;
  }
  identity.last_crc = crc32_of(bytes.data(), bytes.size());
  return identity;
}

// Returns the first difference found, or an empty string when all fields agree. A same-size change
// between the two checked edges shows only in the times.
std::string identity_difference(const SourceIdentity& recorded, const SourceIdentity& now) {
  if (recorded.dev != now.dev || recorded.inode != now.inode) return "it is another file now";
  if (recorded.size != now.size) {
    return "its size changed from " + std::to_string(recorded.size) + " to " +
           std::to_string(now.size) + " bytes";
  }
  if (recorded.first_crc != now.first_crc || recorded.last_crc != now.last_crc) {
    return "its first or last bytes changed";
  }
  if (recorded.mtime_ns != now.mtime_ns) return "it was modified";
  // Tested after mtime, since a write moves both times and would otherwise be reported here.
  if (recorded.ctime_ns != now.ctime_ns) return "it was written to or its times were set";
  return {};
}

}  // namespace gffgene::index
