// SPDX-License-Identifier: MIT
#include "record_output.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace gffgene {

// Sends records to standard output, either one at a time through write_record or gathered in a
// RecordBuffer. add_record calls flush_records when the next record would not fit, and the caller
// must flush once more after the last one. write_all finishes what a short write leaves. Once a
// buffered write fails, `failed` stays set and later records are dropped.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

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
  // `done` is used up piece by piece: with a 4-byte name and 7 bytes written, the name and tab are
  // skipped and the line goes on from its third byte.
  for (const iovec& part : parts) {
    const std::string_view piece(static_cast<const char*>(part.iov_base), part.iov_len);
    const std::size_t skip = done < piece.size() ? done : piece.size();
    done -= skip;
    if (!write_all(STDOUT_FILENO, piece.substr(skip))) {
      return false;
    }
  }
  return true;
}

RecordBuffer make_record_buffer() {
  RecordBuffer buffer;
  buffer.pending.reserve(RECORD_BUFFER_SIZE);
  return buffer;
}

void add_record(RecordBuffer& buffer, std::string_view name, std::string_view line,
                bool newline_if_missing) {
  if (buffer.failed) {
    return;
  }
  const bool add_newline = newline_if_missing && !line.ends_with('\n');
  const std::size_t size = name.size() + 1 + line.size() + (add_newline ? 1 : 0);
  // Flushing first keeps the records in order, even when this one is too large for the buffer and
  // bypasses it.
  if (buffer.pending.size() + size > RECORD_BUFFER_SIZE && !flush_records(buffer)) {
    return;
  }
  if (size > RECORD_BUFFER_SIZE) {
    buffer.failed = !write_record(name, line) || (add_newline && !write_all(STDOUT_FILENO, "\n"));
    return;
  }
  buffer.pending.append(name).append(1, '\t').append(line);
  if (add_newline) {
    buffer.pending.push_back('\n');
  }
}

bool flush_records(RecordBuffer& buffer) {
  if (!buffer.failed) {
    buffer.failed = !write_all(STDOUT_FILENO, buffer.pending);
  }
  buffer.pending.clear();
  return !buffer.failed;
}

// An interrupted close is not retried, since Linux has released the descriptor by then.
bool close_output() { return close(STDOUT_FILENO) == 0 || errno == EINTR; }

}  // namespace gffgene
