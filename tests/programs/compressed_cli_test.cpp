// SPDX-License-Identifier: MIT
// The program end to end on gzip and BGZF input: the record of every valid
// file, a read failure (255) on every invalid one, nothing on standard error
// either way, and the compression libraries loaded only when needed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "gzip_fixtures.h"
#include "run_program.h"
#include "test_io.h"

namespace {

using gffgene::testing::bgzf_file;
using gffgene::testing::bgzf_member;
using gffgene::testing::bgzf_shaped_member;
using gffgene::testing::gzip_header;
using gffgene::testing::gzip_member;
using gffgene::testing::GzipHeaderFields;
using gffgene::testing::ProgramRun;
using gffgene::testing::run_program;
using gffgene::testing::RunOptions;
using gffgene::testing::TempFile;

const std::string PROGRAM = GFFGENE_PROGRAM;
const std::string EXTRACT = GFFGENE_EXTRACT_PROGRAM;
const std::string BATCH = GFFGENE_BATCH_PROGRAM;
const std::string READ_TOOL = GFFGENE_READ_TOOL;
const std::string SHIM = GFFGENE_READ_FAULT_SHIM;
const std::string GENE = "chr1\tRefSeq\tgene\t1\t9\t.\t+\t.\t";
const std::string MATCH = GENE + "ID=g;gene=ABC1;x=y\n";
const std::string RECORD = "ABC1\t" + MATCH;

void expect_run(const ProgramRun& run, int status, const std::string& out, const std::string& why) {
  EXPECT_EQ(run.status, status) << why;
  EXPECT_EQ(run.out, out) << why;
  EXPECT_EQ(run.err, "") << why;
}

// Other gene lines, then the match.
std::string lines_then_match(int others) {
  std::string text = "##gff-version 3\n";
  for (int i = 0; i < others; ++i) {
    text += GENE + "ID=x" + std::to_string(i) + ";gene=XYZ" + std::to_string(i) + ";y=z\n";
  }
  return text + MATCH;
}

std::string noise(std::size_t size) {
  std::mt19937 rng(7);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(rng());
  return bytes;
}

TEST(CompressedCli, ReadsConcatenatedFilesWhereverTheSecondHeaderFalls) {
  // `cat a.gz b.gz` of files as gzip writes them, each with its file name;
  // the first ends just before the reader's 256 KiB block, so the second's
  // header falls across the block's end.
  const std::size_t block = 256 * 1024;
  const std::string first_tail = gzip_member(noise(block - 2000)).substr(10);
  const std::string second =
      gzip_member(lines_then_match(20), {.name = "GCF_000001405.40_GRCh38.p14_genomic.gff"});
  for (std::size_t before = 0; before <= 64; ++before) {
    const std::size_t name_size = block - before - first_tail.size() - 11;
    const TempFile file(gzip_header({.name = std::string(name_size, 'a')}) + first_tail + second,
                        "ab.gz");
    expect_run(run_program(PROGRAM, {"ABC1", file.path}), 0, RECORD,
               std::to_string(before) + " bytes before the block's end");
  }
}

TEST(CompressedCli, ReadsHeadersOfAnySize) {
  const std::string plain = lines_then_match(1000);
  const TempFile long_name(gzip_member(plain, {.name = std::string(1 << 20, 'n')}), "name.gz");
  expect_run(run_program(PROGRAM, {"ABC1", long_name.path}), 0, RECORD, "a file name of 1 MiB");
  // Through a FIFO whose writer hands over the header a byte at a time,
  // each once the reader has taken the one before, so that every read of it
  // ends inside a field however the two are scheduled.
  const std::string fifo = gffgene::testing::unique_temp_path("header.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const GzipHeaderFields& fields :
       {GzipHeaderFields{.name = std::string(40, 'n')},
        GzipHeaderFields{.extra = std::string(40, 'x')},
        GzipHeaderFields{.extra = "xy", .name = "n", .comment = "c", .header_crc = true}}) {
    const std::string header = gzip_header(fields);
    const std::string member = gzip_member(plain, fields);
    const pid_t writer = fork();
    if (writer == 0) {
      const int out = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
      if (out < 0) _exit(1);
      for (const char byte : header) {
        if (write(out, &byte, 1) != 1) _exit(1);
        // Until the pipe is empty, or has no reader any more.
        for (int queued = 1; ioctl(out, FIONREAD, &queued) == 0 && queued > 0;) {
          pollfd end{out, 0, 0};
          if (poll(&end, 1, 0) > 0 && (end.revents & POLLERR) != 0) _exit(1);
          sched_yield();
        }
      }
      const std::string rest = member.substr(header.size());
      for (std::size_t at = 0; at < rest.size();) {
        const ssize_t wrote = write(out, rest.data() + at, rest.size() - at);
        if (wrote <= 0) _exit(1);
        at += static_cast<std::size_t>(wrote);
      }
      _exit(0);
    }
    const ProgramRun run = run_program(PROGRAM, {"ABC1", fifo});
    waitpid(writer, nullptr, 0);
    expect_run(run, 0, RECORD,
               "a header of " + std::to_string(header.size()) + " bytes, piece by piece");
  }
  std::filesystem::remove(fifo);
}

TEST(CompressedCli, ChecksTheHeaderCrcOfEveryMember) {
  const std::string plain = lines_then_match(100);
  for (const bool bgzf : {true, false}) {
    const auto member = [&](GzipHeaderFields fields) {
      return bgzf ? bgzf_shaped_member(plain, fields) : gzip_member(plain, fields);
    };
    const std::string kind = bgzf ? "BGZF" : "gzip";
    const TempFile right(member({.header_crc = true}), "crc.gz");
    expect_run(run_program(PROGRAM, {"ABC1", right.path}), 0, RECORD, kind + ", right CRC");
    const TempFile wrong(member({.header_crc = true, .header_crc_error = 1}), "crc.gz");
    expect_run(run_program(PROGRAM, {"ABC1", wrong.path}), 255, "", kind + ", wrong CRC");
  }
}

TEST(CompressedCli, ReadsMembersShapedLikeBgzfWhoseSizeFieldIsWrong) {
  const std::string plain = lines_then_match(300);
  const std::string head = plain.substr(0, 5000);
  const std::string rest = plain.substr(5000);
  for (const int error : {-1, 1, -5000, 30000}) {
    const TempFile file(bgzf_shaped_member(head, {}, error) + bgzf_shaped_member(rest, {}, error) +
                            bgzf_shaped_member("", {}),
                        "bsize.gz");
    expect_run(run_program(PROGRAM, {"ABC1", file.path}), 0, RECORD,
               "size field off by " + std::to_string(error));
  }
}

// A BGZF member that holds the match and does not verify, whatever its size
// fields say: no line of it is taken, and the run says the input is damaged
// (gffgene and gffgene-batch, which stop once every name is found, too).
TEST(CompressedCli, TakesNoLineFromABgzfMemberThatDoesNotVerify) {
  const TempFile names("ABC1\n", "names");
  const std::string head = lines_then_match(30);
  const std::string sound = bgzf_member(head.substr(0, head.size() - MATCH.size()));
  // The match is not the member's last line, which would wait for its
  // trailer in a member that streams.
  const std::string text =
      lines_then_match(20).substr(head.find('\n') + 1) + head.substr(head.find('\n') + 1, 500);
  const auto with_isize = [&](std::string member, std::size_t size) {
    for (int i = 0; i < 4; ++i) member[member.size() - 4 + i] = static_cast<char>(size >> (8 * i));
    return member;
  };
  const auto bad_crc = [](std::string member) {
    member[member.size() - 8] ^= 1;
    return member;
  };
  const std::string end = bgzf_member("");
  const std::string member = bgzf_shaped_member(text, {});
  for (const auto& [why, damaged] : std::vector<std::pair<std::string, std::string>>{
           {"ISIZE 3, its deflate data and CRC intact", with_isize(member, 3) + end},
           {"ISIZE one less", with_isize(member, text.size() - 1) + end},
           {"ISIZE one more", with_isize(member, text.size() + 1) + end},
           {"a bad CRC", bad_crc(member) + end},
           {"a bad CRC, BSIZE one too large", bad_crc(bgzf_shaped_member(text, {}, 1)) + end},
           {"a bad CRC, BSIZE one too small", bad_crc(bgzf_shaped_member(text, {}, -1)) + end},
           {"cut inside its trailer", member.substr(0, member.size() - 2)}}) {
    const std::string compressed = sound + damaged;
    const TempFile file(compressed, "lie.bgz");
    RunOptions piped;
    piped.stdin_bytes = compressed;
    for (const auto& [how, path, options] :
         std::vector<std::tuple<std::string, std::string, RunOptions>>{
             {"a file", file.path, RunOptions{}}, {"a pipe", "/dev/stdin", piped}}) {
      expect_run(run_program(PROGRAM, {"ABC1", path}, options), 255, "", why + ", " + how);
      expect_run(run_program(BATCH, {names.path, path}, options), 255, "",
                 why + ", " + how + ", gffgene-batch");
      const ProgramRun extract = run_program(EXTRACT, {path, "ABC1"}, options);
      EXPECT_EQ(extract.status, 2) << why << ", " << how;
      EXPECT_EQ(extract.out, "") << why << ", " << how;
      EXPECT_TRUE(extract.err.starts_with("gffgene-extract: " + path +
                                          ": damaged or truncated gzip/BGZF data"))
          << why << ", " << how << ": " << extract.err;
    }
  }
  // The same member told the truth: both find the line.
  const TempFile sound_file(sound + member + end, "sound.bgz");
  expect_run(run_program(PROGRAM, {"ABC1", sound_file.path}), 0, RECORD, "sound");
  expect_run(run_program(BATCH, {names.path, sound_file.path}), 0, RECORD, "sound, batch");
  expect_run(run_program(EXTRACT, {sound_file.path, "ABC1"}), 0, MATCH, "sound, extracted");
}

TEST(CompressedCli, TakesZeroBytesAfterTheLastMemberAsPadding) {
  // The match is the last line and lacks its newline: only the end of the
  // input makes it a line.
  std::string plain = lines_then_match(50);
  plain.pop_back();
  for (const std::string& compressed : {gzip_member(plain), bgzf_file(plain, 1000)}) {
    for (const std::size_t zeros : {1U, 512U, 300000U}) {
      const TempFile file(compressed + std::string(zeros, '\0'), "padded.gz");
      expect_run(run_program(PROGRAM, {"ABC1", file.path}), 0,
                 "ABC1\t" + plain.substr(plain.rfind('\n') + 1),
                 std::to_string(zeros) + " zero bytes");
    }
    const TempFile junk(compressed + std::string(512, '\0') + "x", "junk.gz");
    expect_run(run_program(PROGRAM, {"ABC1", junk.path}), 255, "", "zero bytes, then others");
  }
}

// Under an address-space limit anywhere from too little for the program to
// read at all to enough for the whole file, the answer is the record or a
// read failure, and nothing is written to standard error.
TEST(CompressedCli, EndsWithTheRecordOrAReadFailureUnderAnyMemoryLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#endif
  if (gffgene::testing::under_wrapper()) GTEST_SKIP() << "the checker needs the memory";
  const std::string plain = lines_then_match(20000);
  const TempFile plain_file(plain, "plain");
  const TempFile gzip(gzip_member(plain, {.name = "a.gff3"}), "limit.gz");
  const TempFile bgzf(bgzf_file(plain), "limit.bgz");
  bool found_at_some_limit = false;
  // From 3 MB: below about 2.8 MB, the program cannot start.
  for (std::size_t limit = 3000000; limit <= 8000000; limit += 100000) {
    RunOptions tight;
    tight.address_space_limit = limit;
    for (const std::string& path : {gzip.path, bgzf.path}) {
      const ProgramRun run = run_program(PROGRAM, {"ABC1", path}, tight);
      EXPECT_TRUE(run.status == 255 || run.status == 0)
          << path << " at " << limit << ": " << run.status;
      EXPECT_EQ(run.out, run.status == 0 ? RECORD : "") << path << " at " << limit;
      EXPECT_EQ(run.err, "") << path << " at " << limit;
      found_at_some_limit = found_at_some_limit || run.status == 0;
    }
  }
  EXPECT_TRUE(found_at_some_limit);
}

// The reader alone, with nothing around it to catch an exception: under
// every limit from the least it starts with to plenty, it hands out the
// plain bytes or a prefix of them and a failure, and writes no message.
TEST(CompressedCli, TheReaderNeverThrowsWhenMemoryRunsOut) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#endif
  if (gffgene::testing::under_wrapper()) GTEST_SKIP() << "the checker needs the memory";
  const std::string plain = lines_then_match(3000);
  const TempFile gzip(gzip_member(plain, {.name = "a.gff3"}), "tool.gz");
  const TempFile bgzf(bgzf_file(plain), "tool.bgz");
  std::size_t started = 0;
  std::size_t read_whole = 0;
  for (std::size_t limit = 1 << 20; limit <= 8 << 20; limit += 32 * 1024) {
    RunOptions tight;
    tight.address_space_limit = limit;
    for (const std::string& path : {gzip.path, bgzf.path}) {
      const ProgramRun run = run_program(READ_TOOL, {path}, tight);
      if (run.status == 127) continue;  // the dynamic loader could not map the tool
      ++started;
      const std::string where = path + " at " + std::to_string(limit);
      EXPECT_TRUE(run.status == 0 || run.status == 255) << where << ": " << run.status;
      EXPECT_TRUE(run.status == 0 ? run.out == plain : plain.starts_with(run.out)) << where;
      EXPECT_EQ(run.err, "") << where;
      if (run.status == 0) ++read_whole;
    }
  }
  EXPECT_GT(started, read_whole);
  EXPECT_GT(read_whole, 0U);
}

