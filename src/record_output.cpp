/*
 * Sends each record to standard output as name, tab and line through one gathering write, so the
 * pieces are never joined in memory; no newline is added after the line.
 */
#include "record_output.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace gffgene {

namespace {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        // Interrupted before any byte went out, so the same bytes are tried again.
        continue;
      }
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

bool write_record(std::string_view name, std::string_view line) {
  iovec parts[] = {{const_cast<char*>(name.data()), name.size()},
                   {const_cast<char*>("\t"), 1},
                   {const_cast<char*>(line.data()), line.size()}};
  ssize_t written;
  do {
    written = writev(STDOUT_FILENO, parts, 3);
  } while (written < 0 && errno == EINTR);
  if (written < 0) {
    return false;
  }
  // A short write leaves the rest to plain writes, piece by piece.
  auto done = static_cast<std::size_t>(written);
  for (const iovec& part : parts) {
    const std::string_view piece(static_cast<const char*>(part.iov_base), part.iov_len);
    // With a 5-byte name and 8 bytes written, the skips are 5, 1 and 2: output resumes at the
    // line's third byte.
    const std::size_t skip = done < piece.size() ? done : piece.size();
    done -= skip;
    if (!write_all(STDOUT_FILENO, piece.substr(skip))) {
      return false;
    }
  }
  return true;
}

// EINTR counts as closed: on Linux the descriptor is already released, so a retry could close
// another file.
bool close_output() { return close(STDOUT_FILENO) == 0 || errno == EINTR; }

}  // namespace gffgene
