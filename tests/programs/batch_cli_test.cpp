// SPDX-License-Identifier: MIT
// The many-name program end to end: exact bytes on standard output,
// nothing on standard error, the exit status that tells the outcome, and
// the same records as one gffgene run per name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "gzip_fixtures.h"
#include "random_name_list.h"
#include "run_program.h"
#include "test_io.h"

namespace {

using gffgene::testing::ProgramRun;
using gffgene::testing::run_program;
using gffgene::testing::RunOptions;
using gffgene::testing::TempFile;
using namespace std::string_literals;

const std::string BATCH = GFFGENE_BATCH_PROGRAM;
const std::string SINGLE = GFFGENE_PROGRAM;
const std::string SHIM = GFFGENE_READ_FAULT_SHIM;
const std::string DATA = GFFGENE_TEST_DATA;
// Ends with the tab after the eighth column, so a test appends only the attributes and the
// newline.
const std::string GENE = "chr1\tRefSeq\tgene\t1\t9\t.\t+\t.\t";

// The checks are EXPECTs, so one bad run reports its status, output and error text together.
// Standard error must be empty for failing runs too, which leaves the status as the only sign of
// what went wrong.
void expect_run(const ProgramRun& run, int status, const std::string& out, const std::string& why) {
  EXPECT_EQ(run.status, status) << why;
  EXPECT_EQ(run.out, out) << why;
  EXPECT_EQ(run.err, "") << why;
}

// What the batch program should give: one gffgene run per line of the list.
ProgramRun one_run_per_name(const std::vector<std::string>& names, const std::string& file) {
  // Starts as a success with no output, which is also the expected result for a list without
  // names.
  ProgramRun expected{0, "", ""};
  for (const std::string& name : names) {
    const ProgramRun single = run_program(SINGLE, {name, file});
    EXPECT_EQ(single.err, "");
    // 255 is the only failure accepted from a single run. It sticks for the whole batch, while
    // later names still add their records.
    if (single.status != 0) {
      EXPECT_EQ(single.status, 255) << "name '" << name << "'";
      expected.status = 255;
      continue;
    }
    expected.out += single.out;
    // With one name the bytes stay exactly those of the single run. With two or more, a record
    // whose line had no newline gets one, so that the next record starts on its own line.
    // Duplicates count towards the size.
    if (names.size() > 1 && !single.out.ends_with('\n')) {
      expected.out += '\n';
    }
  }
  return expected;
}

TEST(BatchCli, WithOneNameWritesExactlyWhatGffgeneWrites) {
  for (const char* file :
       {"two_matches.gff3", "crlf.gff3", "no_final_newline.gff3", "zero_byte.gff3"}) {
    const std::string path = DATA + "/" + file;
    for (const std::string name : {"ABC1", "XYZ", "XYZ9", "ABC", "ABC12", "X", "NOPE"}) {
      const ProgramRun single = run_program(SINGLE, {name, path});
      // Four spellings of a list with one name: ended by a newline, by nothing, by CRLF, and set
      // among empty lines. None may change the output, so one single run serves as the reference
      // for all four.
      for (const std::string& list : {name + "\n", name, name + "\r\n", "\n" + name + "\n\n"}) {
        const TempFile names(list, "names");
        const std::string why = std::string(file) + " name " + name;
        expect_run(run_program(BATCH, {names.path, path}), single.status, single.out, why);
      }
    }
  }
}

TEST(BatchCli, WritesARecordForEachLineOfTheListInItsOrder) {
  const std::string two_matches = DATA + "/two_matches.gff3";
  // A record is the name, a tab and the whole matched line with its own line end.
  const std::string abc1 =
      "ABC1\tchr1\tRefSeq\tgene\t10\t90\t.\t+\t.\tID=gene-ABC1;gene=ABC1;"
      "Dbxref=GeneID:1\n";
  const std::string xyz9 =
      "XYZ9\tchr1\tRefSeq\tgene\t100\t900\t.\t-\t.\tID=gene-XYZ;Name=XYZ;"
      "gene_synonym=ABC1,XYZ9\n";
  const std::string abc12 =
      "ABC12\tchr1\tRefSeq\tgene\t1\t9\t.\t+\t.\tID=gene-ABC12;gene=ABC12;"
      "Dbxref=GeneID:12\n";
  // Mixes LF, CRLF, an empty line and a last line without a newline. The five names left give five
  // records: XYZ9 and ABC1 are each written twice, at their places in the list.
  const TempFile all_found("XYZ9\nABC1\n\nXYZ9\r\nABC12\nABC1", "names");
  expect_run(run_program(BATCH, {all_found.path, two_matches}), 0,
             xyz9 + abc1 + xyz9 + abc12 + abc1,
             "duplicates kept; the last line's record gets a newline");
  // ABC is only a prefix of ABC1, and abc1 differs in case, so both are as absent as NOPE. The
  // records of the names around them must still come out in list order.
  const TempFile some_missing("NOPE\nABC1\nABC\nXYZ9\nabc1\n", "names");
  expect_run(run_program(BATCH, {some_missing.path, two_matches}), 255, abc1 + xyz9,
             "names not found write nothing, and make the status 255");
  const TempFile extra("ABC1\n", "names");
  expect_run(run_program(BATCH, {extra.path, two_matches, "more", "args"}), 0, abc1,
             "further arguments change nothing");

  const TempFile zero_byte_names("ABC1\nX\n", "names");
  const std::string text = GENE + "ID=g;gene_synonym=X,ABC1\n";
  // One line answers both names: X as the first element of its list, and ABC1 as the last one,
  // which counts as the end because the text stops at the zero byte.
  expect_run(run_program(BATCH, {zero_byte_names.path, DATA + "/zero_byte.gff3"}), 0,
             "ABC1\t" + text + "X\t" + text,
             "a zero byte ends the record's line, which then gets a newline");
  const TempFile crlf_names("ABC1\r\nXYZ\r\n", "names");
  expect_run(run_program(BATCH, {crlf_names.path, DATA + "/crlf.gff3"}), 0,
             "ABC1\t" + GENE + "ID=g;gene=ABC1;x=y\r\nXYZ\t" + GENE + "ID=g;gene=XYZ;x=y\r\n",
             "CRLF in the list and in the file");
}

TEST(BatchCli, AnEmptyListIsAllFound) {
  const std::string file = DATA + "/two_matches.gff3";
  // The second list holds bytes but no names, since its LF and CRLF lines are all empty. It must
  // behave like the list of zero bytes.
  for (const std::string& list : {""s, "\n\n\r\n"s}) {
    const TempFile names(list, "names");
    expect_run(run_program(BATCH, {names.path, file}), 0, "", "no name to find");
    expect_run(run_program(BATCH, {names.path, DATA + "/does-not-exist"}), 1, "",
               "FILE must still open");
  }
}

TEST(BatchCli, EndsWith1WhenNamesOrFileCannotBeOpened) {
  const std::string file = DATA + "/two_matches.gff3";
  const TempFile names("ABC1\n", "names");
  expect_run(run_program(BATCH, {DATA + "/does-not-exist", file}), 1, "", "no NAMES");
  expect_run(run_program(BATCH, {names.path, DATA + "/does-not-exist"}), 1, "", "no FILE");
  expect_run(run_program(BATCH, {DATA, file}), 1, "", "NAMES a directory: it cannot be read");
  expect_run(run_program(BATCH, {names.path}), 1, "", "no FILE given");
  expect_run(run_program(BATCH, {}), 1, "", "no arguments at all");
  const TempFile unreadable("ABC1\n", "unreadable");
  // Mode 0 denies reading to the owner as well, so opening the list fails although the file
  // exists.
  chmod(unreadable.path.c_str(), 0);
  if (geteuid() != 0) {  // root reads it all the same
    expect_run(run_program(BATCH, {unreadable.path, file}), 1, "", "NAMES not readable");
  }
  // The same directory that gives status 1 as NAMES counts here as input without lines. ABC1 is
  // then simply not found, hence 255.
  expect_run(run_program(BATCH, {names.path, DATA}), 255, "", "FILE a directory reads as empty");
}

TEST(BatchCli, EndsWith2WhenTheRecordsCannotBeWritten) {
  const std::string file = DATA + "/two_matches.gff3";
  // NOPE is absent, which alone would give 255. The expected 2 below shows that a failed write
  // outranks a missing name.
  const TempFile names("NOPE\nABC1\nXYZ9\n", "names");
  RunOptions full;
  // This device opens normally and fails each write with "no space left", so the error appears
  // only once a record is written.
  full.stdout_path = "/dev/full";
  expect_run(run_program(BATCH, {names.path, file}, full), 2, "", "a full disk");
  RunOptions closed;
  closed.close_stdout = true;
  expect_run(run_program(BATCH, {names.path, file}, closed), 2, "", "standard output closed");
  RunOptions broken;
  broken.stdout_to_broken_pipe = true;
  // SIGPIPE is 13 on Linux, so the expected status is 141, the usual way to report death by a
  // signal. The program must not catch the failed write and turn it into its own status 2.
  expect_run(run_program(BATCH, {names.path, file}, broken), 128 + SIGPIPE, "",
             "a broken pipe keeps its default action");
  const TempFile none_found("NOPE\nABC\n", "names");
  expect_run(run_program(BATCH, {none_found.path, file}, full), 255, "", "no record, no write");
  // An output never written to is never closed: its state is not the run's.
  expect_run(run_program(BATCH, {none_found.path, file}, closed), 255, "",
             "nothing found, standard output closed");
  const TempFile empty_list("", "names");
  expect_run(run_program(BATCH, {empty_list.path, file}, closed), 0, "",
             "no name, standard output closed");
}

TEST(BatchCli, ARecordCutShortByTheFileSizeLimitEndsWith2) {
  // A record far larger than the limit: writev writes up to it, and the
  // rest must then fail, not pass for written. Both programs write a record
  // this size in one writev.
  const std::string line = GENE + "gene=LONG;Note=" + std::string(400000, 'n') + "\n";
  const TempFile file(line, "long");
  const TempFile names("LONG\n", "names");
  const TempFile two_names("LONG\nLONG\n", "names");
  const std::string out_path = gffgene::testing::unique_temp_path("out");
  RunOptions limited;
  limited.stdout_path = out_path;
  limited.file_size_limit = 100000;
  // The first element spells out std::tuple to fix the type of the list; the braced elements after
  // it are converted to that type.
  for (const auto& [why, program, args] :
       {std::tuple{"gffgene", SINGLE, std::vector<std::string>{"LONG", file.path}},
        {"gffgene-batch, one name", BATCH, {names.path, file.path}},
        {"gffgene-batch, two names", BATCH, {two_names.path, file.path}}}) {
    const ProgramRun run = run_program(program, args, limited);
    EXPECT_EQ(run.status, 2) << why;
    EXPECT_EQ(run.err, "") << why;
    // A size of exactly 100000 bytes shows that the first part of the record did reach the file,
    // so the status 2 comes from the rest and not from a write that failed outright.
    EXPECT_EQ(std::filesystem::file_size(out_path), limited.file_size_limit) << why;
  }
  std::filesystem::remove(out_path);
}

// A file of `count` gene lines, G0 to G{count-1}, each also holding a list
// S{i},T{i} that ends the line; and the record of each name.
std::string numbered_genes(int count) {
  // The header line has no gene field, so the scan has to pass over a line that can match no name.
  std::string plain = "##gff-version 3\n";
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    // The three names of a line are found in different ways: G by its gene attribute, S as the
    // first element of a list, and T as the last element before the newline.
    plain += GENE + "ID=gene-G" + n + ";gene=G" + n + ";gene_synonym=S" + n + ",T" + n + "\n";
  }
  return plain;
}

