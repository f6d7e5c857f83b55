// SPDX-License-Identifier: MIT
// The program end to end: exact bytes on standard output, nothing on
// standard error, and the exit status that tells the outcome.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "gzip_fixtures.h"
#include "run_program.h"

namespace {

using gffgene::testing::ProgramRun;
using gffgene::testing::run_program;
using gffgene::testing::RunOptions;
using namespace std::string_literals;

// Both values come from macros that must expand to strings: one gives the program to start, the
// other the directory that holds the fixed .gff3 inputs.
const std::string PROGRAM = GFFGENE_PROGRAM;
const std::string DATA = GFFGENE_TEST_DATA;

// The process id keeps test processes that run at the same time apart. This only computes the
// path; temp_file creates the directory.
std::filesystem::path temp_dir() {
  return std::filesystem::temp_directory_path() / ("gffgene-cli-" + std::to_string(getpid()));
}

// Removes the run's temporary files when all tests are done.
class TempDirCleanup : public ::testing::Environment {
 public:
  // remove_all does not fail on a path that does not exist, so a filtered run that wrote no
  // temporary file still ends cleanly.
  void TearDown() override { std::filesystem::remove_all(temp_dir()); }
};
// GoogleTest takes ownership of the environment, so nothing here may delete it. The variable
// exists only to make the registration happen during static initialization, before the tests run.
const auto* const cleanup = ::testing::AddGlobalTestEnvironment(new TempDirCleanup);

// A label used twice names the same file, and the later call replaces its contents. The unnamed
// stream closes at the end of its statement, so the bytes are in the file before a caller can pass
// the path on.
std::string temp_file(const std::string& label, const std::string& bytes) {
  std::filesystem::create_directories(temp_dir());
  const auto path = temp_dir() / label;
  std::ofstream(path, std::ios::binary) << bytes;
  return path.string();
}

// EXPECT rather than ASSERT, so one bad run reports its status, output and error text together,
// and the remaining runs of the test still take place.
void expect_run(const ProgramRun& run, int status, const std::string& out, const char* why) {
  EXPECT_EQ(run.status, status) << why;
  EXPECT_EQ(run.out, out) << why;
  EXPECT_EQ(run.err, "") << why;
}

// The first eight columns of a gene line with their closing tab. Each use appends the attributes
// column and chooses its own line ending.
const std::string GENE = "chr1\tRefSeq\tgene\t1\t9\t.\t+\t.\t";

TEST(Cli, WritesTheNameATabAndTheFirstMatchingLine) {
  expect_run(run_program(PROGRAM, {"ABC1", DATA + "/two_matches.gff3"}), 0,
             "ABC1\tchr1\tRefSeq\tgene\t10\t90\t.\t+\t.\tID=gene-ABC1;gene=ABC1;Dbxref=GeneID:1\n",
             "first of two matching lines, after a non-gene line and a longer name");
  expect_run(run_program(PROGRAM, {"ABC1", DATA + "/two_matches.gff3", "extra", "args"}), 0,
             "ABC1\tchr1\tRefSeq\tgene\t10\t90\t.\t+\t.\tID=gene-ABC1;gene=ABC1;Dbxref=GeneID:1\n",
             "further arguments change nothing");
  // The record starts with the name asked for, XYZ9, although the line's own Name is XYZ.
  expect_run(
      run_program(PROGRAM, {"XYZ9", DATA + "/two_matches.gff3"}), 0,
      "XYZ9\tchr1\tRefSeq\tgene\t100\t900\t.\t-\t.\tID=gene-XYZ;Name=XYZ;gene_synonym=ABC1,XYZ9\n",
      "last element of a list that ends the file's last line");
}

TEST(Cli, KeepsTheLineExactlyAsRead) {
  expect_run(run_program(PROGRAM, {"ABC1", DATA + "/crlf.gff3"}), 0,
             "ABC1\t" + GENE + "ID=g;gene=ABC1;x=y\r\n", "CR kept before the newline");
  expect_run(run_program(PROGRAM, {"ABC1", DATA + "/no_final_newline.gff3"}), 0,
             "ABC1\t" + GENE + "ID=g;gene_synonym=XYZ,ABC1", "no newline added");
  expect_run(run_program(PROGRAM, {"ABC1", DATA + "/zero_byte.gff3"}), 0,
             "ABC1\t" + GENE + "ID=g;gene_synonym=X,ABC1",
             "a zero byte ends the line's text for the rules and the record");
}

TEST(Cli, EndsWith255AndNoOutputWhenNothingMatches) {
  expect_run(run_program(PROGRAM, {"ABC", DATA + "/two_matches.gff3"}), 255, "", "prefix only");
  expect_run(run_program(PROGRAM, {"abc1", DATA + "/two_matches.gff3"}), 255, "", "case");
  expect_run(run_program(PROGRAM, {"ABC1", temp_file("empty", "")}), 255, "", "empty file");
  // On Linux a directory can be opened for reading and only the read fails, hence 255 here and not
  // the 1 of a failed open.
  expect_run(run_program(PROGRAM, {"ABC1", DATA}), 255, "", "a directory reads as empty");
  expect_run(run_program(PROGRAM, {"%s%n", DATA + "/two_matches.gff3"}), 255, "",
             "printf directives in the name are plain bytes");
}

TEST(Cli, EndsWith1WhenTheFileCannotBeOpened) {
  expect_run(run_program(PROGRAM, {"ABC1", DATA + "/does-not-exist.gff3"}), 1, "", "absent");
  // The line would match if it could be read, so a run that ignored the file mode would end with 0
  // and be noticed.
  const std::string unreadable = temp_file("unreadable", GENE + "gene=ABC1;x\n");
  chmod(unreadable.c_str(), 0);
  if (geteuid() != 0) {  // root reads it all the same
    expect_run(run_program(PROGRAM, {"ABC1", unreadable}), 1, "", "not readable");
  }
  expect_run(run_program(PROGRAM, {"ABC1"}), 1, "", "no path given");
  expect_run(run_program(PROGRAM, {}), 1, "", "no arguments at all");
}

// No options, by contract: what looks like one is a name or a path.
TEST(Cli, TakesWhatLooksLikeAnOptionAsANameOrAPath) {
  expect_run(run_program(PROGRAM, {"--version"}), 1, "", "--version is one argument");
  expect_run(run_program(PROGRAM, {"--help"}), 1, "", "--help is one argument");
  const std::string line = GENE + "ID=gene-1;gene=--help;gene_biotype=other\n";
  expect_run(run_program(PROGRAM, {"--help", temp_file("option-name", line)}), 0, "--help\t" + line,
             "--help is the name looked up");
  expect_run(run_program(PROGRAM, {"--help", DATA + "/two_matches.gff3"}), 255, "",
             "--help named by no line");
  // The path is relative, so this needs a working directory without a file called --version.
  expect_run(run_program(PROGRAM, {"ABC1", "--version"}), 1, "", "--version is the path");
}

TEST(Cli, EndsWith2WhenTheRecordCannotBeWritten) {
  const std::string file = DATA + "/two_matches.gff3";
  RunOptions full;
  // Opening /dev/full succeeds and writing to it fails with ENOSPC, so the error first shows when
  // the record goes out.
  full.stdout_path = "/dev/full";
  expect_run(run_program(PROGRAM, {"ABC1", file}, full), 2, "", "a full disk");
  RunOptions closed;
  closed.close_stdout = true;
  expect_run(run_program(PROGRAM, {"ABC1", file}, closed), 2, "", "standard output closed");
  RunOptions broken;
  broken.stdout_to_broken_pipe = true;
  // 128 plus the signal number is the shell's way to report a process ended by a signal: 141 on
  // Linux, where SIGPIPE is 13.
  expect_run(run_program(PROGRAM, {"ABC1", file}, broken), 128 + SIGPIPE, "",
             "a broken pipe keeps its default action");
  // With nothing to write, a closed output is no failure.
  expect_run(run_program(PROGRAM, {"NOPE", file}, full), 255, "", "no record, no write");
}

TEST(Cli, ReadsLongLinesAndLongNamesWhole) {
  const std::string note = std::string(150000, 'n');
  const std::string long_line = GENE + "Note=" + note + ";gene=ABC1;x=y\n";
  expect_run(run_program(PROGRAM, {"ABC1", temp_file("long-line", "x\n" + long_line)}), 0,
             "ABC1\t" + long_line, "a line of 150 kB");
  for (const std::size_t length : {43U, 44U, 6000U}) {
    const std::string name(length, 'L');
    const std::string line = GENE + "gene=" + name + ";x=y\n";
    // The first line carries the name without its first character, 42 letters for a name of 43,
    // and must be passed over for the second.
    const std::string file =
        temp_file("long-name", GENE + "gene=" + name.substr(1) + ";x\n" + line);
    expect_run(run_program(PROGRAM, {name, file}), 0, name + "\t" + line, "long name");
  }
}

TEST(Cli, ReadsPipesThroughDevStdin) {
  const std::string input = "##gff-version 3\n" + GENE + "gene=ABC1;x=y\n";
  RunOptions piped;
  piped.stdin_bytes = input;
  expect_run(run_program(PROGRAM, {"ABC1", "/dev/stdin"}, piped), 0,
             "ABC1\t" + GENE + "gene=ABC1;x=y\n", "a pipe");
  // Three million bytes exceed a pipe's usual capacity, so the input has to be fed while the
  // program reads.
  piped.stdin_bytes = std::string(3000000, '\n');
  expect_run(run_program(PROGRAM, {"ABC1", "/dev/stdin"}, piped), 255, "", "a long pipe, no match");
}

TEST(Cli, ReadsGzipAndBgzfLikeThePlainText) {
  std::string plain = "##gff-version 3\n";
  for (int i = 0; i < 4000; ++i) {
    plain += GENE + "ID=gene-G" + std::to_string(i) + ";gene=G" + std::to_string(i) +
             ";gene_synonym=S" + std::to_string(i) + ",T" + std::to_string(i) + "\n";
  }
  using gffgene::testing::bgzf_file;
  using gffgene::testing::gzip_member;
  const std::string plain_path = temp_file("plain", plain);
  // The text is 303,576 bytes long. The cut at 150001 falls 40 bytes into the line of G2005, right
  // after "ID=gene-G2005", so that line has to be joined across the two members.
  const std::vector<std::pair<const char*, std::string>> copies = {
      {"gzip", temp_file("gzip", gzip_member(plain))},
      {"two gzip members, a line cut between them",
       temp_file("members",
                 gzip_member(plain.substr(0, 150001)) + gzip_member(plain.substr(150001)))},
      {"BGZF", temp_file("bgzf", bgzf_file(plain))},
      {"a file named as plain text", temp_file("named.gff3", gzip_member(plain))},
  };
  // G0 and T3999 sit on the first and last gene lines. G4000 is one past the last number and
  // matches nothing, and G25 is also the start of G250 and G2500.
  for (const std::string name : {"G0", "T3999", "G2500", "S3000", "G4000", "G25"}) {
    // The plain file's run sets the expected result, so this loop tests agreement between the
    // formats.
    const ProgramRun expected = run_program(PROGRAM, {name, plain_path});
    for (const auto& [why, path] : copies) {
      expect_run(run_program(PROGRAM, {name, path}), expected.status, expected.out, why);
    }
    RunOptions piped;
    piped.stdin_bytes = bgzf_file(plain);
    expect_run(run_program(PROGRAM, {name, "/dev/stdin"}, piped), expected.status, expected.out,
               "BGZF through a pipe");
  }
  // G1 is on the third line, so its record is found long before the junk at the end; a name that
  // never matches has to read that far.
  expect_run(run_program(PROGRAM, {"G1", temp_file("corrupt", gzip_member(plain) + "junk")}), 0,
             run_program(PROGRAM, {"G1", plain_path}).out, "a match before the corruption stands");
  expect_run(run_program(PROGRAM, {"NONE", temp_file("corrupt", gzip_member(plain) + "junk")}), 255,
             "", "trailing junk is a read failure");
}

TEST(Cli, StaysCorrectOnAdversarialInput) {
  expect_run(run_program(PROGRAM, {"ABC1", temp_file("empty-lines", std::string(1000000, '\n') +
                                                                        GENE + "gene=ABC1;x\n")}),
             0, "ABC1\t" + GENE + "gene=ABC1;x\n", "a million empty lines");
  std::string near_misses;
  // Each occurrence of the name misses narrowly: a space after it, a semicolon after a list
  // element, an empty key, and Name as the key.
  for (int i = 0; i < 20000; ++i) near_misses += GENE + "gene=ABC1 ,ABC1;=ABC1;Name=ABC1\n";
  expect_run(run_program(PROGRAM, {"ABC1", temp_file("near-misses", near_misses)}), 255, "",
             "every line a gene line that holds the name but no rule");
  const std::string huge_name(100 * 1024, 'A');
  // The key is s, not gene_synonym: a name after a comma at the line's end is expected to match
  // all the same. The 5000 letters on the line before are only a prefix of the name.
  const std::string line = GENE + "s=x," + huge_name + "\n";
  expect_run(run_program(PROGRAM,
                         {huge_name, temp_file("huge-name", std::string(5000, 'A') + "\n" + line)}),
             0, huge_name + "\t" + line, "a name of 100 KiB");
}

}  // namespace
