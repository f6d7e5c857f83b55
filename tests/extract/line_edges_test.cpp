// SPDX-License-Identifier: MIT
// Edges a user meets: -i folding every ASCII letter and no other byte, at
// both ends of a name and of a value (the search's folded literal and the
// rule's both); CRLF lines whose last attribute is a Parent (the record's
// link read up to the '\r'); a name in the very last bytes of an input
// with no final newline, from a file, a pipe and gzip.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "extract.h"
#include "gzip_fixtures.h"
#include "reference_extract.h"
#include "test_io.h"

namespace {

using gffgene::extract::ExtractOptions;
using gffgene::extract::FailureKind;

// What one run gave. The lines handed out are joined into one string, so a single comparison
// covers their bytes, their number and their order.
struct Outcome {
  std::string out;
  std::vector<bool> found;
  FailureKind failure = FailureKind::none;
};

// The callback keeps a reference to `out`, so the string must outlive the run. It answers go_on to
// each line, so it never ends a run early itself.
gffgene::extract::LineCallback collect(std::string& out) {
  return [&out](const gffgene::extract::ExtractedLine& line) {
    out += line.line;
    return gffgene::extract::LineAction::go_on;
  };
}

Outcome from_file(const std::string& stored, const ExtractOptions& options) {
  const gffgene::testing::TempFile file(stored, "edges");
  Outcome run;
  const auto result = gffgene::extract::extract_path(file.path, options, collect(run.out));
  run.found = result.found;
  run.failure = result.failure;
  return run;
}

Outcome from_pipe(const std::string& stored, const ExtractOptions& options) {
  // With SIGPIPE ignored, a write to a pipe whose read end is closed returns an error and ends the
  // writer's loop, where the signal would kill the test process. The setting holds for the whole
  // process.
  signal(SIGPIPE, SIG_IGN);
  int ends[2];
  if (pipe(ends) != 0) return {};
  // A pipe holds a limited number of bytes, so the writing needs its own thread: written before
  // the read began, a long input would block for good.
  std::thread writer([&] {
    for (std::size_t at = 0; at < stored.size();) {
      // A write may take fewer bytes than offered, so the loop goes on from what was taken.
      const ssize_t wrote = write(ends[1], stored.data() + at, stored.size() - at);
      if (wrote <= 0) break;
      at += static_cast<std::size_t>(wrote);
    }
    // Closing the write end is what gives the reader its end of input; left open, a run that reads
    // to the end would wait for more.
    close(ends[1]);
  });
  Outcome run;
  const auto result = gffgene::extract::extract_fd(ends[0], options, collect(run.out));
  // Closed before the join: if the run stopped early, a writer blocked on a full pipe now gets an
  // error and ends, where the join would otherwise hang.
  close(ends[0]);
  writer.join();
  run.found = result.found;
  run.failure = result.failure;
  return run;
}

// Joins the reference's lines as collect() does, so that the two strings compare directly.
std::string reference_out(const std::string& bytes, const ExtractOptions& options) {
  std::string out;
  for (const auto& line : gffgene::testing::reference_extract(bytes, options).lines) {
    out += line.line;
  }
  return out;
}

TEST(LineEdges, IgnoreCaseFoldsEveryLetterAndNoOtherByteAtBothEnds) {
  // The letters and the bytes beside them in ASCII, which a fold by one bit
  // would take for letters.
  std::string bytes = "@[`{";
  for (char letter = 'A'; letter <= 'Z'; ++letter) bytes += letter;
  for (char letter = 'a'; letter <= 'z'; ++letter) bytes += letter;
  // Folds by range: 'A' (65) becomes 'a' (97), but '@' (64) stays and does not become '`' (96),
  // nor '[' become '{'.
  const auto folded = [](char byte) {
    return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte + 32) : byte;
  };
  for (const bool gtf : {false, true}) {
    // One line a byte, the byte at both ends of the value; and lines with
    // it at one end only, the other end another letter.
    std::string input;
    for (const char byte : bytes) {
      // For 'a' the values are "a12a", "a127" and "712a". The name "a12a" agrees with the second
      // in its first three bytes and with the third in its last three, so a comparison that skips
      // either end hands out extra lines.
      for (const std::string& value : {std::string(1, byte) + "12" + byte,
                                       std::string(1, byte) + "127", std::string("712") + byte}) {
        input += "c1\tsrc\tgene\t1\t9\t.\t+\t.\t" +
                 (gtf ? "gene_name \"" + value + "\";" : "Name=" + value + ";ID=x") + "\n";
      }
    }
    for (const char byte : bytes) {
      ExtractOptions options;
      options.names = {std::string(1, byte) + "12" + byte};
      options.ignore_case = true;
      std::string wanted;
      // Follows the order of the input, where capitals come first: the name "a12a" wants the
      // "A12A" line, then the "a12a" line, while "@12@" wants its own line alone.
      for (const char other : bytes) {
        if (folded(other) != folded(byte)) continue;
        wanted += "c1\tsrc\tgene\t1\t9\t.\t+\t.\t" +
                  (gtf ? "gene_name \"" + std::string(1, other) + "12" + other + "\";"
                       : "Name=" + std::string(1, other) + "12" + other + ";ID=x") +
                  "\n";
      }
      // The reference is held to the hand-built text first, so the two cannot be wrong together
      // unnoticed.
      ASSERT_EQ(reference_out(input, options), wanted) << "the reference, " << byte;
      // No line names a parent, so --children must leave the output as it is.
      for (const bool children : {false, true}) {
        options.children = children;
        const Outcome got = from_file(input, options);
        EXPECT_EQ(got.out, wanted)
            << "name " << options.names[0] << (gtf ? " GTF" : " GFF3") << (children ? " -c" : "");
        // Without folding only the byte itself.
        options.ignore_case = false;
        const std::string line_of_byte = "c1\tsrc\tgene\t1\t9\t.\t+\t.\t" +
                                         (gtf ? "gene_name \"" + options.names[0] + "\";"
                                              : "Name=" + options.names[0] + ";ID=x") +
                                         "\n";
        EXPECT_EQ(from_file(input, options).out, line_of_byte) << byte;
        // The next turn of the loop uses the same options and expects folding again.
        options.ignore_case = true;
      }
    }
  }
}