// What the dynamic loader reports about the libraries a run loads.
std::string loader_report(const std::string& path, const std::string& library_path = "") {
  RunOptions options;
  options.environment = {"LD_DEBUG=libs"};
  if (!library_path.empty()) options.environment.push_back("LD_LIBRARY_PATH=" + library_path);
  return run_program(PROGRAM, {"ABC1", path}, options).err;
}

TEST(CompressedCli, LoadsIsalOnlyForAMemberThatStreams) {
  if (gffgene::testing::under_wrapper()) GTEST_SKIP() << "the checker loads libraries of its own";
  const std::string plain = lines_then_match(10);
  const TempFile plain_file(plain, "plain");
  const TempFile gzip(gzip_member(plain), "loads.gz");
  const TempFile bgzf(bgzf_file(plain), "loads.bgz");
  const std::string plain_report = loader_report(plain_file.path);
  ASSERT_NE(plain_report.find("libc.so"), std::string::npos) << "the loader reports nothing";
  EXPECT_EQ(plain_report.find("libisal"), std::string::npos);
  EXPECT_EQ(plain_report.find("libdeflate"), std::string::npos);
  EXPECT_NE(loader_report(gzip.path).find("libisal.so.2"), std::string::npos);
  EXPECT_EQ(loader_report(bgzf.path).find("libisal"), std::string::npos);
  // Past its first 4 MiB, BGZF is checked with ISA-L's CRC32.
  const TempFile long_bgzf(bgzf_file(lines_then_match(90000)), "long.bgz");
  EXPECT_NE(loader_report(long_bgzf.path).find("libisal.so.2"), std::string::npos);
}

