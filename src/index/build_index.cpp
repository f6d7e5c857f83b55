// SPDX-License-Identifier: MIT
#include "build_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bgzf_members.h"
#include "engine_bridge.h"
#include "index_builder.h"
#include "parallel_pass.h"
#include "source_identity.h"
#include "work_threads.h"

namespace gffgene::index {

namespace {

// Smaller files are indexed in one thread: starting more costs more.
constexpr off_t BUILD_THREADS_FROM = 16 << 20;
constexpr unsigned MOST_BUILD_THREADS = 8;

constexpr const char* RECOMPRESS_HINT =
    "plain gzip cannot be read from the middle, so it cannot be indexed; recompress it as "
    "BGZF, which every gzip reader still reads (for example: gzip -dc FILE | bgzip > FILE.bgz, "
    "with bgzip from htslib), and index that";

// The first bytes, enough to tell gzip and the formats the scan refuses.
bool read_head(int fd, std::string& head) {
  // pread leaves the descriptor's file position alone, so a later pass over `fd` is not moved by
  // this look. A file under 8 bytes gives a shorter head, and an empty one an empty head, which
  // then counts as plain text.
  head.assign(8, '\0');
  ssize_t got;
  do {
    got = pread(fd, head.data(), head.size(), 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return false;
  head.resize(static_cast<std::size_t>(got));
  return true;
}

// The temporary file beside the index, removed unless renamed.
class TemporaryFile {
 public:
  // mkostemp writes the name it chose over the six X's in `path_` itself, so the member holds the
  // real name afterwards. Being in the index's own directory keeps the later rename within one
  // file system, where it replaces the old index in one step.
  explicit TemporaryFile(const std::string& final_path) : path_(final_path + ".XXXXXX") {
    fd_ = mkostemp(path_.data(), O_CLOEXEC);
  }
  ~TemporaryFile() {
    if (fd_ >= 0) close(fd_);
    // After a rename the temporary name is no longer this object's to remove; after a failed
    // mkostemp there was never a file.
    if (!renamed_ && fd_ >= 0) unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  int fd() const { return fd_; }
  // Readable by whoever may read what it indexes (umask applied), synced,
  // then renamed over `final_path`.
  bool commit(const std::string& final_path, mode_t source_mode) {
    // The mask can only be read by setting it, so it is put back at once. A source of mode 0755
    // under mask 022 gives an index of mode 0644: the execute bits go too.
    const mode_t mask = umask(0);
    umask(mask);
    // The sync comes before the rename, so that a crash cannot leave the final name on a file
    // whose bytes never reached the disk.
    if (fchmod(fd_, (source_mode & 0666) & ~mask) != 0 || fsync(fd_) != 0) return false;
    if (rename(path_.c_str(), final_path.c_str()) != 0) return false;
    renamed_ = true;
    return true;
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool renamed_ = false;
};

// Takes the file's identity, reads the file, takes the identity again, and only then writes.
// `written` stays false until the very end, so each early return needs only its message.
// Exceptions from the builder pass through to build_index.
BuildOutcome build(const std::string& path, const BuildSettings& settings, IndexBuilder& builder) {
  BuildOutcome outcome;
  outcome.index_path = index_path_for(path);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    outcome.message = std::strerror(errno);
    return outcome;
  }
  // Closes the input on every return below and when an exception unwinds.
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    outcome.message = std::strerror(errno);
    return outcome;
  }
  if (!S_ISREG(status.st_mode)) {
    outcome.message = "not a regular file: an index points into a file that can be read again";
    return outcome;
  }
  std::string problem;
  const auto before = identify_source(fd, problem);
  if (!before) {
    outcome.message = problem;
    return outcome;
  }
  std::string head;
  if (!read_head(fd, head)) {
    outcome.message = std::string("read error: ") + std::strerror(errno);
    return outcome;
  }
  const bool compressed = head.starts_with("\x1f\x8b");
  outcome.compressed = compressed;
  std::vector<BgzfMember> members;
  std::vector<MemberSpan> every_member;
  if (compressed) {
    switch (walk_bgzf_members(fd, before->size, members, problem, &every_member)) {
      case MemberWalk::bgzf:
        break;
      case MemberWalk::not_bgzf:
        outcome.message = problem + ": " + RECOMPRESS_HINT;
        return outcome;
      case MemberWalk::read_failed:
        outcome.message = problem;
        return outcome;
    }
  }
  // In pieces side by side where it can be; else (and where a piece meets
  // anything irregular) in one pass of blocks, which says what is wrong.
  PassOutcome pass;
  if (settings.threads > 1) {
    const PassSettings pieces{settings.threads, settings.piece_bytes, settings.piece_members};
    pass = compressed ? index_bgzf_in_pieces(fd, every_member, pieces, builder)
                      : index_plain_in_pieces(fd, before->size, head, pieces, builder);
  }
  outcome.pieces = pass.pieces;
  // The single pass runs only when the pieces did not finish, and it reads from the first line
  // again, not from where they stopped.
  if (pass.end != PassEnd::done && !index_every_line(fd, builder, problem)) {
    outcome.message = problem;
    return outcome;
  }
  const auto after = identify_source(fd, problem);
  if (!after) {
    outcome.message = problem;
    return outcome;
  }
  // Recorded offsets would point at the wrong lines if the file had been changed during the pass,
  // so a difference drops the whole build.
  if (!(*after == *before)) {
    outcome.message = "it changed while it was read (" + identity_difference(*before, *after) +
                      "): no index written";
    return outcome;
  }
  // Created only once the pass has succeeded, so that a refused or damaged input leaves nothing
  // beside it.
  TemporaryFile temporary(outcome.index_path);
  if (temporary.fd() < 0) {
    outcome.message = "cannot create " + outcome.index_path + ".XXXXXX: " + std::strerror(errno);
    return outcome;
  }
  // A failed write skips the commit: the old index, if there is one, stays in place and the
  // destructor removes the partial file.
  if (!builder.write(temporary.fd(), *before, compressed ? SourceForm::bgzf : SourceForm::plain,
                     members) ||
      !temporary.commit(outcome.index_path, status.st_mode)) {
    outcome.message = "cannot write " + outcome.index_path + ": " + std::strerror(errno);
    return outcome;
  }
  struct stat written {};
  // The index is already in place here, so a failing stat only leaves `index_size` at 0.
  if (stat(outcome.index_path.c_str(), &written) == 0) {
    outcome.index_size = static_cast<std::uint64_t>(written.st_size);
  }
  outcome.written = true;
  outcome.text_size = builder.text_size();
  outcome.line_count = builder.line_count();
  outcome.key_count = builder.key_count();
  return outcome;
}

// A failing stat gives one thread and no message, since the open in `build` reports its own error.
// With 12 usable CPUs a file of 16777216 bytes gets 8 threads, and one a byte smaller gets 1.
unsigned threads_for(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0 || status.st_size < BUILD_THREADS_FROM) return 1;
  return std::clamp(usable_cpus(), 1u, MOST_BUILD_THREADS);
}

}  // namespace

BuildOutcome build_index(const std::string& path) { return build_index(path, threads_for(path)); }

BuildOutcome build_index(const std::string& path, unsigned threads) {
  BuildSettings settings;
  settings.threads = threads;
  return build_index(path, settings);
}

BuildOutcome build_index(const std::string& path, const BuildSettings& settings) {
  // Declared outside the try so that the handler can still ask it for the line count. The outcome
  // `build` was filling is lost in the unwinding, which has also closed the input and removed any
  // temporary file, so each handler makes a new outcome and sets its index path again.
  IndexBuilder builder(settings.threads);
  try {
    return build(path, settings, builder);
  } catch (const std::bad_alloc&) {
    builder.stop();
    BuildOutcome outcome;
    outcome.index_path = index_path_for(path);
    outcome.message = "out of memory after " + std::to_string(builder.line_count()) +
                      " lines (building holds 12 bytes for each key of each line, then about "
                      "twice the index's size): no index written";
    return outcome;
  } catch (const std::length_error&) {
    BuildOutcome outcome;
    outcome.index_path = index_path_for(path);
    outcome.message = "its text runs past the 4 TiB an index points into: no index written";
    return outcome;
  }
}

}  // namespace gffgene::index