TEST(LineEdges, CrlfLinesWhoseLastAttributeIsTheParentKeepTheirRecords) {
  const auto line = [](const std::string& type, const std::string& attributes) {
    return "c1\tsrc\t" + type + "\t1\t9\t.\t+\t.\t" + attributes + "\r\n";
  };
  const std::string gene = line("gene", "ID=g1;Name=A");
  const std::string mrna = line("mRNA", "ID=t1;Parent=g1");
  const std::string exon = line("exon", "ID=e1;Parent=t1");
  // One known parent in a list is enough. Here it is the last element, so a link read as "t1\r"
  // would match no ID and lose the line.
  const std::string listed = line("exon", "ID=e2;Parent=t0,t1");
  // No line has the ID t2, so this exon must stay out in either order.
  const std::string other = line("exon", "ID=e3;Parent=t2");
  // Without quotes the name itself runs up to the '\r', as does the gene_id of the exon below; the
  // quoted form ends at its quote.
  const std::string gtf_gene = line("gene", "gene_id g9; gene_name A");
  const std::string gtf_exon = line("exon", "transcript_id t9; gene_id g9");
  const std::string gtf_quoted = line("exon", "transcript_id \"t9\"; gene_id \"g9\"");
  ExtractOptions options;
  options.names = {"A"};
  options.children = true;
  // Each set of lines comes with parents first and then with children first, where a link is read
  // before the record it points to is known. The output keeps the input's order both times.
  const struct {
    std::string input;
    std::string wanted;
  } rows[] = {
      {gene + mrna + exon + listed + other, gene + mrna + exon + listed},
      {listed + exon + other + mrna + gene, listed + exon + mrna + gene},
      {gtf_gene + gtf_exon + gtf_quoted, gtf_gene + gtf_exon + gtf_quoted},
      {gtf_exon + gtf_quoted + gtf_gene, gtf_exon + gtf_quoted + gtf_gene},
  };
  for (const auto& row : rows) {
    ASSERT_EQ(reference_out(row.input, options), row.wanted);
    EXPECT_EQ(from_file(row.input, options).out, row.wanted);
    // Cut after each line's '\r': the last line ends "\r" with no newline.
    const std::string cut = row.input.substr(0, row.input.size() - 1);
    // Only the final '\n' is dropped. The expected text comes from the reference because in all
    // rows but the first the shortened line is itself wanted.
    EXPECT_EQ(from_file(cut, options).out, reference_out(cut, options));
  }
}

TEST(LineEdges, ANameInTheLastBytesOfAnInputWithNoFinalNewlineIsFound) {
  // Not selected by the name A, so those rows want the last line alone. In the parent row it is
  // the record g0 that the exon links to, and it comes first, so a pipe can be answered in one
  // reading.
  const std::string before = "c1\tsrc\tgene\t1\t9\t.\t+\t.\tID=g0;Name=B\n";
  const struct {
    const char* why;
    std::string last;
    std::vector<std::string> names;
    bool children;
  } rows[] = {
      {"the name ends the input", "c1\tsrc\tgene\t1\t9\t.\t+\t.\tID=g1;Name=A", {"A"}, false},
      {"a list's last element", "c1\tsrc\tgene\t1\t9\t.\t+\t.\tID=g1;Alias=X,A", {"A"}, false},
      {"a GTF value", "c1\tsrc\tgene\t1\t9\t.\t+\t.\tgene_id \"A\"", {"A"}, false},
      {"a bare token", "c1\tsrc\tgene\t1\t9\t.\t+\t.\tA", {"A"}, false},
      {"many names",
       "c1\tsrc\tgene\t1\t9\t.\t+\t.\tID=g1;Name=A",
       {"C", "D", "E", "F", "A"},
       false},
      {"a parent ends the input", "c1\tsrc\texon\t1\t9\t.\t+\t.\tID=e1;Parent=g0", {"B"}, true},
  };
  for (const auto& row : rows) {
    ExtractOptions options;
    options.names = row.names;
    // Needed by the row whose name stands only in Alias.
    options.synonyms = true;
    options.children = row.children;
    const std::string input = before + row.last;
    const std::string wanted = reference_out(input, options);
    // Without this check, a reference that missed the last line would agree with a reader that
    // missed it too.
    ASSERT_NE(wanted.find(row.last), std::string::npos) << row.why << ": the reference";
    for (const auto& [label, stored] : {std::pair<std::string, std::string>{"plain", input},
                                        {"gzip", gffgene::testing::gzip_member(input)},
                                        {"bgzf", gffgene::testing::bgzf_file(input)}}) {
      const Outcome file = from_file(stored, options);
      EXPECT_EQ(file.failure, FailureKind::none) << row.why << " " << label;
      EXPECT_EQ(file.out, wanted) << row.why << " " << label << " file";
      const Outcome piped = from_pipe(stored, options);
      EXPECT_EQ(piped.failure, FailureKind::none) << row.why << " " << label;
      EXPECT_EQ(piped.out, wanted) << row.why << " " << label << " pipe";
      // In the row of many names the one present is listed last, so back() is the flag of a name
      // that was found; the other rows have a single name.
      EXPECT_TRUE(piped.found.back()) << row.why << " " << label;
    }
  }
}

}  // namespace
