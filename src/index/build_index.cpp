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
#include <thread>
#include <vector>

#include "bgzf_members.h"
#include "engine_bridge.h"
#include "index_builder.h"
#include "source_identity.h"

namespace gffgene::index {

namespace {

// Smaller files are indexed in one thread: starting more costs more.
constexpr off_t BUILD_THREADS_FROM = 16 << 20;
// The ceiling threads_for clamps to. IndexBuilder splits 8 into 4 threads that parse and 4 that
// fill shares.
constexpr unsigned MOST_BUILD_THREADS = 8;

constexpr const char* RECOMPRESS_HINT =
    "plain gzip cannot be read from the middle, so it cannot be indexed; recompress it as "
    "BGZF, which every gzip reader still reads (for example: gzip -dc FILE | bgzip > FILE.bgz, "
    "with bgzip from htslib), and index that";

// False means the read failed, with errno left for the caller's message. A file of 0 or 1 bytes is
// a success and counts as plain, since both magic bytes must be there. pread leaves the
// descriptor's position where it was.
bool starts_with_gzip_magic(int fd, bool& compressed) {
  unsigned char first[2] = {};
  ssize_t got;
  do {
    got = pread(fd, first, sizeof first, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return false;
  compressed = got == 2 && first[0] == 0x1f && first[1] == 0x8b;
  return true;
}

// The temporary file beside the index, removed unless renamed.
class TemporaryFile {
 public:
  // mkostemp replaces the X's inside path_ itself, so path_ then holds the real name for rename
  // and unlink. A name beside the final path keeps both on one file system, which rename needs.
  explicit TemporaryFile(const std::string& final_path) : path_(final_path + ".XXXXXX") {
    fd_ = mkostemp(path_.data(), O_CLOEXEC);
  }
  ~TemporaryFile() {
    if (fd_ >= 0) close(fd_);
    if (!renamed_ && fd_ >= 0) unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  int fd() const { return fd_; }
  // Readable by whoever may read what it indexes (umask applied), synced,
  // then renamed over `final_path`.
  bool commit(const std::string& final_path, mode_t source_mode) {
    // umask() tells the old mask only by setting a new one, so it is put back at once.
    const mode_t mask = umask(0);
    umask(mask);
    // Execute bits are dropped too: a source of mode 0755 under umask 022 gives 0644. The fsync
    // comes before the rename so that the final name does not come to stand for data that never
    // reached the disk.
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

// Each early return leaves `written` false and says why in `message`; an older index stays as it
// was until commit's rename. bad_alloc is not caught here but in build_index.
BuildOutcome build(const std::string& path, IndexBuilder& builder) {
  BuildOutcome outcome;
  outcome.index_path = index_path_for(path);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    outcome.message = std::strerror(errno);
    return outcome;
  }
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
  bool compressed = false;
  if (!starts_with_gzip_magic(fd, compressed)) {
    outcome.message = std::string("read error: ") + std::strerror(errno);
    return outcome;
  }
  outcome.compressed = compressed;
  std::vector<BgzfMember> members;
  if (compressed) {
    // Walked before the line pass, so that gzip that is not BGZF is refused before its text is
    // indexed. The members become the index's map from text offsets to file offsets.
    switch (walk_bgzf_members(fd, before->size, members, problem)) {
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
  if (!index_every_line(fd, builder, problem)) {
    outcome.message = problem;
    return outcome;
  }
  // Line offsets hold for one state of the file, so the identity is taken again and must equal the
  // one from before the pass, which is the one that goes into the index header.
  const auto after = identify_source(fd, problem);
  if (!after) {
    outcome.message = problem;
    return outcome;
  }
  if (!(*after == *before)) {
    outcome.message = "it changed while it was read (" + identity_difference(*before, *after) +
                      "): no index written";
    return outcome;
  }
  TemporaryFile temporary(outcome.index_path);
  if (temporary.fd() < 0) {
    outcome.message = "cannot create " + outcome.index_path + ".XXXXXX: " + std::strerror(errno);
    return outcome;
  }
  if (!builder.write(temporary.fd(), *before, compressed ? SourceForm::bgzf : SourceForm::plain,
                     members) ||
      !temporary.commit(outcome.index_path, status.st_mode)) {
    outcome.message = "cannot write " + outcome.index_path + ": " + std::strerror(errno);
    return outcome;
  }
  struct stat written {};
  // A failed stat leaves index_size 0 but is no failure: the index is already in place.
  if (stat(outcome.index_path.c_str(), &written) == 0) {
    outcome.index_size = static_cast<std::uint64_t>(written.st_size);
  }
  outcome.written = true;
  outcome.text_size = builder.text_size();
  outcome.line_count = builder.line_count();
  outcome.key_count = builder.key_count();
  return outcome;
}

unsigned threads_for(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0 || status.st_size < BUILD_THREADS_FROM) return 1;
  // hardware_concurrency may return 0 when it cannot tell; the clamp makes that 1.
  return std::clamp(std::thread::hardware_concurrency(), 1u, MOST_BUILD_THREADS);
}

}  // namespace

BuildOutcome build_index(const std::string& path) { return build_index(path, threads_for(path)); }

BuildOutcome build_index(const std::string& path, unsigned threads) {
  IndexBuilder builder(threads);
  try {
    return build(path, builder);
  } catch (const std::bad_alloc&) {
    // Joins the threads first, so that nothing still changes the counts read below. The builder
    // lives outside the try block so that the handler can reach them.
    builder.stop();
    BuildOutcome outcome;
    outcome.index_path = index_path_for(path);
    outcome.message = "out of memory after " + std::to_string(builder.line_count()) +
                      " lines and " + std::to_string(builder.key_count()) +
                      " distinct keys (building holds 64-128 bytes a distinct key, and 1-2 "
                      "bytes a repeat): no index written";
    return outcome;
  }
}

}  // namespace gffgene::index