TEST(BatchCli, ReadsCompressedInputAndPipesLikeThePlainText) {
  const std::string plain = numbered_genes(4000);
  using gffgene::testing::bgzf_file;
  using gffgene::testing::gzip_member;
  const TempFile plain_file(plain, "plain");
  const TempFile gzip_file(gzip_member(plain), "gzip");
  const TempFile members(gzip_member(plain.substr(0, 150001)) + gzip_member(plain.substr(150001)),
                         "members");
  const TempFile bgzf(bgzf_file(plain), "bgzf");
  // G25 is a prefix of G2500 but must get its own line, T3999 sits on the last line and is asked
  // for twice, and G4000 is one past the last gene.
  const std::vector<std::string> list_names = {"G0",    "T3999", "G2500", "S3000",
                                               "G4000", "G25",   "T3999"};
  std::string list;
  for (const std::string& name : list_names) list += name + "\n";
  const TempFile names(list, "names");
  // The reference comes from the plain file only, so every compressed or piped form is held to the
  // result for plain text.
  const ProgramRun expected = one_run_per_name(list_names, plain_file.path);
  EXPECT_EQ(expected.status, 255) << "G4000 is absent";
  expect_run(run_program(BATCH, {names.path, plain_file.path}), expected.status, expected.out,
             "plain");
  for (const auto& [why, path] :
       {std::pair{"gzip", gzip_file.path}, {"two members", members.path}, {"BGZF", bgzf.path}}) {
    expect_run(run_program(BATCH, {names.path, path}), expected.status, expected.out, why);
  }
  RunOptions piped_file;
  // A pipe cannot be seeked and has no size known in advance, so the input must be decoded as it
  // arrives.
  piped_file.stdin_bytes = bgzf_file(plain);
  expect_run(run_program(BATCH, {names.path, "/dev/stdin"}, piped_file), expected.status,
             expected.out, "BGZF FILE through a pipe");
  RunOptions piped_names;
  piped_names.stdin_bytes = list;
  expect_run(run_program(BATCH, {"/dev/stdin", gzip_file.path}, piped_names), expected.status,
             expected.out, "NAMES through a pipe");
}

