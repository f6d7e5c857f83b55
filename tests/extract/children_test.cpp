// SPDX-License-Identifier: MIT
// Whole records in every order a file may hold them: parents first,
// children first, several parents, four levels deep, GTF; each from a
// regular file (read again when it must be) and from a pipe (exact, or
// saying that it cannot be).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "extract.h"
#include "scan_engine.h"
#include "test_io.h"

namespace {

using gffgene::extract::ExtractOptions;
using gffgene::extract::FailureKind;

// The attributes go into column nine exactly as given, so a caller can write GFF3 or GTF there and
// must do its own escaping. The line ends in a newline, which lets the tests build whole files by
// adding lines together.
std::string feature(const std::string& type, const std::string& attributes) {
  return "c1\tsrc\t" + type + "\t1\t9\t.\t+\t.\t" + attributes + "\n";
}

// What one run handed over and how it ended. records holds one entry for each line in out, in the
// same order: records[i] lists the indices of the records that line i belongs to.
struct Extracted {
  std::string out;
  std::vector<std::vector<std::uint32_t>> records;
  FailureKind failure = FailureKind::none;
  int passes = 0;
  std::string message;
};

// Collects by copying each line and its record list, so the result stands after the run and its
// input are gone. The descriptor stays the caller's to close.
Extracted run_on(int fd, const ExtractOptions& options) {
  Extracted got;
  const auto result =
      gffgene::extract::extract_fd(fd, options, [&](const gffgene::extract::ExtractedLine& line) {
        got.out += line.line;
        got.records.emplace_back(line.records.begin(), line.records.end());
        return gffgene::extract::LineAction::go_on;
      });
  got.failure = result.failure;
  got.passes = result.passes;
  got.message = result.message;
  return got;
}

// Gives the extractor a regular file, which it can read more than once. The descriptor is closed
// before the temporary file object goes out of scope.
Extracted from_file(const std::string& bytes, const ExtractOptions& options) {
  const gffgene::testing::TempFile file(bytes, "records");
  const int fd = open(file.path.c_str(), O_RDONLY);
  Extracted got = run_on(fd, options);
  close(fd);
  return got;
}

// Gives the extractor the same bytes through a pipe, which can be read only once. Order matters
// here: the writer must run beside the reader, and both ends must be closed at the right moment or
// one side waits for ever.
Extracted from_pipe(const std::string& bytes, const ExtractOptions& options) {
  signal(SIGPIPE, SIG_IGN);  // the writer may outlive a run that stopped early
  int ends[2];
  if (pipe(ends) != 0) return {};
  // A pipe holds a limited number of bytes, so writing a larger input on this thread would block
  // before run_on had started to read it.
  std::thread writer([&] {
    // A failed write is accepted in silence: it is what happens when the run ends before it has
    // read the whole input, and the test judges the run by its result.
    if (write(ends[1], bytes.data(), bytes.size()) < 0) {
    }
    // The reader sees the end of its input only once the write end is closed; without this run_on
    // would wait for more bytes.
    close(ends[1]);
  });
  Extracted got = run_on(ends[0], options);
  // Closed before the join: if the run stopped early, the writer may be blocked on a full pipe,
  // and only the loss of the reader makes its write fail and lets the thread end.
  close(ends[0]);
  writer.join();
  return got;
}

// Four levels of one record: g1 holds t1, t1 holds e1, and the exon_part names e1 as its parent
// but has no ID of its own. The g2 lines form a second record, there to be left out when only A is
// asked for.
const std::string GENE = feature("gene", "ID=g1;Name=A");
const std::string MRNA = feature("mRNA", "ID=t1;Parent=g1");
const std::string EXON = feature("exon", "ID=e1;Parent=t1");
const std::string PART = feature("exon_part", "Parent=e1");
const std::string OTHER = feature("gene", "ID=g2;Name=B");
const std::string OTHER_MRNA = feature("mRNA", "ID=t2;Parent=g2");

// The expected output is in file order, whatever order the links were found in. In the
// children-first row, PART names e1 before any line has shown that e1 leads to g1, so the choice
// of PART depends on lines that come later.
TEST(Children, EveryOrderGivesTheWholeRecordInFileOrder) {
  const struct {
    const char* why;
    std::string input;
    std::string expected;
    bool pipe_exact;  // a pipe can give it in one pass
  } rows[] = {
      {"parents first, four levels", GENE + MRNA + OTHER + EXON + OTHER_MRNA + PART,
       GENE + MRNA + EXON + PART, true},
      {"children first", PART + EXON + OTHER_MRNA + MRNA + GENE, PART + EXON + MRNA + GENE, false},
      {"the gene last, the rest in order", MRNA + EXON + PART + GENE, MRNA + EXON + PART + GENE,
       false},
      {"a child of two parents, one in the record",
       GENE + OTHER + feature("exon", "Parent=t2,t1") + MRNA + OTHER_MRNA,
       GENE + feature("exon", "Parent=t2,t1") + MRNA, false},
      {"two parents as two attributes, escaped",
       GENE + feature("mRNA", "ID=t%2C1;Parent=g1") + feature("exon", "Parent=x;Parent=t%2C1"),
       GENE + feature("mRNA", "ID=t%2C1;Parent=g1") + feature("exon", "Parent=x;Parent=t%2C1"),
       true},
      {"a comment and FASTA end nothing early but FASTA",
       GENE + "# Parent=g1\n" + MRNA + "##FASTA\n" + EXON, GENE + MRNA, true},
  };
  // Only GENE carries the name A, so every other expected line must come in through its chain of
  // parents.
  ExtractOptions options;
  options.names = {"A"};
  options.children = true;
  for (const auto& row : rows) {
    const Extracted file = from_file(row.input, options);
    EXPECT_EQ(file.failure, FailureKind::none) << row.why;
    EXPECT_EQ(file.out, row.expected) << row.why;
    const Extracted piped = from_pipe(row.input, options);
    // A row that needs a later line to decide an earlier one cannot be answered from a pipe. It
    // must then fail with this one kind of failure; what it wrote before failing is not checked.
    if (row.pipe_exact) {
      EXPECT_EQ(piped.failure, FailureKind::none) << row.why;
      EXPECT_EQ(piped.out, row.expected) << row.why;
    } else {
      EXPECT_EQ(piped.failure, FailureKind::children_before_parent) << row.why;
    }
  }
}

// Record numbers are positions in options.names: A is 0 and B is 1. The shared exon names t1 and
// t2, which lead to g1 and g2, so it is written once and carries both numbers.
TEST(Children, ALineBelongsToTheRecordOfEachName) {
  ExtractOptions options;
  options.names = {"A", "B"};
  options.children = true;
  const std::string shared = feature("exon", "Parent=t1,t2");
  const Extracted got = from_file(GENE + MRNA + OTHER + OTHER_MRNA + shared, options);
  EXPECT_EQ(got.out, GENE + MRNA + OTHER + OTHER_MRNA + shared);
  // An assertion that stops the test, since the lines below index up to records[4].
  ASSERT_EQ(got.records.size(), 5u);
  EXPECT_EQ(got.records[0], (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(got.records[3], (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(got.records[4], (std::vector<std::uint32_t>{0, 1}));
}

TEST(Children, GtfRecordsShareTheGeneOrTheTranscript) {
  // An empty transcript leaves the transcript_id tag out altogether, as on a gene line, and does
  // not write an empty value.
  const auto gtf = [](const std::string& type, const std::string& gene,
                      const std::string& transcript, const std::string& extra = "") {
    return "c1\tsrc\t" + type + "\t1\t9\t.\t+\t.\tgene_id \"" + gene + "\";" +
           (transcript.empty() ? "" : " transcript_id \"" + transcript + "\";") + extra + "\n";
  };
  const std::string gene = gtf("gene", "G1", "", " gene_name \"A\";");
  const std::string t1 = gtf("transcript", "G1", "T1", " gene_name \"A\";");
  const std::string e1 = gtf("exon", "G1", "T1");
  const std::string t2 = gtf("transcript", "G1", "T2", " gene_name \"A\";");
  const std::string e2 = gtf("exon", "G1", "T2");
  // Has the transcript_id T1 but another gene_id. It must stay out of the record of G1, so a
  // shared transcript_id is not enough when the gene_ids differ.
  const std::string other = gtf("exon", "G2", "T1");
  ExtractOptions options;
  options.names = {"A"};
  options.children = true;
  // The exon e1 stands both before and after its gene line, and both copies are expected: equal
  // lines are not merged, and the one ahead of the gene is not lost.
  EXPECT_EQ(from_file(e1 + gene + t1 + e1 + t2 + e2 + other, options).out,
            e1 + gene + t1 + e1 + t2 + e2);
  // Without gene lines a transcript is the record: its own lines only.
  options.types = {"transcript"};
  // Both transcripts carry the name A. With first set, only the record of the earlier one is
  // given, so t2 and e2 drop out.
  options.first = true;
  EXPECT_EQ(from_file(t1 + e1 + t2 + e2 + other, options).out, t1 + e1);
  options.first = false;
  // Each transcript comes before its exon here, so a pipe can give both records in its single
  // pass.
  EXPECT_EQ(from_pipe(t1 + e1 + t2 + e2 + other, options).out, t1 + e1 + t2 + e2);
}

// A GTF line's gene_id comes before its name, so the block search meets it
// as a reference first: it is the line's own key, not a reference made
// outside the records, so a pipe gives the record and a file one pass.
TEST(Children, AGtfGeneLineWhoseIdComesBeforeItsNameIsReadInOnePass) {
  const std::string gene = "c1\tsrc\tgene\t1\t9\t.\t+\t.\tgene_id \"G1\"; gene_name \"A\";\n";
  const std::string exon = "c1\tsrc\texon\t1\t9\t.\t+\t.\tgene_id \"G1\"; transcript_id \"T1\";\n";
  const std::string other = "c1\tsrc\texon\t1\t9\t.\t+\t.\tgene_id \"G2\"; transcript_id \"T2\";\n";
  ExtractOptions options;
  options.names = {"A"};
  options.children = true;
  // The line ahead of the gene refers to G2, which is in no record. Such a reference must not make
  // the pipe fail or cost the file a second pass.
  const std::string input = "#c\n" + other + gene + exon + other;
  const Extracted piped = from_pipe(input, options);
  EXPECT_EQ(piped.failure, FailureKind::none) << piped.message;
  EXPECT_EQ(piped.out, gene + exon);
  const Extracted file = from_file(input, options);
  EXPECT_EQ(file.out, gene + exon);
  EXPECT_EQ(file.passes, 1);
}

// A GFF3 ID and a GTF gene_id of the same bytes are keys of two forms: a
// line of one form outside the records, met before a record's key of the
// other, is no child of it. A pipe gives the record, a file one pass.
TEST(Children, AKeyOfOneFormIsNoParentOfALineOfTheOther) {
  const std::string gff3_gene = feature("gene", "ID=X;Name=A");
  const std::string gtf_gene = feature("gene", "gene_id \"X\"; gene_name \"A\";");
  const struct {
    const char* why;
    std::string before;  // outside the record
    std::string record;
  } rows[] = {
      {"a GTF gene_id, then a GFF3 gene", feature("exon", "gene_id \"X\";"), gff3_gene},
      {"a GFF3 parent, then a GTF gene", feature("exon", "Parent=X"), gtf_gene},
  };
  ExtractOptions options;
  options.names = {"A"};
  options.children = true;
  for (const auto& row : rows) {
    const std::string input = row.before + row.record;
    const Extracted piped = from_pipe(input, options);
    EXPECT_EQ(piped.failure, FailureKind::none) << row.why << ": " << piped.message;
    EXPECT_EQ(piped.out, row.record) << row.why;
    const Extracted file = from_file(input, options);
    EXPECT_EQ(file.out, row.record) << row.why;
    EXPECT_EQ(file.passes, 1) << row.why;
  }
}

using Records = std::vector<std::vector<std::uint32_t>>;

// As `cat new > FILE` writes it: cut to nothing, then written.
void write_file(const std::string& path, const std::string& bytes) {
  // The stream is a temporary, destroyed at the end of the statement, so the bytes are flushed and
  // the file closed before the caller goes on to the next pass.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Each rewrite is tried at each gap between passes. The run must notice it, report ESTALE and hand
// over nothing, even when two passes had already gone well.
TEST(Children, AFileRewrittenBetweenPassesIsAFailureNeverAMixedAnswer) {
  // Children first: three passes, and a rewrite before the second or the
  // third, as `cat new > FILE` or a resumed download would make it.
  const std::string input = PART + EXON + MRNA + GENE;
  struct Rewrite {
    const char* why;
    void (*apply)(const std::string& path, const std::string& bytes);
  };
  const Rewrite rewrites[] = {
      {"the same size, other bytes",
       [](const std::string& path, const std::string& bytes) {
         // Only one byte differs: the first "ID=t1" is on the mRNA line and becomes "XD=t1". The
         // size stays the same, so a check of the size alone would miss it.
         std::string other = bytes;
         other[other.find("ID=t1")] = 'X';
         write_file(path, other);
       }},
      {"cut short", [](const std::string& path,
                       const std::string& bytes) { write_file(path, bytes.substr(0, 30)); }},
      {"grown",
       [](const std::string& path, const std::string& bytes) { write_file(path, bytes + OTHER); }},
      {"its last byte changed in place",
       [](const std::string& path, const std::string&) {
         // Opened without truncation, so the file keeps its length and all its other bytes.
         const int fd = open(path.c_str(), O_WRONLY);
         const struct stat before = [&] {
           struct stat status {};
           fstat(fd, &status);
           return status;
         }();
         // The final byte is the newline at st_size - 1, so st_size - 2 is the last byte of the
         // text: the A of "Name=A" becomes X, and the gene no longer has the name asked for.
         if (pwrite(fd, "X", 1, before.st_size - 2) != 1) ADD_FAILURE() << "pwrite";
         close(fd);
       }},
  };
  ExtractOptions options;
  options.names = {"A"};
  options.children = true;
  for (const Rewrite& rewrite : rewrites) {
    for (const int before_pass : {2, 3}) {
      // A new file for each case, since the rewrite before it has spoiled the last one.
      const gffgene::testing::TempFile file(input, "rewritten");
      // The state the hook works on. The hook captures nothing and reaches this through its opaque
      // pointer, so the context must outlive the call to extract_fd.
      struct Context {
        const Rewrite* rewrite;
        std::string path;
        std::string bytes;
        int pass = 1;
        int when;
      } context{&rewrite, file.path, input, 1, before_pass};
      const gffgene::extract::PassHooks hooks{[](int, void* opaque) {
                                                auto& state = *static_cast<Context*>(opaque);
                                                // pass starts at 1 and is raised before the test, so
                                                // the first call stands for the gap before pass 2
                                                // and the second for the gap before pass 3. The
                                                // count equals when just once, so the rewrite is
                                                // applied once.
                                                if (++state.pass == state.when) {
                                                  state.rewrite->apply(state.path, state.bytes);
                                                }
                                              },
                                              &context};
      // Opened before any rewrite. The rewrites change the file in place and do not put a new one
      // at its path, so this descriptor sees the changed bytes.
      const int fd = open(file.path.c_str(), O_RDONLY);
      std::string out;
      const auto result = gffgene::extract::extract_fd(
          fd, options,
          [&](const gffgene::extract::ExtractedLine& line) {
            out += line.line;
            return gffgene::extract::LineAction::go_on;
          },
          gffgene::ScanOptions{}, &hooks);
      close(fd);
      // Guards the checks below: if the run had ended in fewer passes, the rewrite would not have
      // happened and the case would prove nothing.
      EXPECT_GE(context.pass, before_pass) << "the rewrite must come between two passes";
      EXPECT_EQ(result.failure, FailureKind::read_failed) << rewrite.why << " " << before_pass;
      EXPECT_EQ(result.error_number, ESTALE) << rewrite.why;
      EXPECT_NE(result.message.find("changed between two passes"), std::string::npos)
          << result.message;
      EXPECT_EQ(out, "") << rewrite.why << ": no line of either version";
    }
  }
  // Unchanged, the same three passes give the record.
  const Extracted got = from_file(input, options);
  EXPECT_EQ(got.failure, FailureKind::none);
  // Three passes also show that both gaps tried above, before the second and before the third,
  // exist for this input.
  EXPECT_EQ(got.passes, 3);
  EXPECT_EQ(got.out, input);
}

TEST(Children, ALineOfTwoParentsBelongsToBothRecordsInEveryOrder) {
  const std::string gene_a = feature("gene", "ID=gA;Name=A");
  const std::string gene_b = feature("gene", "ID=gB;Name=B");
  const std::string shared = feature("mRNA", "ID=m;Parent=gA,gB");
  const std::string shared_exon = feature("exon", "Parent=m");
  // In two records for different reasons: its own Name puts it in record 0, and its parent gB puts
  // it in record 1. Having matched by itself must not stop it from also joining its parent's
  // record.
  const std::string self_a = feature("mRNA", "ID=m;Parent=gB;Name=A");
  const std::string self_exon = feature("exon", "Parent=m");
  const struct {
    const char* why;
    std::string input;
    Records records;  // of each line of the input, all of which are written
  } rows[] = {
      {"the second parent last", gene_a + shared + gene_b, {{0}, {0, 1}, {1}}},
      {"its child too", gene_a + shared + shared_exon + gene_b, {{0}, {0, 1}, {0, 1}, {1}}},
      {"the child before both", shared_exon + gene_a + shared + gene_b, {{0, 1}, {0}, {0, 1}, {1}}},
      {"both parents after it", shared + shared_exon + gene_b + gene_a, {{0, 1}, {0, 1}, {1}, {0}}},
      {"parents first", gene_a + gene_b + shared + shared_exon, {{0}, {1}, {0, 1}, {0, 1}}},
      {"a line matched itself before its parent",
       self_a + self_exon + gene_b,
       {{0, 1}, {0, 1}, {1}}},
      {"the same, its parent first", gene_b + self_a + self_exon, {{1}, {0, 1}, {0, 1}}},
  };
  // The record lists are compared as exact vectors, so the numbers must be ascending and without
  // repeats in every row, even where B's gene comes before A's.
  ExtractOptions options;
  options.names = {"A", "B"};
  options.children = true;
  options.types = {"any"};  // an mRNA may match itself
  for (const auto& row : rows) {
    const Extracted got = from_file(row.input, options);
    EXPECT_EQ(got.failure, FailureKind::none) << row.why;
    // Every line of each input belongs to at least one record, so the output must equal the input.
    EXPECT_EQ(got.out, row.input) << row.why;
    EXPECT_EQ(got.records, row.records) << row.why;
    // A pipe gives the same, or says that a parent came after its child:
    // never a record short of a line.
    const Extracted piped = from_pipe(row.input, options);
    if (piped.failure == FailureKind::none) {
      EXPECT_EQ(piped.records, row.records) << row.why << " (pipe)";
    } else {
      EXPECT_EQ(piped.failure, FailureKind::children_before_parent) << row.why << " (pipe)";
    }
  }
  // A line that forces a second pass, in a record of its own, changes
  // nothing of the others.
  options.names = {"A", "B", "C"};
  const std::string input = gene_a + shared + gene_b;
  // The exon names gC one line before that gene appears, which is what calls for another pass. C
  // is the third name, so these two lines are in record 2.
  const std::string late = feature("exon", "Parent=gC") + feature("gene", "ID=gC;Name=C");
  // No line here carries the name C; a name that is not found leaves the other records as they
  // are.
  const Extracted alone = from_file(input, options);
  const Extracted beside = from_file(late + input, options);
  EXPECT_EQ(beside.out, late + input);
  EXPECT_EQ(alone.records, (Records{{0}, {0, 1}, {1}}));
  EXPECT_EQ(beside.records, (Records{{2}, {2}, {0}, {0, 1}, {1}}));
  EXPECT_GT(beside.passes, 1) << "the late gene must force a second pass";
}

// The gene matches A and the transcript matches B. The exon holds both ids and so is in both
// records; the transcript is in B's by its own name and in A's through gene_id G. The gene itself
// stays in record 0 alone.
TEST(Children, AGtfLineBelongsToItsGenesAndItsTranscriptsRecords) {
  const auto gtf = [](const std::string& type, const std::string& attributes) {
    return "c1\tsrc\t" + type + "\t1\t9\t.\t+\t.\t" + attributes + "\n";
  };
  const std::string gene = gtf("gene", "gene_id \"G\"; gene_name \"A\";");
  const std::string exon = gtf("exon", "gene_id \"G\"; transcript_id \"T\";");
  const std::string transcript =
      gtf("transcript", "gene_id \"G\"; transcript_id \"T\"; Name \"B\";");
  ExtractOptions options;
  options.names = {"A", "B"};
  options.children = true;
  options.types = {"gene", "transcript"};
  const Extracted got = from_file(gene + exon + transcript, options);
  EXPECT_EQ(got.out, gene + exon + transcript);
  EXPECT_EQ(got.records, (Records{{0}, {0, 1}, {0, 1}}));
}

TEST(Children, AGtfTranscriptWithNoGeneIdHasTheLinesOfItsTranscriptId) {
  const auto gtf = [](const std::string& type, const std::string& attributes) {
    return "c1\tsrc\t" + type + "\t1\t9\t.\t+\t.\t" + attributes + "\n";
  };
  const std::string transcript = gtf("transcript", "transcript_id \"T1\"; Name \"A\";");
  const std::string exon = gtf("exon", "transcript_id \"T1\"; exon_number 1;");
  // Has a gene_id that the transcript line lacks. It still belongs, because the transcript that
  // was matched gives only its transcript_id to go by.
  const std::string cds = gtf("CDS", "transcript_id \"T1\"; gene_id \"G1\";");
  const std::string other = gtf("exon", "transcript_id \"T2\";");
  ExtractOptions options;
  options.names = {"A"};
  options.children = true;
  options.types = {"transcript"};
  // The matching transcript comes first, in the middle and last, so its lines are found both
  // behind it and ahead of it.
  for (const std::string& input : {transcript + exon + other + cds, exon + other + transcript + cds,
                                   other + cds + exon + transcript}) {
    const Extracted got = from_file(input, options);
    EXPECT_EQ(got.failure, FailureKind::none);
    std::string expected;
    // In file order, every line of T1 and none of T2.
    std::size_t at = 0;
    while (at < input.size()) {
      // Every line built here ends in a newline, so find always succeeds, and one past it is the
      // start of the next line.
      const std::size_t end = input.find('\n', at) + 1;
      const std::string line = input.substr(at, end - at);
      if (line != other) expected += line;
      at = end;
    }
    EXPECT_EQ(got.out, expected) << input;
  }
}

TEST(Children, AGtfLineInAnotherNamesRecordGivesThatNameNoneOfItsGenesLines) {
  // A's gene line also stands in B's record (B's line has no gene_id:
  // its record is the lines of its transcript_id); the rest of A's gene
  // is A's record alone, as it is with A asked for by itself.
  const auto gtf = [](const std::string& type, const std::string& attributes) {
    return "c1\tsrc\t" + type + "\t1\t9\t.\t+\t.\t" + attributes + "\n";
  };
  const std::string gene_a = gtf("gene", "gene_id \"G\"; transcript_id \"T\"; gene_name \"A\";");
  const std::string gene_b = gtf("gene", "transcript_id \"T\"; gene_name \"B\";");
  const std::string exon_a = gtf("exon", "gene_id \"G\"; transcript_id \"U\";");
  const std::string transcript_a =
      gtf("transcript", "gene_id \"G\"; transcript_id \"T\"; gene_name \"A\";");
  const std::string gene_of_b = gtf("gene", "gene_id \"G\"; gene_name \"B\";");
  struct Case {
    std::string input;
    std::vector<std::string> types;
    Records records;
  };
  const Case cases[] = {
      {gene_a + gene_b + exon_a, {}, {{0, 1}, {1}, {0}}},
      // B's gene line is no line of A's transcript; B's gene holds every
      // line of G, A's transcript too.
      {transcript_a + gene_of_b + exon_a, {"gene", "transcript"}, {{0, 1}, {1}, {1}}},
  };
  for (const Case& test : cases) {
    ExtractOptions options;
    options.names = {"A", "B"};
    options.children = true;
    options.types = test.types;
    const Extracted got = from_file(test.input, options);
    EXPECT_EQ(got.out, test.input);
    EXPECT_EQ(got.records, test.records) << test.input;
  }
}

TEST(Children, ABareTokenGeneLineIsTheRecordOfItsGtfAndGff3Lines) {
  // As some gene finders write: the gene line's column 9 is its ID alone,
  // the lines under it name it as gene_id (or as Parent).
  const std::string gene = "c1\tgf\tgene\t1\t90\t0.9\t+\t.\tg7\n";
  // A bare token too, but it names only g7.t1 and nothing on the line refers to g7. It is
  // therefore left out, although its text begins with the gene's ID.
  const std::string transcript = "c1\tgf\ttranscript\t1\t90\t0.9\t+\t.\tg7.t1\n";
  const std::string exon =
      "c1\tgf\texon\t1\t90\t.\t+\t.\ttranscript_id \"g7.t1\"; gene_id \"g7\";\n";
  const std::string part = feature("exon_part", "Parent=g7");
  const std::string other =
      "c1\tgf\texon\t1\t90\t.\t+\t.\ttranscript_id \"g8.t1\"; gene_id \"g8\";\n";
  ExtractOptions options;
  options.names = {"g7"};
  options.children = true;
  EXPECT_EQ(from_file(gene + transcript + exon + part + other, options).out, gene + exon + part);
  // The same lines with the gene last: the references to g7 come before the line that makes it a
  // record.
  EXPECT_EQ(from_file(exon + other + part + gene, options).out, exon + part + gene);
}

TEST(Children, AGtfGeneIdAndAGff3ParentOfTheSameValueAreEachLookedUp) {
  // In a mixed file a value outside the records as one kind of key (a GTF
  // gene_id) may be a record's key as the other (a GFF3 ID): a line that
  // repeats it in the other form still belongs to that record.
  const std::string gff3_gene = feature("gene", "ID=K;Name=A");
  const std::string gff3_child = feature("mRNA", "ID=m1;Parent=K");
  const std::string gtf_gene = feature("gene", "gene_id \"K\"; gene_name \"A\";");
  const std::string gtf_child = feature("exon", "gene_id \"K\"; transcript_id \"T\";");
  struct Case {
    std::string input;
    std::string expected;
    bool from_pipe;  // a pipe cannot give a child before its parent
  };
  const Case cases[] = {
      {gff3_gene + gtf_child + gff3_child, gff3_gene + gff3_child, true},
      {gtf_child + gff3_child + gff3_gene, gff3_child + gff3_gene, false},
      {gtf_gene + gff3_child + gtf_child, gtf_gene + gtf_child, true},
      {gff3_child + gtf_child + gtf_gene, gtf_child + gtf_gene, false},
  };
  // One name (the block search stops at its bytes) and two (at every gene
  // line, with the names' filter).
  for (const std::vector<std::string>& names :
       {std::vector<std::string>{"A"}, std::vector<std::string>{"A", "B"}}) {
    ExtractOptions options;
    options.names = names;
    options.children = true;
    for (const Case& test : cases) {
      EXPECT_EQ(from_file(test.input, options).out, test.expected) << names.size() << " names\n"
                                                                   << test.input;
      if (test.from_pipe) {
        EXPECT_EQ(from_pipe(test.input, options).out, test.expected) << names.size() << " names\n"
                                                                     << test.input;
      }
    }
  }
}

TEST(Children, PastTheLinksBoundADeepChainFailsWithAMessageNamingIt) {
  // Children first, 30 levels: past a small bound for the links, the
  // records grow a level a pass, and the run gives up at its pass limit,
  // having written nothing; 8 levels still end well.
  for (const auto& [depth, fails] : {std::pair{30, true}, std::pair{8, false}}) {
    std::string input;
    // Counts down so that every line names as parent the ID on the next line, and the gene n0
    // closes the file. This is the worst order when records grow by one level a pass.
    for (int level = depth; level >= 1; --level) {
      input +=
          feature("mRNA", "ID=n" + std::to_string(level) + ";Parent=n" + std::to_string(level - 1));
    }
    input += feature("gene", "ID=n0;Name=A");
    const gffgene::testing::TempFile file(input, "deep");
    ExtractOptions options;
    options.names = {"A"};
    options.children = true;
    gffgene::extract::PassHooks hooks;
    // Set low so that both depths go past it. The 8-level case shows that by needing more than the
    // three passes an unbounded run is held to.
    hooks.forward_links_bound = 400;
    const int fd = open(file.path.c_str(), O_RDONLY);
    std::string out;
    const auto result = gffgene::extract::extract_fd(
        fd, options,
        [&](const gffgene::extract::ExtractedLine& line) {
          out += line.line;
          return gffgene::extract::LineAction::go_on;
        },
        gffgene::ScanOptions{}, &hooks);
    close(fd);
    if (fails) {
      // Giving up is reported as running out of memory, not as a read failure. With 30 levels the
      // 12 passes allowed are too few at one level each, while 8 levels fit.
      EXPECT_EQ(result.failure, FailureKind::out_of_memory);
      EXPECT_EQ(result.passes, 12);
      EXPECT_NE(result.message.find("records still grow after 12 passes"), std::string::npos)
          << result.message;
      EXPECT_EQ(out, "");
    } else {
      EXPECT_EQ(result.failure, FailureKind::none) << result.message;
      EXPECT_GT(result.passes, 3) << "past the bound, a level a pass";
      EXPECT_EQ(out, input);
    }
  }
}

TEST(Children, ChainsOfChildrenBeforeParentsCostAFewPassesWhateverTheirDepth) {
  // A chain of `depth` levels under one gene, and a second gene's beside it
  // that is not asked for; parents first, children first, or every other
  // level reversed.
  for (const int depth : {1, 2, 10, 400, 4000}) {
    std::vector<std::string> chain = {feature("gene", "ID=n0;Name=A")};
    std::vector<std::string> other = {feature("gene", "ID=o0;Name=B")};
    for (int level = 1; level <= depth; ++level) {
      chain.push_back(feature(
          "mRNA", "ID=n" + std::to_string(level) + ";Parent=n" + std::to_string(level - 1)));
      other.push_back(feature(
          "mRNA", "ID=o" + std::to_string(level) + ";Parent=o" + std::to_string(level - 1)));
    }
    std::string parents_first;
    std::string children_first;
    std::string zigzag;
    std::string wanted_children_first;
    // The two chains are interleaved line by line, so picking a run of neighbouring lines would
    // give a wrong answer; the wanted strings hold the lines of the first chain alone.
    for (int level = 0; level <= depth; ++level) {
      parents_first += chain[level] + other[level];
      children_first += chain[depth - level] + other[depth - level];
      wanted_children_first += chain[depth - level];
    }
    std::string wanted_zigzag;
    for (int level = 0; level <= depth; level += 2) {
      // False at the last level when depth is even, where chain[level + 1] would be past the end.
      // With depth 2 the file is n1, n0, o0, n2, o2: each pair is swapped, and the odd levels of
      // the other chain are left out.
      const bool pair = level + 1 <= depth;
      zigzag += (pair ? chain[level + 1] : "") + chain[level] + other[level];
      wanted_zigzag += (pair ? chain[level + 1] : "") + chain[level];
    }
    std::string wanted_parents_first;
    for (const std::string& line : chain) wanted_parents_first += line;
    ExtractOptions options;
    options.names = {"A"};
    options.children = true;
    const Extracted first = from_file(parents_first, options);
    EXPECT_EQ(first.out, wanted_parents_first) << depth;
    EXPECT_EQ(first.passes, 1) << depth;
    for (const auto& [input, wanted] :
         {std::pair{children_first, wanted_children_first}, std::pair{zigzag, wanted_zigzag}}) {
      const Extracted got = from_file(input, options);
      EXPECT_EQ(got.failure, FailureKind::none) << depth;
      EXPECT_EQ(got.out, wanted) << depth;
      // The limit is the same for 1 level and for 4000, so the links must be followed in memory
      // and not by reading the file once for each level.
      EXPECT_LE(got.passes, 3) << depth;
    }
  }
}

}  // namespace
