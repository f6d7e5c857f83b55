// SPDX-License-Identifier: MIT
// extract_path and extract_fd: the readers chosen as gffgene chooses them,
// each pass of --children over a regular file, and every failure told
// apart for the caller.
#include "extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "byte_source.h"
#include "extract_scan.h"
#include "file_scan.h"
#include "gzip_reader.h"
#include "line_selection.h"
#include "stream_scan.h"

namespace gffgene::extract {

namespace {

// The raw bytes a stream gave, its first failed read, and where the gzip
// reader found damage (the start of the member at fault).
struct RawReads {
  std::uint64_t bytes = 0;
  bool failed = false;
  int error_number = 0;
  ReadFailure gzip;
};

ReadFn counted(ReadFn inner, RawReads& reads) {
  return [inner = std::move(inner), &reads](char* destination, std::size_t capacity) {
    const std::ptrdiff_t got = inner(destination, capacity);
    if (got < 0) {
      if (!reads.failed) reads.error_number = errno;
      reads.failed = true;
    } else {
      reads.bytes += static_cast<std::uint64_t>(got);
    }
    return got;
  };
}

struct PassFailure {
  PassFailure(FailureKind kind_ = FailureKind::none, int error_number_ = 0,
              std::optional<std::uint64_t> offset_ = {},
              std::optional<std::uint64_t> stopped_at_ = {})
      : kind(kind_), error_number(error_number_), offset(offset_), stopped_at(stopped_at_) {}
  FailureKind kind = FailureKind::none;
  int error_number = 0;
  std::optional<std::uint64_t> offset;
  // Damaged data: the compressed bytes read when it was met, for the message.
  std::optional<std::uint64_t> stopped_at;
};

PassFailure stream_failure(const RawReads& reads, bool compressed, std::uint64_t lines_offset) {
  if (reads.failed) {
    return {FailureKind::read_failed, reads.error_number, compressed ? reads.bytes : lines_offset};
  }
  if (compressed) {
    const bool member_known = reads.gzip.kind == ReadFailure::Kind::damaged_input;
    return {FailureKind::damaged_compressed, 0,
            member_known ? static_cast<std::uint64_t>(reads.gzip.offset) : reads.bytes,
            reads.bytes};
  }
  return {FailureKind::out_of_memory, ENOMEM, lines_offset};
}

bool starts_compressed(int fd, bool& compressed, int& error_number) {
  char first[2];
  ssize_t got;
  do {
    got = pread(fd, first, sizeof first, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    error_number = errno;
    return false;
  }
  compressed = has_gzip_magic({first, static_cast<std::size_t>(got)});
  return true;
}

// One pass over a regular file from its start.
PassFailure scan_regular(int fd, ExtractScan& scan) {
  bool compressed = false;
  int error_number = 0;
  if (!starts_compressed(fd, compressed, error_number)) {
    return {FailureKind::read_failed, error_number, 0};
  }
  const LineMatcher matcher = extract_line_matcher(scan);
  if (!compressed) {
    errno = 0;
    if (scan_file(fd, matcher)) return {};
    return {FailureKind::read_failed, errno == 0 ? EIO : errno, scan.offset};
  }
  if (lseek(fd, 0, SEEK_SET) < 0) return {FailureKind::read_failed, errno, 0};
  RawReads reads;
  if (scan_stream(read_gzip(counted(read_from_fd(fd), reads), &reads.gzip), matcher)) return {};
  return stream_failure(reads, true, scan.offset);
}

PassFailure scan_pipe(int fd, ExtractScan& scan) {
  RawReads reads;
  const ReadFn from_fd = counted(read_from_fd(fd), reads);
  const auto first = read_first_bytes(from_fd, 2);
  if (!first) return {FailureKind::read_failed, reads.error_number, 0};
  const bool compressed = has_gzip_magic(*first);
  ReadFn source = read_after_prefix(*first, from_fd);
  if (compressed) source = read_gzip(std::move(source), &reads.gzip);
  if (scan_stream(source, extract_line_matcher(scan))) return {};
  return stream_failure(reads, compressed, scan.offset);
}

std::string describe(const PassFailure& failure) {
  const std::string where =
      failure.offset ? " at byte " + std::to_string(*failure.offset) : std::string();
  switch (failure.kind) {
    case FailureKind::read_failed:
      return "read error" + where + ": " + std::strerror(failure.error_number);
    case FailureKind::damaged_compressed:
      return "damaged or truncated gzip/BGZF data (stopped" +
             (failure.stopped_at ? " near compressed byte " + std::to_string(*failure.stopped_at)
                                 : "") +
             ")";
    case FailureKind::children_before_parent:
      return "a line names a parent that comes after it; --children reads such input "
             "exactly only from a regular file, which it can read again";
    case FailureKind::out_of_memory:
      return "out of memory" + where;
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
  if (!start_scan(scan, selection, options, on_line)) {
    result.failure = FailureKind::out_of_memory;
    result.message = "out of memory";
    return result;
  }
  struct stat status {};
  const bool regular = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  PassFailure failure;
  for (;;) {
    failure = regular ? scan_regular(fd, scan) : scan_pipe(fd, scan);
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
    if (!restart_scan(scan)) {
      failure = {FailureKind::out_of_memory, ENOMEM, std::nullopt};
      break;
    }
  }
  hand_out_kept(scan);
  result.found = scan.found;
  result.stopped = scan.stopped;
  result.failure = failure.kind;
  result.error_number = failure.error_number;
  result.offset = failure.offset;
  result.message = describe(failure);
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
