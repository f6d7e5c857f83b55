// SPDX-License-Identifier: MIT
#include "engine_bridge.h"

#include <cstring>

#include "extract_scan.h"
#include "input_scan.h"
#include "line_matcher.h"
#include "line_selection.h"

namespace gffgene::index {

bool index_every_line(int fd, IndexBuilder& builder, std::string& problem) {
  std::uint64_t offset = 0;
  std::uint64_t block_start = 0;
  const LineMatcher matcher{[&](std::string_view lines) {
                              block_start = offset;
                              offset += lines.size();
                              return !builder.add_block(lines, block_start);
                            },
                            [&] {
                              builder.forget_block();
                              offset = block_start;
                            }};
  ReadFailure failure;
  const bool read = scan_input(fd, matcher, &failure);
  builder.finish_pass();
  if (read) return true;
  switch (failure.kind) {
    case ReadFailure::Kind::damaged_input:
      problem = "damaged or truncated gzip/BGZF data";
      break;
    case ReadFailure::Kind::out_of_memory:
      problem = "out of memory";
      break;
    default:
      problem = std::string("read error: ") +
                std::strerror(failure.error_number == 0 ? EIO : failure.error_number);
  }
  if (failure.offset >= 0) problem += " at byte " + std::to_string(failure.offset);
  return false;
}

extract::ExtractResult replay_lines(const std::vector<FetchedLine>& lines,
                                    const extract::ExtractOptions& options,
                                    const extract::LineCallback& on_line) {
  extract::ExtractResult result;
  result.found.assign(options.names.size(), false);
  const extract::Selection selection = extract::make_selection(options);
  extract::ExtractScan scan;
  if (!extract::start_scan(scan, selection, options, on_line)) {
    result.failure = extract::FailureKind::out_of_memory;
    result.message = "out of memory";
    return result;
  }
  // Every line is handed out at the end, as a scan hands out a block's
  // lines after the whole block: a callback that stops then leaves the
  // found flags of every line fetched, as the scan's cover its block.
  scan.keep_all = true;
  const LineMatcher matcher = extract::extract_line_matcher(scan);
  for (;;) {
    for (const FetchedLine& line : lines) {
      // Each line alone, where the scan would have met it.
      scan.offset = line.offset;
      if (matcher.take_lines(line.bytes)) break;
    }
    if (!options.children || !scan.records.child_before_parent) break;
    if (!extract::restart_scan(scan)) {
      result.failure = extract::FailureKind::out_of_memory;
      result.message = "out of memory";
      return result;
    }
  }
  extract::hand_out_kept(scan);
  result.found = scan.found;
  result.stopped = scan.stopped;
  return result;
}

}  // namespace gffgene::index
