// SPDX-License-Identifier: MIT
// Faults of regular files: a disk range that fails, an output whose close
// fails, a file rewritten while it is scanned.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"
#include "scratch_mount.h"
#include "test_io.h"

extern char** environ;

namespace {

using gffgene::testing::run_program;
using gffgene::testing::RunOptions;
using gffgene::testing::TempFile;

const std::string PROGRAM = GFFGENE_PROGRAM;
const std::string BATCH_PROGRAM = GFFGENE_BATCH_PROGRAM;
const std::string EXTRACT_PROGRAM = GFFGENE_EXTRACT_PROGRAM;
const std::string GENE = "chr1\tRefSeq\tgene\t1\t9\t.\t+\t.\t";
const std::string FIRST_MATCH = GENE + "ID=first;gene=ABC1;x=y\n";
const std::string SECOND_MATCH = GENE + "ID=second;gene=ABC1;x=y\n";
constexpr std::size_t MIB = std::size_t{1} << 20;

// Other gene lines up to `size` bytes.
std::string filler_to(std::string bytes, std::size_t size) {
  const std::string other = GENE + "ID=x;gene=XYZ;y=z\n";
  while (bytes.size() + other.size() <= size) bytes += other;
  return bytes + std::string(size - bytes.size() - 1, 'f') + "\n";
}

// The failing filesystem, mounted for one test; `mounted` is false where
// FUSE cannot be had (no /dev/fuse, not root), and the test skips.
struct FailingFilesystem {
  std::string mountpoint = gffgene::testing::unique_temp_path("mount");
  pid_t server = -1;
  bool mounted = false;