TEST(BatchCli, WritesManyAndLargeRecordsWhole) {
  const int count = 6000;
  const std::string long_line = GENE + "Note=" + std::string(300000, 'n') + ";gene=LONG;x\n";
  const TempFile file(numbered_genes(count) + long_line, "many");
  std::string list;
  std::string expected;
  // Walks the odd numbers from 5999 down to 1, so the list runs against the order of the file.
  // Records written in the order they are found would fail.
  for (int i = count - 1; i >= 0; i -= 2) {
    const std::string n = std::to_string(i);
    list += "T" + n + "\n";
    expected += "T" + n + "\t" + GENE + "ID=gene-G" + n + ";gene=G" + n + ";gene_synonym=S" + n +
                ",T" + n + "\n";
    // count / 2 + 1 is 3001, an odd number that the loop does reach, so LONG lands in the middle
    // of the list. If count changes so that this value is even, LONG is never added.
    if (i == count / 2 + 1) {
      list += "LONG\n";
      expected += "LONG\t" + long_line;
    }
  }
  const TempFile names(list, "names");
  expect_run(run_program(BATCH, {names.path, file.path}), 0, expected,
             "records beyond one output block, and one larger than a block");
}

TEST(BatchCli, ARecordLargerThanTheOutputBufferGetsItsMissingNewline) {
  // The file's last line, without a newline, is longer than the buffer, so
  // its record is written on its own.
  const std::string long_line = GENE + "gene=LONG;Note=" + std::string(300000, 'n');
  const TempFile file(GENE + "gene=A;x\n" + long_line, "long-last");
  // LONG stands at both ends of the list, so the large record is written once before and once
  // after a small one, and the order between them is checked.
  const TempFile names("LONG\nA\nLONG\n", "names");
  const std::string a = "A\t" + GENE + "gene=A;x\n";
  const std::string record = "LONG\t" + long_line + "\n";
  expect_run(run_program(BATCH, {names.path, file.path}), 0, record + a + record,
             "two or more names: every record ends in a newline");
  const TempFile one_name("LONG\n", "names");
  expect_run(run_program(BATCH, {one_name.path, file.path}), 0, "LONG\t" + long_line,
             "one name: exactly what gffgene writes");
}

