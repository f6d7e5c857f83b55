// SPDX-License-Identifier: MIT
// Whole records in every order a file may hold them: parents first,
// children first, several parents, four levels deep, GTF; each from a
// regular file (read again when it must be) and from a pipe (exact, or
// saying that it cannot be).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "extract.h"
#include "test_io.h"

namespace {

using gffgene::extract::ExtractOptions;
using gffgene::extract::FailureKind;

std::string feature(const std::string& type, const std::string& attributes) {
  return "c1\tsrc\t" + type + "\t1\t9\t.\t+\t.\t" + attributes + "\n";
}

struct Extracted {
  std::string out;
  std::vector<std::vector<std::uint32_t>> records;
  FailureKind failure = FailureKind::none;
};

Extracted run_on(int fd, const ExtractOptions& options) {
  Extracted got;
  const auto result =
      gffgene::extract::extract_fd(fd, options, [&](const gffgene::extract::ExtractedLine& line) {
        got.out += line.line;
        got.records.emplace_back(line.records.begin(), line.records.end());
        return gffgene::extract::LineAction::go_on;
      });
  got.failure = result.failure;
  return got;
}

Extracted from_file(const std::string& bytes, const ExtractOptions& options) {
  const gffgene::testing::TempFile file(bytes, "records");
  const int fd = open(file.path.c_str(), O_RDONLY);
  Extracted got = run_on(fd, options);
  close(fd);
  return got;
}

Extracted from_pipe(const std::string& bytes, const ExtractOptions& options) {
  signal(SIGPIPE, SIG_IGN);  // the writer may outlive a run that stopped early
  int ends[2];
  if (pipe(ends) != 0) return {};
  std::thread writer([&] {
    if (write(ends[1], bytes.data(), bytes.size()) < 0) {
    }
    close(ends[1]);
  });
  Extracted got = run_on(ends[0], options);
  close(ends[0]);
  writer.join();
  return got;
}

const std::string GENE = feature("gene", "ID=g1;Name=A");
const std::string MRNA = feature("mRNA", "ID=t1;Parent=g1");
const std::string EXON = feature("exon", "ID=e1;Parent=t1");
const std::string PART = feature("exon_part", "Parent=e1");
const std::string OTHER = feature("gene", "ID=g2;Name=B");
const std::string OTHER_MRNA = feature("mRNA", "ID=t2;Parent=g2");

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
  ExtractOptions options;
  options.names = {"A"};
  options.children = true;
  for (const auto& row : rows) {
    const Extracted file = from_file(row.input, options);
    EXPECT_EQ(file.failure, FailureKind::none) << row.why;
    EXPECT_EQ(file.out, row.expected) << row.why;
    const Extracted piped = from_pipe(row.input, options);
    if (row.pipe_exact) {
      EXPECT_EQ(piped.failure, FailureKind::none) << row.why;
      EXPECT_EQ(piped.out, row.expected) << row.why;
    } else {
      EXPECT_EQ(piped.failure, FailureKind::children_before_parent) << row.why;
    }
  }
}

TEST(Children, ALineBelongsToTheRecordOfEachName) {
  ExtractOptions options;
  options.names = {"A", "B"};
  options.children = true;
  const std::string shared = feature("exon", "Parent=t1,t2");
  const Extracted got = from_file(GENE + MRNA + OTHER + OTHER_MRNA + shared, options);
  EXPECT_EQ(got.out, GENE + MRNA + OTHER + OTHER_MRNA + shared);
  ASSERT_EQ(got.records.size(), 5u);
  EXPECT_EQ(got.records[0], (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(got.records[3], (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(got.records[4], (std::vector<std::uint32_t>{0, 1}));
}

TEST(Children, GtfRecordsShareTheGeneOrTheTranscript) {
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
  const std::string other = gtf("exon", "G2", "T1");
  ExtractOptions options;
  options.names = {"A"};
  options.children = true;
  EXPECT_EQ(from_file(e1 + gene + t1 + e1 + t2 + e2 + other, options).out,
            e1 + gene + t1 + e1 + t2 + e2);
  // Without gene lines a transcript is the record: its own lines only.
  options.types = {"transcript"};
  options.first = true;
  EXPECT_EQ(from_file(t1 + e1 + t2 + e2 + other, options).out, t1 + e1);
  options.first = false;
  EXPECT_EQ(from_pipe(t1 + e1 + t2 + e2 + other, options).out, t1 + e1 + t2 + e2);
}

}  // namespace
