// SPDX-License-Identifier: MIT
#include "engine_bridge.h"

#include <cstdint>
#include <cstring>

#include "extract_scan.h"
#include "kept_lines.h"
#include "line_matcher.h"
#include "line_selection.h"
#include "scan_engine.h"

namespace gffgene::index {

bool index_every_line(int fd, IndexBuilder& builder, std::string& problem) {
  std::uint64_t offset = 0;
  std::uint64_t block_start = 0;
  // The builder keeps no line: it reads each block's keys as it goes.
  const LineMatcher matcher{[&](std::string_view lines, LineKeeper&) {
                              block_start = offset;
                              offset += lines.size();
                              return !builder.add_block(lines, block_start);
                            },
                            [&] {
                              builder.forget_block();
                              offset = block_start;
                            },
                            {}};
  KeptLines kept;
  ScanOptions options;
  options.refuse_other_formats = true;
  // Read into the reader's own buffer, never scanned in place: the keys
  // are read from bytes that cannot change under the builder (a file
  // written meanwhile shows in its times, and no index is written).
  options.file.min_mapped_size = SIZE_MAX;
  const ScanEnd end = scan_input(fd, matcher, kept, options);
  builder.finish_pass();
  if (!end.failed) return true;
  const ReadFailure& failure = end.failure;
  switch (failure.kind) {
    case ReadFailure::Kind::damaged_input:
      problem = "damaged or truncated gzip/BGZF data";
      break;
    case ReadFailure::Kind::out_of_memory:
      problem = "out of memory";
      break;
    case ReadFailure::Kind::other_format:
      problem = std::string(failure.format) +
                " input, which this program does not read; read it with " + failure.reader;
      return false;
    default:
      problem = std::string("read error: ") +
                std::strerror(failure.error_number == 0 ? EIO : failure.error_number);
  }
  if (failure.offset >= 0) problem += " at byte " + std::to_string(failure.offset);
  return false;
}

std::optional<extract::ExtractResult> replay_lines(const std::vector<FetchedLine>& lines,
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
  KeptLines kept;
  LineKeeper keeper(kept, nullptr);
  const auto out_of_memory = [&] {
    result.failure = extract::FailureKind::out_of_memory;
    result.error_number = ENOMEM;
    result.message = "out of memory";
    return result;
  };
  // The passes the scan makes, as extract_path makes them: again while a
  // record gains a key an earlier line may name, once settling the chains
  // of children before parents over every line.
  bool settling_helps = true;
  for (int passes = 1;; ++passes) {
    const bool gathering = scan.gathering;
    for (const FetchedLine& line : lines) {
      // Each line alone, where the scan would have met it, from the bytes
      // pread gave: a copy of their own, which no other process changes.
      keeper.begin_block(line.bytes, line.offset, true);
      if (matcher.take_lines(line.bytes, keeper)) break;
    }
    if (keeper.out_of_memory()) return out_of_memory();
    if (gathering) settling_helps = extract::end_gathering(scan) && settling_helps;
    if (!options.children || (!gathering && !scan.records.child_before_parent)) break;
    // Records that still grow after the scan's bound of passes: its
    // failure and message are the scan's to give.
    if (passes == MOST_PASSES) return std::nullopt;
    if (!extract::restart_scan(scan, kept) ||
        (!gathering && settling_helps && !extract::start_gathering(scan))) {
      return out_of_memory();
    }
  }
  extract::hand_out_kept(scan, kept);
  result.found = scan.found;
  result.stopped = scan.stopped;
  return result;
}

}  // namespace gffgene::index