TEST(BatchCli, AgreesWithOneGffgeneRunPerNameOnRandomInput) {
  // The fixed seed makes each round repeatable, so the round number in a failure message is enough
  // to find the input again.
  std::mt19937 rng(20261221);
  // A list's line cannot hold a newline, nor a command line a zero byte.
  const gffgene::testing::NameAlphabet alphabet{false, false};
  for (int round = 0; round < 100; ++round) {
    const std::vector<std::string> names = gffgene::testing::random_names(rng, alphabet);
    std::string file_bytes;
    // The number of lines asked for runs from 1 to 60 and then starts over, so very short files
    // are covered as well as longer ones.
    for (const std::string& line : gffgene::testing::random_lines(rng, names, 1 + round % 60)) {
      file_bytes += line;
    }
    std::string list;
    std::bernoulli_distribution coin;
    for (const std::string& name : names) {
      if (coin(rng)) list += "\n";  // an empty line, skipped
      // A name that ends in CR needs CRLF after it; others take either.
      list += name + (name.ends_with('\r') || coin(rng) ? "\r\n" : "\n");
    }
    const TempFile file(file_bytes, "random");
    const TempFile list_file(list, "names");
    const ProgramRun expected = one_run_per_name(names, file.path);
    expect_run(run_program(BATCH, {list_file.path, file.path}), expected.status, expected.out,
               "round " + std::to_string(round));
    // The checks do not end the test by themselves. Stopping here keeps the first failing round
    // from being buried under later ones.
    if (::testing::Test::HasFailure()) {
      return;
    }
  }
}

