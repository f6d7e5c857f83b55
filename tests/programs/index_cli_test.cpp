// SPDX-License-Identifier: MIT
// gffgene-index and gffgene-extract with the index, end to end: every
// extractor case run with the index and with --no-index gives the same
// output, message and status, on the real layouts plain and BGZF; the
// index made stale in every way gives the scan's answer and one line on
// standard error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "gzip_fixtures.h"
#include "run_program.h"
#include "test_io.h"

namespace {

using gffgene::testing::run_program;

// Takes the extractor's own --no-index scan as the yardstick: an indexed answer is right when its
// output and status equal the scan's, so hardly any expected record is written out here. The
// lookup tests store text in an Indexed copy, build the index beside it, and only then ask, change
// the file or damage the index; that order matters, since an index built after the change would be
// fresh. One test makes reads fail, because equal answers alone cannot show that the index was
// used. The last test covers inputs the indexer refuses.
const std::string EXTRACT = GFFGENE_EXTRACT_PROGRAM;
const std::string INDEX = GFFGENE_INDEX_PROGRAM;
const std::string DATA = std::string(GFFGENE_TEST_DATA) + "/extract/";
const std::string EXAMPLES = std::string(GFFGENE_EXAMPLES) + "/";

// Binary mode and the stream buffer keep every byte, carriage returns and a missing last newline
// included. A file that cannot be opened gives an empty string, not a failure.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A copy of an annotation (plain, or BGZF in small members) with its
// index, removed with the object.
struct Indexed {
  std::string path;
  Indexed(const std::string& bytes, const std::string& label)
      : path(gffgene::testing::unique_temp_path(label)) {
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before build() runs the indexer on it.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // Removing a file that is not there is no error, so this also holds for a copy whose index was
  // never built.
  ~Indexed() {
    std::filesystem::remove(path);
    std::filesystem::remove(path + ".ggi");
  }
  // Two objects with one path would both remove the files, the first while the second still needs
  // them.
  Indexed(const Indexed&) = delete;
  Indexed& operator=(const Indexed&) = delete;
  // An ASSERT leaves only this function, so a failed build is recorded but the calling test goes
  // on. rfind with position 0 can match at the start alone, which makes it a test for a prefix.
  void build() const {
    const auto run = run_program(INDEX, {path});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.err, "");
    ASSERT_EQ(run.out.rfind(path + ".ggi: ", 0), 0u) << run.out;
  }
};

// gffgene-extract's arguments with FILE where "FILE" stands.
std::vector<std::string> with_file(std::vector<std::string> args, const std::string& file) {
  // Only an argument that is exactly FILE is replaced; the path is known only once the copy is
  // made, while the argument lists are written before.
  for (std::string& arg : args) {
    if (arg == "FILE") arg = file;
  }
  return args;
}

// Standard error is compared too, so a run that gave up on the index with a note and scanned
// instead fails here, even though its records would be right.
void expect_same_as_scan(const std::string& file, const std::vector<std::string>& args,
                         const std::string& context) {
  std::vector<std::string> scan_args = {"--no-index"};
  const std::vector<std::string> given = with_file(args, file);
  scan_args.insert(scan_args.end(), given.begin(), given.end());
  const auto scanned = run_program(EXTRACT, scan_args);
  const auto indexed = run_program(EXTRACT, given);
  EXPECT_EQ(indexed.status, scanned.status) << context;
  EXPECT_EQ(indexed.out, scanned.out) << context;
  EXPECT_EQ(indexed.err, scanned.err) << context;
}

// One annotation and the argument lists to try on it, each run on both the plain and the BGZF
// copy.
struct Layout {
  std::string file;
  std::vector<std::vector<std::string>> asks;
};

TEST(IndexCli, EveryCaseGivesTheScansOutputAndStatusPlainAndBgzf) {
  // The list mixes a CRLF ending, an empty line, a name meant to be absent and an identifier
  // beside plain names. It must outlive the loops below, which pass its path to the programs.
  const gffgene::testing::TempFile names("WRAP53\r\nNOPE\n\nTP53\nENSG00000141510\n", "names");
  const std::vector<Layout> layouts = {
      {DATA + "ncbi_braf.gff3",
       {{"FILE", "BRAF"},
        {"FILE", "BRAF35"},
        {"--synonyms", "FILE", "BRAF35"},
        {"-a", "Dbxref", "FILE", "GeneID:673"},
        {"-i", "FILE", "braf"},
        {"-c", "FILE", "BANCR"},
        {"-c", "-o", "record", "FILE", "BANCR", "BRAF"},
        {"-t", "any", "--first", "FILE", "BRAF", "NOPE"}}},
      {DATA + "gencode.gtf",
       {{"FILE", "DDX11L1"},
        {"-c", "FILE", "WASH7P"},
        {"-t", "transcript", "-c", "-o", "bed", "FILE", "WASH7P", "DDX11L1"},
        {"FILE", "DDX11L"}}},
      {DATA + "flybase_dm3.gtf",
       {{"FILE", "CG13384-RD"}, {"-t", "any", "--first", "FILE", "CG13384-RD"}}},
      {DATA + "ucsc_gviz.gff3",
       {{"-t", "exon", "FILE", "SGIP1"}, {"-i", "-t", "any", "FILE", "sgip1"}}},
      {DATA + "mips_umaydis.gff3",
       {{"-t", "any", "FILE", "org."}, {"-t", "mRNA", "-c", "FILE", "mRNA:um06480"}}},
      {EXAMPLES + "ensembl_style.gff3",
       {{"FILE", "WRAP53", "TP53", "TP53"},
        {"-o", "record", "FILE", "WRAP53", "TP53"},
        {"-o", "bed", "FILE", "ENSG00000141510"},
        {"-f", names.path, "FILE"},
        {"-f", names.path, "-c", "-o", "record", "FILE", "NOPE2"},
        {"-c", "-o", "bed", "FILE", "WRAP53-AS1"}}},
      {EXAMPLES + "example.gtf", {{"-t", "transcript", "-c", "FILE", "TP53"}}},
      {EXAMPLES + "example.gff3", {{"FILE", "TP53"}, {"--synonyms", "-i", "FILE", "p53"}}},
  };
  for (const Layout& layout : layouts) {
    const std::string text = read_file(layout.file);
    for (const bool bgzf : {false, true}) {
      // Made anew in each turn, so the plain copy and its index are gone before the BGZF one is
      // written.
      const Indexed copy(bgzf ? gffgene::testing::bgzf_file(text, 777) : text,
                         std::filesystem::path(layout.file).filename().string());
      copy.build();
      for (const auto& args : layout.asks) {
        std::string context = layout.file + (bgzf ? " (BGZF):" : ":");
        for (const std::string& arg : args) context += " " + arg;
        expect_same_as_scan(copy.path, args, context);
      }
    }
  }
}

// A BGZF file is scanned with read(), and looked up with pread: with every
// read() of the input failing, only the index can answer.
TEST(IndexCli, TheIndexIsWhatAnswers) {
  if (gffgene::testing::under_wrapper()) GTEST_SKIP() << "the checker preloads its own";
  const std::string text = read_file(EXAMPLES + "ensembl_style.gff3");
  const Indexed copy(gffgene::testing::bgzf_file(text, 500), "served.gff3.gz");
  copy.build();
  const auto failing = gffgene::testing::failing_reads_after(GFFGENE_READ_FAULT_SHIM, 0);
  // The control: it shows that the fault reaches this file. If the scan could still read, the
  // indexed run's success below would prove nothing.
  const auto scanned = run_program(EXTRACT, {"--no-index", copy.path, "TP53"}, failing);
  EXPECT_EQ(scanned.status, 2) << scanned.err;
  const auto indexed = run_program(EXTRACT, {copy.path, "TP53"}, failing);
  EXPECT_EQ(indexed.status, 0) << indexed.err;
  // The expected text comes from a scan without the fault. The check after it rules out two empty
  // outputs that agree.
  EXPECT_EQ(indexed.out, run_program(EXTRACT, {"--no-index", copy.path, "TP53"}).out);
  EXPECT_NE(indexed.out, "");
}

// Three lines a gene after the header, tied by ID and Parent: gene-GN7, then rna-GN7, then an exon
// under rna-GN7. Numbers are not padded, so GN1 is a prefix of GN10 and a prefix match would show.
// A name is followed by a semicolon or a newline wherever it stands, which the renaming in the
// stale test relies on.
std::string genes_text(int genes) {
  std::string text = "##gff-version 3\n";
  for (int gene = 1; gene <= genes; ++gene) {
    const std::string name = "GN" + std::to_string(gene);
    text += "c1\ts\tgene\t1\t9\t.\t+\t.\tID=gene-" + name + ";Name=" + name + "\n";
    text += "c1\ts\tmRNA\t1\t9\t.\t+\t.\tID=rna-" + name + ";Parent=gene-" + name + "\n";
    text += "c1\ts\texon\t1\t9\t.\t+\t.\tParent=rna-" + name + "\n";
  }
  return text;
}

TEST(IndexCli, TenThousandNamesAsAList) {
  const std::string text = genes_text(20000);
  const Indexed copy(text, "many.gff3");
  copy.build();
  // A fixed seed gives the same list in each run. The numbers go from 0 to 29999 but the genes
  // from 1 to 20000, so about one name in three is absent (GN0 and GN20001 upwards), and some
  // names repeat.
  std::mt19937 rng(3);
  std::string list;
  for (int name = 0; name < 10000; ++name) list += "GN" + std::to_string(rng() % 30000) + "\n";
  const gffgene::testing::TempFile names(list, "names");
  expect_same_as_scan(copy.path, {"-f", names.path, "FILE"}, "10000 names");
  expect_same_as_scan(copy.path, {"-f", names.path, "-c", "-o", "record", "FILE"},
                      "10000 names with their records");
}

// Sets back the access and modification times. The inode's change time cannot be set this way; the
// call itself moves it on.
void set_times(const std::string& path, const struct stat& from) {
  const timespec times[2] = {from.st_atim, from.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Opened without O_TRUNC, so the file stays the same inode and keeps its size when the new bytes
// are as many as the old. Fewer bytes would leave the old tail in place.
void overwrite(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

// Flipping the lowest bit changes the byte whatever it held, as 0x30 becomes 0x31, and leaves the
// file's size alone.
void flip_byte(const std::string& path, off_t at) {
  const int fd = open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  unsigned char byte = 0;
  ASSERT_EQ(pread(fd, &byte, 1, at), 1);
  byte ^= 0x01;
  ASSERT_EQ(pwrite(fd, &byte, 1, at), 1);
  close(fd);
}

TEST(IndexCli, EveryStaleIndexGivesTheScansAnswerAndOneLine) {
  const std::string text = genes_text(3000);
  // GN1500 becomes GN1501's and the other way round, in the middle of the
  // file: the same size, and times set back.
  std::string renamed = text;
  // A swap needs a third name: renaming GN1500 straight to GN1501 would merge the two genes, and
  // the next step would rename both. All three names are six bytes long, so no line moves.
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"GN1500", "GNxxxx"},
                                 {"GN1501", "GN1500"},
                                 {"GNxxxx", "GN1501"}}) {
    // The search resumes at the replaced spot without stepping over it; it ends because the new
    // name is never the one sought. The terminator keeps a longer name with the same beginning
    // from matching.
    for (std::size_t at = 0; (at = renamed.find(from + "\n", at)) != std::string::npos;) {
      renamed.replace(at, from.size(), to);
    }
    for (std::size_t at = 0; (at = renamed.find(from + ";", at)) != std::string::npos;) {
      renamed.replace(at, from.size(), to);
    }
  }
  ASSERT_EQ(renamed.size(), text.size());
  ASSERT_NE(renamed, text);
  // One way to spoil a built index: make does the damage, and says is a part of the note that must
  // follow.
  struct Stale {
    std::string label;
    // The file and how its text is stored (plain, or BGZF).
    std::function<void(const std::string& file,
                       const std::function<std::string(const std::string&)>&)>
        make;
    std::string says;
  };
  const std::vector<Stale> cases = {
      {"appended",
       [](const std::string& file, const auto& stored) {
         // The added line carries a name asked for below, so an answer from the old index could
         // not include it.
         std::ofstream(file, std::ios::app)
             << stored("c1\ts\tgene\t1\t9\t.\t+\t.\tID=late;Name=GN1500\n");
       },
       "is stale (its size changed"},
      {"truncated",
       [&](const std::string& file, const auto&) {
         // In the plain copy the last line is 38 bytes, so 40 take it whole, with the newline and
         // last digit of the line before, which then ends in GN300.
         std::filesystem::resize_file(file, std::filesystem::file_size(file) - 40);
       },
       "is stale (its size changed"},
      {"rewritten with the same size and times",
       [&](const std::string& file, const auto& stored) {
         // The times must be read before the write, which moves them, and put back after it.
         struct stat before {};
         ASSERT_EQ(stat(file.c_str(), &before), 0);
         overwrite(file, stored(renamed));
         set_times(file, before);
       },
       "is stale (it was written to or its times were set)"},
      {"replaced by another file",
       [&](const std::string& file, const auto& stored) {
         // The rename puts a new inode under the old path, while the index beside it still
         // describes the former file.
         std::ofstream(file + ".new", std::ios::binary) << stored(renamed);
         std::filesystem::rename(file + ".new", file);
       },
       "is stale (it is another file now)"},
      {"index cut short",
       [](const std::string& file, const auto&) {
         std::filesystem::resize_file(file + ".ggi", std::filesystem::file_size(file + ".ggi") / 2);
       },
       "is damaged (cut short"},
      {"index bytes flipped",
       [](const std::string& file, const auto&) {
         // Every block of the body: whichever the lookup reads.
         const auto size = std::filesystem::file_size(file + ".ggi");
         // Starts at 4196 and steps by 4096, so the first 4096 bytes stay whole and the damage is
         // left to the blocks after them.
         for (std::uintmax_t at = 4096 + 100; at < size; at += 4096) {
           flip_byte(file + ".ggi", static_cast<off_t>(at));
         }
       },
       "is damaged ("},
  };
  for (const Stale& stale : cases) {
    for (const bool bgzf : {false, true}) {
      SCOPED_TRACE(stale.label + (bgzf ? " (BGZF)" : ""));
      // Members of one line each keep a BGZF copy's size when two names of
      // one length change places.
      const auto stored = [bgzf](const std::string& plain) {
        return bgzf ? gffgene::testing::bgzf_file(plain, 1 << 20) : plain;
      };
      // The same storing function serves the first text and the later change, so a BGZF copy is
      // changed with BGZF data.
      const Indexed copy(stored(text), "stale.gff3");
      copy.build();
      stale.make(copy.path, stored);
      // Both swapped names are asked for: an old index trusted after the swap would lead GN1500 to
      // the line that now says GN1501. GN7 is a name the swap leaves alone.
      for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
               {"FILE", "GN1500"}, {"--first", "-t", "any", "FILE", "GN1501", "GN7"}}) {
        const std::vector<std::string> given = with_file(args, copy.path);
        // expect_same_as_scan does not fit here, since the indexed run must say one line more than
        // the scan.
        std::vector<std::string> scan_args = {"--no-index"};
        scan_args.insert(scan_args.end(), given.begin(), given.end());
        const auto scanned = run_program(EXTRACT, scan_args);
        const auto indexed = run_program(EXTRACT, given);
        EXPECT_EQ(indexed.status, scanned.status);
        EXPECT_EQ(indexed.out, scanned.out);
        const std::string note = "gffgene-extract: " + copy.path + ": index " + copy.path + ".ggi ";
        EXPECT_EQ(indexed.err.rfind(note, 0), 0u) << indexed.err;
        // Compressed anew, a BGZF copy may differ in size or at its edges.
        const bool rewritten = stale.label.starts_with("rewritten");
        EXPECT_NE(indexed.err.find(bgzf && rewritten ? "is stale (" : stale.says),
                  std::string::npos)
            << indexed.err;
        // One line, then what the scan says.
        EXPECT_EQ(indexed.err.substr(indexed.err.find('\n') + 1), scanned.err);
      }
    }
  }
}

TEST(IndexCli, PlainGzipAndPipesCannotBeIndexed) {
  const std::string text = genes_text(10);
  const Indexed gzip(gffgene::testing::gzip_member(text), "plain.gff3.gz");
  const auto run = run_program(INDEX, {gzip.path});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("gffgene-index: " + gzip.path + ": ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find("recompress it as BGZF"), std::string::npos) << run.err;
  // The first newline is also the last byte, so the message is a single line.
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1);
  // A refused file must not be left with an index, whole or partial.
  EXPECT_FALSE(std::filesystem::exists(gzip.path + ".ggi"));
  gffgene::testing::RunOptions piped;
  piped.stdin_bytes = text;
  const auto pipe = run_program(INDEX, {"/dev/stdin"}, piped);
  EXPECT_EQ(pipe.status, 2);
  EXPECT_NE(pipe.err.find("not a regular file"), std::string::npos) << pipe.err;
  // No file at all and an unknown option end with the same status as a file that cannot be
  // indexed.
  EXPECT_EQ(run_program(INDEX, {}).status, 2);
  EXPECT_EQ(run_program(INDEX, {"-x"}).status, 2);
  const auto help = run_program(INDEX, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: gffgene-index", 0), 0u);
}

}  // namespace
