// SPDX-License-Identifier: MIT
// gffgene NAME FILE: writes NAME, a tab and the first gene feature line of
// FILE that names the gene. Tells the outcome by its exit status alone:
// 0 found, 1 FILE cannot be opened, 2 the record could not be written,
// 255 no line matches. It never writes a message.
#include <unistd.h>

#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "exit_status.h"
#include "lookup.h"
#include "name_match.h"
#include "record_output.h"

namespace {

using namespace gffgene::exit_status;

// When memory is so short that the C++ runtime could not set aside room
// for its exceptions at start-up, a bad_alloc cannot even be thrown: the
// runtime would end the process with a message. An allocation that fails
// therefore ends the run here, at once, with the status the boundary in
// main would give. Nothing is lost: the record is written only after the
// scan, and writing it allocates nothing.
[[noreturn]] void end_as_cannot_open() { _exit(EXIT_CANNOT_OPEN); }
[[noreturn]] void end_as_read_failure() { _exit(EXIT_NO_MATCH); }

// The whole run. `opened` tells the boundary in main how far it got.
int look_up(int argc, char** argv, bool& opened) {
  if (argc < 3) {
    return EXIT_CANNOT_OPEN;
  }
  const std::string_view name = argv[1];
  const int fd = gffgene::open_input(argv[2]);
  if (fd < 0) {
    return EXIT_CANNOT_OPEN;
  }
  opened = true;
  std::set_new_handler(end_as_read_failure);
  gffgene::KeptLines kept;
  gffgene::find_first_line(fd, name, kept);
  close(fd);
  if (kept.empty()) {
    return EXIT_NO_MATCH;
  }
  return gffgene::write_record(name, gffgene::line_text(kept[0].bytes)) && gffgene::close_output()
             ? EXIT_FOUND
             : EXIT_CANNOT_WRITE;
}

}  // namespace

// The one boundary for failures that unwind (an allocation that fails, for
// a huge line or name or under a tight memory limit): before the file is
// open they mean it cannot be opened, after it they are a read failure.
// Nothing unwinds past here, so the runtime never writes a message.
int main(int argc, char** argv) {
  bool opened = false;
  std::set_new_handler(end_as_cannot_open);
  try {
    return look_up(argc, argv, opened);
  } catch (...) {
    return opened ? EXIT_NO_MATCH : EXIT_CANNOT_OPEN;
  }
}