TEST(BatchCli, StopsReadingOnceEveryNameIsFound) {
  // The FIFO's writer keeps it open after the lines that name every name,
  // until the test lets it go (or 20 s pass): a program that read on would
  // still be waiting when it ended.
  const std::string fifo = gffgene::testing::unique_temp_path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A is named on both lines and B only on the second. A must keep the first line, and the last
  // open name is settled by the second, after which nothing more needs reading.
  const std::string lines = GENE + "ID=a;gene=A;x\n" + GENE + "ID=b;gene_synonym=B,A\n";
  int hold[2];
  // Close-on-exec keeps the tested program from inheriting the write end. The writer is released
  // when the last copy of that end is closed.
  ASSERT_EQ(pipe2(hold, O_CLOEXEC), 0);
  const pid_t writer = fork();
  if (writer == 0) {
    // The child must drop its own copy of the write end, or its read below would never see the end
    // of the pipe.
    close(hold[1]);
    // If the program does read on, the alarm kills the writer after 20 seconds. That closes the
    // FIFO, so the test fails instead of hanging.
    alarm(20);
    {
      // Opening a FIFO for writing blocks until a reader opens it, so the writer waits here for
      // the program to start.
      std::ofstream out(fifo, std::ios::binary);
      // The flush is needed because the stream stays open: unflushed lines would sit in its buffer
      // while the program waits for them.
      out << lines << std::flush;
      char released;
      (void)!read(hold[0], &released, 1);
    }
    // Leaves without running the exit handlers or flushing the stdio buffers that the child copied
    // from the test process.
    _exit(0);
  }
  close(hold[0]);
  const TempFile names("B\nA\nB\n", "names");
  const ProgramRun run = run_program(BATCH, {names.path, fifo});
  // waitpid with WNOHANG gives 0 while the child still runs. This has to be sampled before hold[1]
  // is closed, since the close lets the writer go.
  const bool writer_still_holds_it = waitpid(writer, nullptr, WNOHANG) == 0;
  close(hold[1]);
  waitpid(writer, nullptr, 0);
  std::filesystem::remove(fifo);
  EXPECT_TRUE(writer_still_holds_it) << "the program waited for the end of the input";
  const std::string b = "B\t" + GENE + "ID=b;gene_synonym=B,A\n";
  expect_run(run, 0, b + "A\t" + GENE + "ID=a;gene=A;x\n" + b, "every name found");
}

RunOptions failing_after(std::size_t bytes) {
  return gffgene::testing::failing_reads_after(SHIM, bytes);
}

TEST(BatchCli, AReadFailurePartWayEndsTheScanWithTheRecordsFoundBefore) {
  if (gffgene::testing::under_wrapper()) GTEST_SKIP() << "the checker preloads its own";
  // EARLY is on the first line and LATE on the last, with about 2 MB of other genes between them,
  // so a failure halfway separates the two.
  std::string input = GENE + "ID=e;gene=EARLY;x\n";
  while (input.size() < 2000000) input += GENE + "ID=x;gene=XYZ;y=z\n";
  input += GENE + "ID=l;gene=LATE;x\n";
  const std::string list = "LATE\nEARLY\n";
  const TempFile names(list, "names");
  // The shim counts the bytes of NAMES too: both are read from descriptors
  // above 2.
  RunOptions fails_midway = failing_after(list.size() + input.size() / 2);
  fails_midway.stdin_bytes = input;
  expect_run(run_program(BATCH, {names.path, "/dev/stdin"}, fails_midway), 255,
             "EARLY\t" + GENE + "ID=e;gene=EARLY;x\n", "the read failure ends the input");
  // The limit lies far beyond the input. This run is the control: with the shim loaded but not
  // failing, both names are found.
  RunOptions never_fails = failing_after(100000000);
  never_fails.stdin_bytes = input;
  expect_run(run_program(BATCH, {names.path, "/dev/stdin"}, never_fails), 0,
             "LATE\t" + GENE + "ID=l;gene=LATE;x\nEARLY\t" + GENE + "ID=e;gene=EARLY;x\n",
             "read to the end");
  // The list has 11 bytes, so reads fail after 5, exactly behind "LATE\n". What was read looks
  // like a complete list of one name, yet the run must end with 1 and look up nothing.
  RunOptions names_fail = failing_after(list.size() / 2);
  names_fail.stdin_bytes = input;
  expect_run(run_program(BATCH, {names.path, "/dev/stdin"}, names_fail), 1, "",
             "a list read only in part cannot be looked up");
}

