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
#include <string>

#include "byte_source.h"
#include "extract_scan.h"
#include "kept_lines.h"
#include "line_selection.h"
#include "name_hash.h"
#include "scan_engine.h"

namespace gffgene::extract {

namespace {

struct PassFailure {
  FailureKind kind = FailureKind::none;
  int error_number = 0;
  std::optional<std::uint64_t> offset;
  const char* format = nullptr;  // with other_format
  const char* reader = nullptr;
  std::string message = {};  // what to say, when the kind alone does not
};

// Passes over a regular file that --children may make before it gives up:
// the first, one that reads every line to settle chains of children before
// parents, the one that writes, and more only when the links of that
// settling pass went past their bound.
constexpr int MAX_PASSES = 12;

// What a regular file is at a pass's start: a later pass reads it again
// only while it is the same file with the same bytes, so that no answer
// mixes two versions of it.
struct FileState {
  bool known = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{}, changed{};
  std::uint64_t check = 0;  // of its first and last 64 KiB
};

constexpr std::size_t CHECKED_BYTES = 64 * 1024;

bool read_exactly(int fd, char* into, std::size_t size, off_t at) {
  std::size_t got = 0;
  return read_at(fd, into, size, static_cast<std::uint64_t>(at), got) && got == size;
}

FileState file_state(int fd, const NameHashKeys& keys) {
  FileState state;
  struct stat status {};
  if (fstat(fd, &status) != 0) return state;
  state.device = status.st_dev;
  state.inode = status.st_ino;
  state.size = status.st_size;
  state.modified = status.st_mtim;
  state.changed = status.st_ctim;
  std::string bytes;
  const auto size = static_cast<std::size_t>(status.st_size);
  const std::size_t first = std::min(size, CHECKED_BYTES);
  const std::size_t last = std::min(size - first, CHECKED_BYTES);
  bytes.resize(first + last);
  if (!read_exactly(fd, bytes.data(), first, 0) ||
      !read_exactly(fd, bytes.data() + first, last, static_cast<off_t>(size - last))) {
    return state;
  }
  state.check = hash_name_bytes(bytes, keys);
  state.known = true;
  return state;
}

bool same_file(const FileState& a, const FileState& b) {
  const auto same_time = [](const timespec& x, const timespec& y) {
    return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
  };
  return a.known && b.known && a.device == b.device && a.inode == b.inode && a.size == b.size &&
         same_time(a.modified, b.modified) && same_time(a.changed, b.changed) && a.check == b.check;
}

std::string size_text(std::size_t bytes) {
  return bytes >= (std::size_t{1} << 20) ? std::to_string(bytes >> 20) + " MiB"
                                         : std::to_string(bytes) + " bytes";
}

constexpr const char* CHANGED_MESSAGE =
    "the file changed between two passes of --children (its size, times or bytes); "
    "nothing of it is written: run again once it is complete";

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
  if (!failure.message.empty()) return failure.message;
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

ExtractResult run(int fd, const ExtractOptions& options, const LineCallback& on_line,
                  const ScanOptions& given_scan_options, const PassHooks* hooks) {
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
  ScanOptions scan_options = given_scan_options;
  scan_options.refuse_other_formats = true;
  if (hooks != nullptr && hooks->forward_links_bound != 0) {
    scan.forward.bound = hooks->forward_links_bound;
  }
  FileState before;
  if (regular && options.children) before = file_state(fd, scan.records.hash_keys);
  bool settling_helps = true;  // the last settling pass kept every link
  for (int& passes = result.passes;;) {
    ++passes;
    const bool gathering = scan.gathering;
    failure = pass_failure(scan_input(fd, matcher, kept, scan_options));
    if (gathering) settling_helps = end_gathering(scan) && settling_helps;
    if (failure.kind != FailureKind::none || !options.children) break;
    if (passes > 1 && !same_file(before, file_state(fd, scan.records.hash_keys))) {
      kept.clear();
      failure = {FailureKind::read_failed, ESTALE, std::nullopt};
      failure.message = CHANGED_MESSAGE;
      break;
    }
    // A settling pass's lines are not written: the next pass reads every
    // record whole.
    if (!gathering && !scan.records.child_before_parent) break;
    if (!regular) {
      failure = {FailureKind::children_before_parent, 0, std::nullopt};
      break;
    }
    if (passes == MAX_PASSES) {
      kept.clear();
      failure = {FailureKind::out_of_memory, ENOMEM, std::nullopt};
      failure.message = "records still grow after " + std::to_string(MAX_PASSES) +
                        " passes: more than " + size_text(scan.forward.bound) +
                        " of IDs come before their parents, past what --children holds to "
                        "settle them in a few passes; give the file parents first";
      break;
    }
    // A record gained a key (or names) that an earlier line may have
    // named: read again, knowing every key found so far, and, once after
    // a pass that wrote, settle the chains of children before parents
    // first.
    if (!restart_scan(scan, kept) || (!gathering && settling_helps && !start_gathering(scan))) {
      failure = {FailureKind::out_of_memory, ENOMEM, std::nullopt};
      break;
    }
    if (hooks != nullptr && hooks->between_passes != nullptr) {
      hooks->between_passes(fd, hooks->context);
    }
  }
  // After a failure no further line is handed out: the lines kept are
  // those before it, in order.
  hand_out_kept(scan, kept);
  result.found = scan.found;
  result.hints.assign(options.names.size(), {});
  for (std::size_t name = 0; name < options.names.size(); ++name) {
    if (!scan.found[name]) result.hints[name] = std::move(scan.hints[name]);
  }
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
  return extract_fd(fd, options, on_line, ScanOptions{});
}

ExtractResult extract_fd(int fd, const ExtractOptions& options, const LineCallback& on_line,
                         const ScanOptions& scan, const PassHooks* hooks) {
  try {
    return run(fd, options, on_line, scan, hooks);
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
