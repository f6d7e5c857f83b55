// SPDX-License-Identifier: MIT
// Faults a user's machine will throw at the program: reads that fail part
// way, memory too small for a line, writers that stop early.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "gzip_fixtures.h"
#include "run_program.h"
#include "test_io.h"

namespace {

using gffgene::testing::run_program;
using gffgene::testing::RunOptions;

const std::string PROGRAM = GFFGENE_PROGRAM;
const std::string SHIM = GFFGENE_READ_FAULT_SHIM;
const std::string GENE = "chr1\tRefSeq\tgene\t1\t9\t.\t+\t.\t";
const std::string MATCH = GENE + "ID=g;gene=ABC1;x=y\n";

// 2 MB of other lines, then the match.
std::string late_match() {
  std::string bytes;
  while (bytes.size() < 2000000) bytes += GENE + "ID=x;gene=XYZ;y=z\n";
  return bytes + MATCH;
}

RunOptions failing_after(std::size_t bytes) {
  return gffgene::testing::failing_reads_after(SHIM, bytes);
}

TEST(Faults, AReadFailurePartWayEndsTheScanUnlessALineMatched) {
  if (gffgene::testing::under_wrapper()) GTEST_SKIP() << "the checker preloads its own";
  const std::string input = late_match();
  const std::string compressed_path = gffgene::testing::unique_temp_path("read.gz");
  const std::string compressed = gffgene::testing::gzip_member(input);
  std::ofstream(compressed_path, std::ios::binary) << compressed;
  for (const auto& [path, early_limit] : {std::pair{std::string("/dev/stdin"), input.size() / 2},
                                          std::pair{compressed_path, compressed.size() / 2}}) {
    RunOptions fails_early = failing_after(early_limit);
    fails_early.stdin_bytes = input;
    const auto early = run_program(PROGRAM, {"ABC1", path}, fails_early);
    EXPECT_EQ(early.status, 255) << path;
    EXPECT_EQ(early.out, "") << path;
    EXPECT_EQ(early.err, "") << path;

    RunOptions fails_late = failing_after(100000000);
    fails_late.stdin_bytes = input;
    const auto late = run_program(PROGRAM, {"ABC1", path}, fails_late);
    EXPECT_EQ(late.status, 0) << path;
    EXPECT_EQ(late.out, "ABC1\t" + MATCH) << path;
  }
  // A failure right after the last byte still fails: the end was not seen.
  const std::string small = GENE + "s=A,ABC1";
  RunOptions at_end = failing_after(small.size());
  at_end.stdin_bytes = small;
  EXPECT_EQ(run_program(PROGRAM, {"ABC1", "/dev/stdin"}, at_end).status, 255);
  std::filesystem::remove(compressed_path);
}

TEST(Faults, ALineTooLongForMemoryEndsTheScanAsAReadFailure) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#endif
  if (gffgene::testing::under_wrapper()) GTEST_SKIP() << "the checker needs the memory";
  // The line's text, up to its zero bytes, names the gene; the line itself
  // is 400 MiB, in a sparse file.
  const std::string path = gffgene::testing::unique_temp_path("long-line");
  std::ofstream(path, std::ios::binary) << GENE + "ID=g;gene=ABC1;x";
  std::filesystem::resize_file(path, 400U << 20);
  std::ofstream(path, std::ios::binary | std::ios::app) << "\n";
  RunOptions tight;
  tight.address_space_limit = 200U << 20;
  const auto limited = run_program(PROGRAM, {"ABC1", path}, tight);
  EXPECT_EQ(limited.status, 255);
  EXPECT_EQ(limited.out, "");
  EXPECT_EQ(limited.err, "");
  // With the memory it needs, the same file gives the record.
  EXPECT_EQ(run_program(PROGRAM, {"ABC1", path}).out, "ABC1\t" + GENE + "ID=g;gene=ABC1;x");
  std::filesystem::remove(path);
}

TEST(Faults, MemoryTooShortForAnyAllocationEndsWithAStatusNeverAMessage) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#endif
  if (gffgene::testing::under_wrapper()) GTEST_SKIP() << "the checker needs the memory";
  const gffgene::testing::TempFile plain(MATCH, "tight");
  const gffgene::testing::TempFile compressed(gffgene::testing::gzip_member(MATCH), "tight.gz");
  int statuses_seen = 0;
  // From where the dynamic loader itself cannot start the program to where
  // everything fits: below about 2.8 MB the C++ runtime has no room set
  // aside for exceptions, and a failed allocation cannot be thrown.
  for (std::size_t limit = 2500000; limit <= 3600000; limit += 50000) {
    for (const std::string& path : {plain.path, compressed.path}) {
      RunOptions tight;
      tight.address_space_limit = limit;
      const auto run = run_program(PROGRAM, {"ABC1", path}, tight);
      // The dynamic loader's own failures, before the program runs: where
      // a library or the first thread's TLS cannot be mapped.
      if (run.status == 127 &&
          (run.err.find("error while loading shared libraries") != std::string::npos ||
           run.err.find("cannot allocate TLS data structures for initial thread") !=
               std::string::npos)) {
        continue;
      }
      ++statuses_seen;
      EXPECT_TRUE(run.status == 0 || run.status == 255)
          << limit << " " << path << ": " << run.status;
      EXPECT_EQ(run.err, "") << limit << " " << path;
      EXPECT_EQ(run.out, run.status == 0 ? "ABC1\t" + MATCH : "") << limit << " " << path;
    }
  }
  EXPECT_GT(statuses_seen, 0);
}

TEST(Faults, AFifoWhoseWriterStopsEarlyEndsTheScan) {
  const std::string fifo = gffgene::testing::unique_temp_path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const auto& [written, status, out] :
       {std::tuple<std::string, int, std::string>{GENE + "ID=x;gene=XYZ;y\n" + GENE + "ID=g;ge",
                                                  255, ""},
        {GENE + "ID=x;gene=XYZ;y\n" + GENE + "s=A,ABC1", 0, "ABC1\t" + GENE + "s=A,ABC1"}}) {
    const pid_t writer = fork();
    if (writer == 0) {
      std::ofstream(fifo, std::ios::binary) << written;
      _exit(0);
    }
    const auto run = run_program(PROGRAM, {"ABC1", fifo});
    waitpid(writer, nullptr, 0);
    EXPECT_EQ(run.status, status);
    EXPECT_EQ(run.out, out);
    EXPECT_EQ(run.err, "");
  }
  std::filesystem::remove(fifo);
}

}  // namespace
