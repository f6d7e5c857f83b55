// SPDX-License-Identifier: MIT
#include "lookup.h"

#include <fcntl.h>

#include <cerrno>

#include "gene_field_search.h"
#include "input_scan.h"
#include "name_match.h"
#include "single_name_matcher.h"

namespace gffgene {

namespace {

// The matcher, asking `stop` before each block. The programs pass no
// check and scan with the matcher itself.
ScanEnd scan_with_stop(int fd, const LineMatcher& matcher, const StopCheck& stop) {
  ScanEnd end;
  if (!stop) {
    end.failed = !scan_input(fd, matcher, &end.failure);
    return end;
  }
  const auto stopped = [&] {
    if (stop()) end.stopped = true;
    return end.stopped;
  };
  const LineMatcher checked{
      [&](std::string_view lines) { return stopped() || matcher.take_lines(lines); },
      matcher.forget_last_lines,
  };
  // A pipe that stays silent never reaches the next block: its read asks.
  const InterruptedFn interrupted = stopped;
  end.failed = !scan_input(fd, checked, &end.failure, &interrupted);
  return end;
}

}  // namespace

int open_input(const char* path) { return open(path, O_RDONLY | O_CLOEXEC); }

ScanEnd find_first_line(int fd, std::string_view name, std::optional<std::string>& found,
                        const StopCheck& stop) {
  const NamePatterns patterns = build_name_patterns(name);
  return scan_with_stop(fd, first_line_matcher(patterns, select_gene_field_search().find, found),
                        stop);
}

NameListSearch start_names_search(const std::vector<std::string_view>& names) {
  return start_name_list_search(names, select_gene_field_search().find);
}

ScanEnd find_names(int fd, NameListSearch& search, const StopCheck& stop) {
  if (search.names_wanted == 0) return {};
  ScanEnd end = scan_with_stop(fd, name_list_line_matcher(search), stop);
  // The matcher ends the scan itself when a copy cannot be had.
  if (search.out_of_memory) {
    end.failed = true;
    note_failure(&end.failure, ReadFailure::Kind::out_of_memory, ENOMEM, -1);
  }
  return end;
}

}  // namespace gffgene