TEST(CompressedCli, ReadsGzipWithZlibWhereIsalCannotBeLoaded) {
  const std::string plain = lines_then_match(10);
  const TempFile gzip(gzip_member(plain), "noisal.gz");
  const TempFile bgzf(bgzf_file(plain), "noisal.bgz");
  const std::string library_dir = gffgene::testing::unique_temp_path("libs");
  std::filesystem::create_directories(library_dir);
  std::ofstream(library_dir + "/libisal.so.2") << "not a library";
  RunOptions no_isal;
  no_isal.environment = {"LD_LIBRARY_PATH=" + library_dir};
  expect_run(run_program(PROGRAM, {"ABC1", gzip.path}, no_isal), 0, RECORD, "gzip without ISA-L");
  expect_run(run_program(PROGRAM, {"ABC1", bgzf.path}, no_isal), 0, RECORD, "BGZF without ISA-L");
  const TempFile long_bgzf(bgzf_file(lines_then_match(90000)), "noisal-long.bgz");
  expect_run(run_program(PROGRAM, {"ABC1", long_bgzf.path}, no_isal), 0, RECORD,
             "BGZF past 4 MiB without ISA-L");
  std::filesystem::remove_all(library_dir);
}

// Loading ISA-L takes a descriptor: with none free, zlib inflates, and a
// valid file is read as it is everywhere else.
// Marks every descriptor the test holds from 3 on close-on-exec, so that a
// program started from it holds its standard three alone (a test runner
// may leave descriptors open to the tests it starts).
void close_inherited_descriptors_on_exec() {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    if (fd >= 3) fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
  }
}