  FailingFilesystem(const std::string& source, std::size_t fail_begin, std::size_t fail_end) {
    if (access("/dev/fuse", R_OK | W_OK) != 0) return;
    std::filesystem::create_directory(mountpoint);
    const std::string begin = std::to_string(fail_begin);
    const std::string end = std::to_string(fail_end);
    const char* argv[] = {GFFGENE_FAILING_FS, mountpoint.c_str(), source.c_str(),
                          begin.c_str(),      end.c_str(),        nullptr};
    if (posix_spawn(&server, GFFGENE_FAILING_FS, nullptr, nullptr, const_cast<char**>(argv),
                    environ) != 0) {
      server = -1;
      return;
    }
    // However long a loaded machine takes to mount it, until the server
    // ends (it could not) or two minutes pass.
    const auto size = std::filesystem::file_size(source);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!mounted && std::chrono::steady_clock::now() < deadline) {
      struct stat status {};
      mounted = stat((mountpoint + "/data").c_str(), &status) == 0 &&
                static_cast<std::uintmax_t>(status.st_size) == size;
      if (mounted) break;
      if (waitpid(server, nullptr, WNOHANG) == server) {
        server = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~FailingFilesystem() {
    if (mounted) umount2(mountpoint.c_str(), MNT_DETACH);
    if (server > 0) {
      kill(server, SIGTERM);
      waitpid(server, nullptr, 0);
    }
    std::filesystem::remove(mountpoint);
  }
};

TEST(FileFaults, AReadErrorIsAReadFailureNeverALaterLine) {
  if (gffgene::testing::under_wrapper()) GTEST_SKIP() << "the checker cannot serve FUSE";
  // 8 MiB; the range [4 MiB, 4 MiB + 128 KiB) fails to read and holds the
  // first match; a second match lies at 6 MiB, a third line before the
  // range matches another name.
  const std::string before = filler_to(GENE + "ID=early;gene=EARLY1;x\n", 4 * MIB);
  const std::string bytes =
      filler_to(filler_to(before + FIRST_MATCH, 6 * MIB) + SECOND_MATCH, 8 * MIB);
  const TempFile source(bytes, "source");
  const FailingFilesystem filesystem(source.path, 4 * MIB, 4 * MIB + 128 * 1024);
  if (!filesystem.mounted) GTEST_SKIP() << "FUSE is not available here";
  const std::string data = filesystem.mountpoint + "/data";
  const auto failed = run_program(PROGRAM, {"ABC1", data});
  EXPECT_EQ(failed.status, 255);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "");
  // A line before the failing range still stands.
  const auto early = run_program(PROGRAM, {"EARLY1", data});
  EXPECT_EQ(early.status, 0);
  EXPECT_EQ(early.out, "EARLY1\t" + GENE + "ID=early;gene=EARLY1;x\n");
}

TEST(FileFaults, AnOutputWhoseCloseFailsIsStatusTwo) {
  if (gffgene::testing::under_wrapper()) GTEST_SKIP() << "the checker cannot serve FUSE";
  const TempFile input(GENE + "ID=g;gene=ABC1;x=y\n", "input");
  const FailingFilesystem filesystem(input.path, 0, 0);
  if (!filesystem.mounted) GTEST_SKIP() << "FUSE is not available here";
  RunOptions options;
  options.stdout_path = filesystem.mountpoint + "/out";
  const auto run = run_program(PROGRAM, {"ABC1", input.path}, options);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "");
}

TEST(FileFaults, AFileRewrittenUnderTheScanGivesTheLineOrNothing) {
  if (gffgene::testing::under_wrapper()) GTEST_SKIP() << "too slow under the checker";
  // 6 MiB, long enough to be mapped; the match is the last line.
  const std::string match = GENE + "ID=g;gene=ABC1;x=y\n";
  const std::string bytes = filler_to("", 6 * MIB) + match;
  const TempFile file(bytes, "rewritten");
  std::atomic<bool> stop{false};
  std::thread rewriter([&] {
    while (!stop) {
      std::ofstream out(file.path, std::ios::binary | std::ios::trunc);
      for (std::size_t at = 0; at < bytes.size() && !stop; at += 65536) {
        out.write(bytes.data() + at,
                  static_cast<std::streamsize>(std::min<std::size_t>(65536, bytes.size() - at)));
        out.flush();
      }
    }
  });
  int found = 0;
  for (int run_index = 0; run_index < 300; ++run_index) {
    const auto run = run_program(PROGRAM, {"ABC1", file.path});
    ASSERT_TRUE(run.status == 255 || run.status == 0) << "status " << run.status;
    ASSERT_EQ(run.out, run.status == 0 ? "ABC1\t" + match : "");
    ASSERT_EQ(run.err, "");
    found += run.status == 0 ? 1 : 0;
  }
  stop = true;
  rewriter.join();
  RecordProperty("runs_that_found_the_line", found);
}

// Drops the file's pages and faults them back through a mapping marked
// MADV_HUGEPAGE: readahead then fills 2 MiB folios, which the program scans
// in place (a read-back of a file this small ramps up to smaller ones).
void put_in_large_folios(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  const auto size = static_cast<std::size_t>(lseek(fd, 0, SEEK_END));
  fsync(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  void* mapping = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ASSERT_NE(mapping, MAP_FAILED);
  madvise(mapping, size, MADV_HUGEPAGE);
  for (std::size_t at = 0; at < size; at += 4096) {
    static_cast<void>(static_cast<const volatile char*>(mapping)[at]);
  }
  munmap(mapping, size);
  close(fd);
}

// Another process flips the name's last byte between `1` and `2` while a
// program runs (same size, same folios): each run must print the line as
// the rules take it, with ABC1, or nothing. Before copies were confirmed a
// quarter of such runs printed the line with ABC2, so 60 runs catch that
// all but surely; tests/stress/byte_flip_race.py runs the race for
// thousands. The file is three in-place scans long (the first is always
// read) with the line in the second, where a file in 2 MiB folios is
// scanned in place.
constexpr std::size_t IN_PLACE_SCAN = 8 * MIB;  // the read layer's IN_PLACE_SCAN_SIZE

struct FlipRun {
  const char* what;
  std::vector<std::string> arguments;  // FILE stands for the file's path
  std::string found;                   // the output when the line is found
  int not_found;                       // the status when it is not
};

void expect_no_wrong_record_under_a_byte_flipper(const std::string& directory) {
  const std::string target = GENE + "ID=race;gene_synonym=P1,P2,ABC1\n";
  const std::string bytes =
      filler_to(filler_to("", IN_PLACE_SCAN + 3 * MIB) + target, 3 * IN_PLACE_SCAN);
  const std::string path =
      directory + "/" +
      std::filesystem::path(gffgene::testing::unique_temp_path("race")).filename().string();
  std::ofstream(path, std::ios::binary) << bytes;
  const TempFile names("ABC1\n", "race-names");
  put_in_large_folios(path);
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const auto flip_at = static_cast<off_t>(bytes.find(target) + target.find("ABC1") + 3);
  std::atomic<bool> stop{false};
  std::thread flipper([&] {
    while (!stop) {
      if (pwrite(fd, "2", 1, flip_at) != 1 || pwrite(fd, "1", 1, flip_at) != 1) break;
    }
  });
  const FlipRun programs[] = {
      {"gffgene", {PROGRAM, "ABC1", path}, "ABC1\t" + target, 255},
      {"gffgene-batch", {BATCH_PROGRAM, names.path, path}, "ABC1\t" + target, 255},
      {"gffgene-extract", {EXTRACT_PROGRAM, "--synonyms", path, "ABC1"}, target, 1},
      {"gffgene-extract -c", {EXTRACT_PROGRAM, "-c", "--synonyms", path, "ABC1"}, target, 1},
  };
#if defined(__SANITIZE_ADDRESS__)
  constexpr int RUNS = 5;  // a checked run beside the writer takes 200 ms
#else
  constexpr int RUNS = 60;
#endif
  for (const FlipRun& program : programs) {
    int found = 0;
    const std::vector<std::string> arguments(program.arguments.begin() + 1,
                                             program.arguments.end());
    for (int run_index = 0; run_index < RUNS; ++run_index) {
      const auto run = run_program(program.arguments.front(), arguments);
      EXPECT_TRUE(run.status == program.not_found || run.status == 0)
          << program.what << ": status " << run.status;
      EXPECT_EQ(run.out, run.status == 0 ? program.found : "") << program.what;
      if (program.not_found == 255) {
        EXPECT_EQ(run.err, "") << program.what;
      }
      if (::testing::Test::HasFailure()) break;
      found += run.status == 0 ? 1 : 0;
    }
    ::testing::Test::RecordProperty(std::string("runs_that_found_the_line_") + program.what, found);
  }
  stop = true;
  flipper.join();
  close(fd);
  std::filesystem::remove(path);
}

TEST(FileFaults, AByteFlippedUnderTheScanNeverGivesALineTheRulesRefuse) {
  if (gffgene::testing::under_wrapper()) GTEST_SKIP() << "too slow under the checker";
  expect_no_wrong_record_under_a_byte_flipper(std::filesystem::temp_directory_path().string());
}

TEST(FileFaults, AByteFlippedUnderTheScanOnTmpfsWithHugePages) {
  if (gffgene::testing::under_wrapper()) GTEST_SKIP() << "too slow under the checker";
  const auto& mount = gffgene::testing::scratch_mount(gffgene::testing::ScratchKind::tmpfs_huge);
  if (!mount.mounted()) GTEST_SKIP() << mount.name() << ": " << mount.reason();
  expect_no_wrong_record_under_a_byte_flipper(mount.mountpoint());
}

TEST(FileFaults, AByteFlippedUnderTheScanOnXfs) {
  if (gffgene::testing::under_wrapper()) GTEST_SKIP() << "too slow under the checker";
  const auto& mount = gffgene::testing::scratch_mount(gffgene::testing::ScratchKind::xfs);
  if (!mount.mounted()) GTEST_SKIP() << mount.name() << ": " << mount.reason();
  expect_no_wrong_record_under_a_byte_flipper(mount.mountpoint());
}

TEST(FileKinds, FilesThatCannotBeMappedOrLiveInMemoryReadAlike) {
  // procfs cannot be mapped and tells no size; its lines hold no gene field.
  const auto proc = run_program(PROGRAM, {"ABC1", "/proc/self/maps"});
  EXPECT_EQ(proc.status, 255);
  EXPECT_EQ(proc.err, "");
  // A file in memory (tmpfs), long enough to be mapped, the match last.
  if (access("/dev/shm", W_OK) != 0) GTEST_SKIP() << "no /dev/shm";
  const std::string match = GENE + "ID=g;gene=ABC1;x=y";
  const std::string path =
      "/dev/shm/" +
      std::filesystem::path(gffgene::testing::unique_temp_path("shm")).filename().string();
  std::ofstream(path, std::ios::binary) << filler_to("", 6 * MIB) + match;
  const auto shm = run_program(PROGRAM, {"ABC1", path});
  std::filesystem::remove(path);
  EXPECT_EQ(shm.status, 0);
  EXPECT_EQ(shm.out, "ABC1\t" + match);
}

}  // namespace
