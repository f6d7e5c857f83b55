// gffgene NAME FILE: writes NAME, a tab and the first gene feature line of
// FILE that names the gene. Tells the outcome by its exit status alone:
// 0 found, 1 FILE cannot be opened, 2 the record could not be written,
// 255 no line matches. It never writes a message.
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "gene_field_search.h"
#include "input_scan.h"
#include "name_match.h"

namespace {

constexpr int EXIT_FOUND = 0;
constexpr int EXIT_CANNOT_OPEN = 1;
constexpr int EXIT_CANNOT_WRITE = 2;
constexpr int EXIT_NO_MATCH = 255;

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

// The record is NAME, a tab and the line's text exactly as read: its own
// newline ends it, and a line without one gives a record without one. One
// writev, so that records of lookups run in parallel into one pipe do not
// interleave (up to the pipe's atomic size).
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
    const std::size_t skip = done < piece.size() ? done : piece.size();
    done -= skip;
    if (!write_all(STDOUT_FILENO, piece.substr(skip))) {
      return false;
    }
  }
  return true;
}

// A full disk or a closed descriptor may only show when the output is
// closed; a record that did not arrive must not be reported as found.
bool close_output() { return close(STDOUT_FILENO) == 0 || errno == EINTR; }

// The whole run. `opened` tells the boundary in main how far it got.
int look_up(int argc, char** argv, bool& opened) {
  if (argc < 3) {
    return EXIT_CANNOT_OPEN;
  }
  const std::string_view name = argv[1];
  const int fd = open(argv[2], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return EXIT_CANNOT_OPEN;
  }
  opened = true;
  const gffgene::NamePatterns patterns = gffgene::build_name_patterns(name);
  bool written = false;
  const bool found = gffgene::scan_input(
      fd, patterns, gffgene::select_gene_field_search(), [&](std::string_view raw_line) {
        written = write_record(name, gffgene::line_text(raw_line));
      });
  close(fd);
  if (!found) {
    return EXIT_NO_MATCH;
  }
  return written && close_output() ? EXIT_FOUND : EXIT_CANNOT_WRITE;
}

}  // namespace

// The one boundary for failures that unwind (an allocation that fails, for
// a huge line or name or under a tight memory limit): before the file is
// open they mean it cannot be opened, after it they are a read failure.
// Nothing unwinds past here, so the runtime never writes a message.
int main(int argc, char** argv) {
  bool opened = false;
  try {
    return look_up(argc, argv, opened);
  } catch (...) {
    return opened ? EXIT_NO_MATCH : EXIT_CANNOT_OPEN;
  }
}