TEST(BatchCli, MemoryRunningOutEndsTheScanWithTheRecordsFoundBefore) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#endif
  if (gffgene::testing::under_wrapper()) GTEST_SKIP() << "the checker needs the memory";
  // A gene line of 150 MB that names LONG, too long for the reader to hold
  // under the limit: a read failure after EARLY's line.
  const std::string early = GENE + "ID=e;gene=EARLY;x\n";
  const std::string path = gffgene::testing::unique_temp_path("long-line");
  {
    std::ofstream out(path, std::ios::binary);
    out << early << GENE << "gene=LONG;";
    // Writing one block of 1 MiB 150 times builds the long line without holding it in the test's
    // own memory.
    const std::string block(1 << 20, 'n');
    for (int i = 0; i < 150; ++i) out << block;
    out << "\n";
  }
  const TempFile names("EARLY\nLONG\n", "names");
  RunOptions tight;
  tight.address_space_limit = 250U << 20;
  expect_run(run_program(BATCH, {names.path, path}, tight), 255, "EARLY\t" + early,
             "memory ran out for the reader");

  // Copies of many long matched lines outgrow the memory, while the reader
  // needs little: the scan ends at the first copy that fails, and the
  // records found before it are written, each the right one.
  std::string many;
  std::string list = "EARLY\n";
  // Kept in step with the list, one record per name in the same order, so that any number of
  // leading records can be compared with the output.
  std::vector<std::string> records = {"EARLY\t" + early};
  many += early;
  for (int k = 0; k < 300; ++k) {
    const std::string name = "N" + std::to_string(k);
    const std::string line = GENE + "gene=" + name + ";Note=" + std::string(100000, 'n') + "\n";
    many += line;
    list += name + "\n";
    records.push_back(name + "\t" + line);
  }
  const TempFile many_file(many, "many-long");
  const TempFile many_names(list, "names");
  RunOptions small;
  // The 300 lines hold about 30 MB of text against a limit of 20 MiB, so copies of all of them
  // cannot fit.
  small.address_space_limit = 20U << 20;
  const ProgramRun cut_short = run_program(BATCH, {many_names.path, many_file.path}, small);
  EXPECT_EQ(cut_short.status, 255);
  EXPECT_EQ(cut_short.err, "");
  std::size_t written = 0;
  std::string expected_prefix;
  // How many records fit is not fixed, so the count is taken from the size of the output: whole
  // records are added in list order while they fit. A record cut in the middle would leave the
  // output longer than this prefix and fail the comparison.
  for (const std::string& record : records) {
    if (expected_prefix.size() + record.size() > cut_short.out.size()) break;
    expected_prefix += record;
    ++written;
  }
  EXPECT_EQ(cut_short.out, expected_prefix) << "whole records, each its name's first line";
  EXPECT_GT(written, 0U) << "the records found before memory ran out";
  EXPECT_LT(written, records.size()) << "the limit must bite for this test to mean anything";

  RunOptions too_tight_for_the_list = tight;
  too_tight_for_the_list.address_space_limit = 40U << 20;
  // One name of 60 MiB against a limit of 40 MiB. The status is 1, as for a list that cannot be
  // read, and not the 255 of a name that was not found.
  const TempFile huge_list(std::string(60U << 20, 'A'), "huge-names");
  expect_run(run_program(BATCH, {huge_list.path, path}, too_tight_for_the_list), 1, "",
             "a list too large for memory: before FILE is opened");
  std::filesystem::remove(path);
}

}  // namespace