TEST(CompressedCli, ReadsEveryKindOfFileWithNoDescriptorFree) {
#if defined(__SANITIZE_ADDRESS__)
  // UBSan probes memory through a pipe of its own before it trusts a
  // vptr; with no descriptor free it reports every object as invalid.
  GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
#endif
  if (gffgene::testing::under_wrapper()) GTEST_SKIP() << "the checker needs descriptors";
  close_inherited_descriptors_on_exec();
  const std::string plain = lines_then_match(300);
  // Standard input, output and error, and the file: nothing else.
  const std::vector<std::string> limit = {"--nofile=4:4", "--", PROGRAM, "ABC1"};
  for (const auto& [kind, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"plain", plain},
           {"gzip", gzip_member(plain, {.name = "a.gff3"})},
           {"BGZF", bgzf_file(plain, 5000)},
           {"BGZF past 4 MiB", bgzf_file(lines_then_match(90000))},
           {"gzip, then BGZF",
            gzip_member(plain.substr(0, 3000)) + bgzf_file(plain.substr(3000))}}) {
    const TempFile file(bytes, "nofile.gz");
    std::vector<std::string> args = limit;
    args.push_back(file.path);
    expect_run(run_program("prlimit", args), 0, RECORD, kind + ", a file");
    args.back() = "/dev/stdin";
    RunOptions piped;
    piped.stdin_bytes = bytes;
    expect_run(run_program("prlimit", args, piped), 0, RECORD, kind + ", a pipe");
  }
}

