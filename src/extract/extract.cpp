// SPDX-License-Identifier: MIT
// extract_path and extract_fd: each pass of --children over a regular file
// through the engine every program uses, and every failure told apart for
// the caller.
#include "extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "extract_scan.h"
#include "kept_lines.h"
#include "line_selection.h"
#include "scan_engine.h"

namespace gffgene::extract {

namespace {

struct PassFailure {
  FailureKind kind = FailureKind::none;
  int error_number = 0;
  std::optional<std::uint64_t> offset;
  const char* format = nullptr;  // with other_format
  const char* reader = nullptr;
};

// The engine's account of a pass, in the extractor's terms.
PassFailure pass_failure(const ScanEnd& end) {
  if (!end.failed) return {};
  const ReadFailure& failure = end.failure;
  std::optional<std::uint64_t> offset;
  if (failure.offset >= 0) offset = static_cast<std::uint64_t>(failure.offset);
  switch (failure.kind) {
    case ReadFailure::Kind::damaged_input:
      return {FailureKind::damaged_compressed, 0, offset};
    case ReadFailure::Kind::other_format:
      return {FailureKind::other_format, 0, std::nullopt, failure.format, failure.reader};
    case ReadFailure::Kind::out_of_memory:
      return {FailureKind::out_of_memory, ENOMEM, offset};
    case ReadFailure::Kind::read_error:
    case ReadFailure::Kind::none:
      break;
  }
  return {FailureKind::read_failed, failure.error_number == 0 ? EIO : failure.error_number, offset};
}

std::string describe(const PassFailure& failure) {
  const std::string where =
      failure.offset ? " at byte " + std::to_string(*failure.offset) : std::string();
  switch (failure.kind) {
    case FailureKind::read_failed:
      return "read error" + where + ": " + std::strerror(failure.error_number);
    case FailureKind::damaged_compressed:
      // The offset is where the damaged member (or the bytes after the
      // last member) starts: where a repair would begin.
      return "damaged or truncated gzip/BGZF data" +
             (failure.offset ? " (from compressed byte " + std::to_string(*failure.offset) + ")"
                             : std::string());
    case FailureKind::children_before_parent:
      return "a line names a parent that comes after it; --children reads such input "
             "exactly only from a regular file, which it can read again";
    case FailureKind::out_of_memory:
      return "out of memory" + where;
    case FailureKind::other_format:
      return std::string(failure.format) +
             " input, which this program does not read; read it with " + failure.reader;
    default:
      return {};
  }
}

ExtractResult run(int fd, const ExtractOptions& options, const LineCallback& on_line) {
  ExtractResult result;
  result.found.assign(options.names.size(), false);
  if (std::string problem = check_options(options); !problem.empty()) {
    result.failure = FailureKind::bad_arguments;
    result.message = std::move(problem);
    return result;
  }
  const Selection selection = make_selection(options);
  ExtractScan scan;
  KeptLines kept;
  if (!start_scan(scan, selection, options, on_line)) {
    result.failure = FailureKind::out_of_memory;
    result.message = "out of memory";
    return result;
  }
  struct stat status {};
  const bool regular = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  PassFailure failure;
  const LineMatcher matcher = extract_line_matcher(scan);
  ScanOptions scan_options;
  scan_options.refuse_other_formats = true;
  for (;;) {
    failure = pass_failure(scan_input(fd, matcher, kept, scan_options));
    if (failure.kind != FailureKind::none || !options.children ||
        !scan.records.child_before_parent) {
      break;
    }
    if (!regular) {
      failure = {FailureKind::children_before_parent, 0, std::nullopt};
      break;
    }
    // A record gained a key that an earlier line may have named: read
    // again, knowing every key found so far.
    if (!restart_scan(scan, kept)) {
      failure = {FailureKind::out_of_memory, ENOMEM, std::nullopt};
      break;
    }
  }
  // After a failure no further line is handed out: the lines kept are
  // those before it, in order.
  hand_out_kept(scan, kept);
  result.found = scan.found;
  result.stopped = scan.stopped;
  result.failure = failure.kind;
  result.error_number = failure.error_number;
  result.offset = failure.offset;
  result.message = describe(failure);
  result.format = failure.format;
  result.reader = failure.reader;
  return result;
}

}  // namespace

ExtractResult extract_fd(int fd, const ExtractOptions& options, const LineCallback& on_line) {
  try {
    return run(fd, options, on_line);
  } catch (const std::bad_alloc&) {
    ExtractResult result;
    result.found.assign(options.names.size(), false);
    result.failure = FailureKind::out_of_memory;
    result.error_number = ENOMEM;
    result.message = "out of memory";
    return result;
  }
}

ExtractResult extract_path(const std::string& path, const ExtractOptions& options,
                           const LineCallback& on_line) {
  if (std::string problem = check_options(options); !problem.empty()) {
    ExtractResult result;
    result.found.assign(options.names.size(), false);
    result.failure = FailureKind::bad_arguments;
    result.message = std::move(problem);
    return result;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ExtractResult result;
    result.found.assign(options.names.size(), false);
    result.failure = FailureKind::cannot_open;
    result.error_number = errno;
    result.message = std::strerror(errno);
    return result;
  }
  ExtractResult result = extract_fd(fd, options, on_line);
  close(fd);
  return result;
}

}  // namespace gffgene::extract
