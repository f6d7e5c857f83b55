// SPDX-License-Identifier: MIT
// gffgene-batch NAMES FILE: for each line of NAMES, in order, writes the
// record `gffgene NAME FILE` writes, reading FILE once for all of them.
// Tells the outcome by its exit status alone: 0 every name found, 1 NAMES
// or FILE cannot be opened, 2 the records could not be written, 255 at
// least one name not found. It never writes a message.
#include <fcntl.h>
#include <unistd.h>

#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "byte_source.h"
#include "exit_status.h"
#include "lookup.h"
#include "name_list.h"
#include "name_list_matcher.h"
#include "record_output.h"

namespace {

using namespace gffgene::exit_status;

int write_records(const std::vector<std::string_view>& names, const gffgene::NameListSearch& search,
                  const gffgene::KeptLines& kept, gffgene::RecordBuffer& output) {
  // With one name the output is exactly gffgene's; with more, a line
  // without a newline gets one so that the records stay apart.
  const bool newline_if_missing = names.size() > 1;
  bool all_found = true;
  bool any_written = false;
  for (std::size_t position = 0; position < names.size(); ++position) {
    // The copies lie in file order, the records go in the list's: fetch
    // later records' lines while this one is written.
    gffgene::fetch_found_lines_ahead(search, kept, position);
    if (const auto line = gffgene::found_line(search, kept, position)) {
      gffgene::add_record(output, names[position], *line, newline_if_missing);
      any_written = true;
    } else {
      all_found = false;
    }
  }
  if (any_written && !(gffgene::flush_records(output) && gffgene::close_output())) {
    return EXIT_CANNOT_WRITE;
  }
  return all_found ? EXIT_FOUND : EXIT_NO_MATCH;
}

// Where memory is so short that the C++ runtime could not set aside room
// for its exceptions, a bad_alloc cannot be thrown: until FILE is open, an
// allocation that fails ends the run at once with the status the boundary
// would give. After it, the allocations that can fail (the copies of lines,
// the reader's buffer) report failure without throwing, so the records
// found are still written.
[[noreturn]] void end_as_cannot_open() { _exit(EXIT_CANNOT_OPEN); }

// The whole run. `opened` tells the boundary in main how far it got.
int look_up_all(int argc, char** argv, bool& opened) {
  if (argc < 3) {
    return EXIT_CANNOT_OPEN;
  }
  const int names_fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (names_fd < 0) {
    return EXIT_CANNOT_OPEN;
  }
  const std::optional<std::string> name_bytes = gffgene::read_all(names_fd);
  close(names_fd);
  if (!name_bytes) {
    return EXIT_CANNOT_OPEN;
  }
  const std::vector<std::string_view> names = gffgene::parse_name_list(*name_bytes);
  gffgene::NameListSearch search = gffgene::start_names_search(names);
  gffgene::RecordBuffer output = gffgene::make_record_buffer();
  const int fd = gffgene::open_input(argv[2]);
  if (fd < 0) {
    return EXIT_CANNOT_OPEN;
  }
  opened = true;
  std::set_new_handler(nullptr);
  gffgene::KeptLines kept;
  gffgene::find_names(fd, search, kept);
  close(fd);
  return write_records(names, search, kept, output);
}

}  // namespace

// The one boundary for failures that unwind (an allocation that fails, for
// a huge list or line or under a tight memory limit): before FILE is open
// they mean it cannot be opened, after it they are a read failure.
// Nothing unwinds past here, so the runtime never writes a message.
int main(int argc, char** argv) {
  bool opened = false;
  std::set_new_handler(end_as_cannot_open);
  try {
    return look_up_all(argc, argv, opened);
  } catch (...) {
    return opened ? EXIT_NO_MATCH : EXIT_CANNOT_OPEN;
  }
}