// The shim's options: reads of the input at most `piece` bytes each, none
// crossing `cut_at` (0: no such limit).
RunOptions reads_shaped(std::size_t piece, std::size_t cut_at = 0) {
  RunOptions options;
  options.environment = {"LD_PRELOAD=" + SHIM, "GFFGENE_READ_PIECE=" + std::to_string(piece),
                         "ASAN_OPTIONS=verify_asan_link_order=0"};
  if (cut_at != 0) options.environment.push_back("GFFGENE_READ_CUT_AT=" + std::to_string(cut_at));
  return options;
}

// One member whose trailer disowns it, the match on its last line: the
// answer is the whole file's, from a file or a pipe, in reads of every size
// and cut at every position near its end.
TEST(CompressedCli, ACorruptMemberGivesTheSameAnswerHoweverItArrives) {
  if (gffgene::testing::under_wrapper()) GTEST_SKIP() << "the checker preloads its own";
  const std::string plain = lines_then_match(3);
  std::string bad_crc = gzip_member(plain);
  bad_crc[bad_crc.size() - 8] ^= 1;
  std::string bad_size = gzip_member(plain);
  bad_size[bad_size.size() - 4] ^= 1;
  for (const auto& [why, compressed] : std::vector<std::pair<std::string, std::string>>{
           {"a bad CRC32", bad_crc}, {"a bad size", bad_size}}) {
    const TempFile file(compressed, "corrupt.gz");
    const ProgramRun whole = run_program(PROGRAM, {"ABC1", file.path});
    expect_run(whole, 255, "", why + ", read whole");
    std::vector<std::pair<std::string, RunOptions>> arrivals;
    for (std::size_t piece = 1; piece <= compressed.size(); ++piece) {
      arrivals.emplace_back("reads of " + std::to_string(piece), reads_shaped(piece));
    }
    for (std::size_t cut = compressed.size() - 64; cut < compressed.size(); ++cut) {
      arrivals.emplace_back("a read cut at " + std::to_string(cut), reads_shaped(0, cut));
      arrivals.emplace_back("one-byte reads from " + std::to_string(cut), reads_shaped(1, cut));
    }
    for (auto& [arrival, options] : arrivals) {
      expect_run(run_program(PROGRAM, {"ABC1", file.path}, options), whole.status, whole.out,
                 why + ", a file, " + arrival);
      options.stdin_bytes = compressed;
      expect_run(run_program(PROGRAM, {"ABC1", "/dev/stdin"}, options), whole.status, whole.out,
                 why + ", a pipe, " + arrival);
    }
  }
}

// A read that fails among the zero bytes after the last member is a read
// failure, not the end: the last line, which lacks its newline, would match.
TEST(CompressedCli, AReadFailureInThePaddingIsAReadFailure) {
  if (gffgene::testing::under_wrapper()) GTEST_SKIP() << "the checker preloads its own";
  std::string plain = lines_then_match(50);
  plain.pop_back();
  for (const std::string& compressed : {gzip_member(plain), bgzf_file(plain, 1000)}) {
    const std::string padded = compressed + std::string(512, '\0');
    const TempFile file(padded, "padded.gz");
    for (const std::size_t zeros : {0U, 1U, 300U, 512U}) {
      const RunOptions failing =
          gffgene::testing::failing_reads_after(SHIM, compressed.size() + zeros);
      expect_run(run_program(PROGRAM, {"ABC1", file.path}, failing), 255, "",
                 "a read failure after " + std::to_string(zeros) + " zero bytes");
    }
  }
}

}  // namespace
