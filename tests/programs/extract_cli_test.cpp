// SPDX-License-Identifier: MIT
// gffgene-extract end to end, as a shell runs it: exact output, status and
// message for the real layouts, every option and every failure path.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "gzip_fixtures.h"
#include "run_program.h"
#include "test_io.h"

extern char** environ;

namespace {

using gffgene::testing::run_program;
using gffgene::testing::RunOptions;
using gffgene::testing::TempFile;

const std::string PROGRAM = GFFGENE_EXTRACT_PROGRAM;
const std::string DATA = std::string(GFFGENE_TEST_DATA) + "/extract/";
const std::string EXAMPLES = std::string(GFFGENE_EXAMPLES) + "/";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The lines of `path` that hold every one of `needles`, in order.
std::string lines_with(const std::string& path, const std::vector<std::string>& needles) {
  std::istringstream in(read_file(path));
  std::string out;
  for (std::string line; std::getline(in, line);) {
    bool all = true;
    for (const std::string& needle : needles) all = all && line.find(needle) != std::string::npos;
    if (all) out += line + "\n";
  }
  return out;
}

struct Case {
  const char* why;
  std::vector<std::string> args;
  int status;
  std::string out;
};

void run_cases(const std::vector<Case>& cases) {
  for (const Case& row : cases) {
    const auto run = run_program(PROGRAM, row.args);
    EXPECT_EQ(run.status, row.status) << row.why << ": " << run.err;
    EXPECT_EQ(run.out, row.out) << row.why;
    EXPECT_EQ(run.err, "") << row.why;
  }
}

TEST(ExtractCli, RealLayoutsGiveWholeValuesOnly) {
  const std::string ncbi = DATA + "ncbi_braf.gff3";
  const std::string gencode = DATA + "gencode.gtf";
  const std::string fly = DATA + "flybase_dm3.gtf";
  const std::string gviz = DATA + "ucsc_gviz.gff3";
  const std::string mips = DATA + "mips_umaydis.gff3";
  run_cases({
      {"NCBI: BRAF, not BRAFP1 nor BRAF35",
       {ncbi, "BRAF"},
       0,
       lines_with(ncbi, {"\tgene\t", "ID=gene17038;"})},
      {"NCBI: a synonym needs --synonyms", {ncbi, "BRAF35"}, 1, ""},
      {"NCBI: with --synonyms",
       {"--synonyms", ncbi, "BRAF35"},
       0,
       lines_with(ncbi, {"\tgene\t", "=HMG20B;"})},
      {"NCBI: any tag, a list element",
       {"-a", "Dbxref", ncbi, "GeneID:673"},
       0,
       lines_with(ncbi, {"\tgene\t", "GeneID:673,"})},
      {"NCBI: case folded",
       {"-i", ncbi, "braf"},
       0,
       lines_with(ncbi, {"\tgene\t", "ID=gene17038;"})},
      {"NCBI: the whole record", {"-c", ncbi, "BANCR"}, 0, lines_with(ncbi, {"BANCR"})},
      {"GENCODE GTF: gene_name",
       {gencode, "DDX11L1"},
       0,
       lines_with(gencode, {"\tgene\t", "\"DDX11L1\""})},
      {"GENCODE GTF: the gene with its transcripts and exons",
       {"-c", gencode, "WASH7P"},
       0,
       lines_with(gencode, {"\"WASH7P\""})},
      {"GENCODE GTF: a prefix is no name", {gencode, "DDX11L"}, 1, ""},
      {"FlyBase GTF: no gene lines, so no gene", {fly, "CG13384-RD"}, 1, ""},
      {"FlyBase GTF: every type",
       {"-t", "any", "--first", fly, "CG13384-RD"},
       0,
       lines_with(fly, {"\"CG13384-RD\""})
           .substr(0, lines_with(fly, {"\"CG13384-RD\""}).find('\n') + 1)},
      {"UCSC GFF3 with GTF's tags",
       {"-t", "exon", gviz, "SGIP1"},
       0,
       lines_with(gviz, {"\texon\t", "gene_name=SGIP1"})},
      {"MIPS: a comment line never matches", {"-t", "any", mips, "org."}, 1, ""},
      {"MIPS: an mRNA and its CDS",
       {"-t", "mRNA", "-c", mips, "mRNA:um06480"},
       0,
       lines_with(mips, {"mRNA:um06480"})},
  });
}

TEST(ExtractCli, OutputFormatsAndNames) {
  const std::string ensembl = EXAMPLES + "ensembl_style.gff3";
  const std::string tp53 = lines_with(ensembl, {"Name=TP53;"});
  const std::string wrap53 = lines_with(ensembl, {"\tgene\t", "Name=WRAP53;"});
  TempFile list("WRAP53\r\nNOPE\n\nTP53\n", "names");
  run_cases({
      {"names in file order, each line once",
       {ensembl, "WRAP53", "TP53", "TP53"},
       0,
       tp53 + wrap53},
      {"records in name order",
       {"-o", "record", ensembl, "WRAP53", "TP53"},
       0,
       "TP53\t" + tp53 + "WRAP53\t" + wrap53},
      {"BED6",
       {"-o", "bed", ensembl, "ENSG00000141510"},
       0,
       "17\t7661778\t7687538\tENSG00000141510\t0\t-\n"},
      {"names from LIST, as gffgene-batch reads them",
       {"-f", list.path, ensembl},
       1,
       tp53 + wrap53},
      {"'--' ends the options", {"--", ensembl, "-c"}, 1, ""},
      {"ncRNA_gene is a gene type",
       {ensembl, "WRAP53-AS1"},
       0,
       lines_with(ensembl, {"ncRNA_gene"})},
      {"an escaped value is compared decoded",
       {"-a", "description", ensembl, "tumor protein p53 [Source:HGNC Symbol;Acc:HGNC:11998]"},
       0,
       tp53},
  });
  const auto help = run_program(PROGRAM, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: gffgene-extract [OPTIONS] FILE [NAME...]\n", 0), 0u);
  EXPECT_EQ(help.err, "");
  const auto version = run_program(PROGRAM, {"-V"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("gffgene-extract (gffgene) ", 0), 0u);
}

struct Failure {
  const char* why;
  std::vector<std::string> args;
  std::string message;  // standard error, whole
};

TEST(ExtractCli, EveryFailureIsStatusTwoWithOneMessage) {
  const std::string example = EXAMPLES + "ensembl_style.gff3";
  const std::string text = read_file(example);
  const std::string gzip = gffgene::testing::gzip_member(text);
  const TempFile truncated(gzip.substr(0, gzip.size() - 9), "cut.gz");
  const TempFile garbage(gzip + "garbage", "garbage.gz");
  const std::string try_help = "Try 'gffgene-extract --help' for more information.\n";
  const std::vector<Failure> failures = {
      {"no FILE", {}, "gffgene-extract: no FILE given\n" + try_help},
      {"no NAME",
       {example},
       "gffgene-extract: no NAME given (on the command line or in LIST)\n" + try_help},
      {"an unknown option",
       {"-x", example, "TP53"},
       "gffgene-extract: invalid option -- 'x'\n" + try_help},
      {"an unknown long option",
       {"--colour", example, "TP53"},
       "gffgene-extract: unrecognized option '--colour'\n" + try_help},
      {"an option without its argument",
       {"-a"},
       "gffgene-extract: option requires an argument -- 'a'\n" + try_help},
      {"a long option without its argument",
       {"--type"},
       "gffgene-extract: option '--type' requires an argument\n" + try_help},
      {"an unknown format",
       {"-o", "json", example, "TP53"},
       "gffgene-extract: unknown output format 'json' (gff, record or bed)\n" + try_help},
      {"an empty name",
       {example, ""},
       "gffgene-extract: an empty NAME matches nothing\n" + try_help},
      {"FILE cannot be opened",
       {"/nonexistent/a.gff3", "TP53"},
       "gffgene-extract: /nonexistent/a.gff3: No such file or directory\n"},
      {"LIST cannot be opened",
       {"-f", "/nonexistent/names", example},
       "gffgene-extract: /nonexistent/names: No such file or directory\n"},
      {"FILE is a directory",
       {"/", "TP53"},
       "gffgene-extract: /: read error at byte 0: Is a directory\n"},
      {"a gzip file cut short",
       {truncated.path, "TP53"},
       "gffgene-extract: " + truncated.path +
           ": damaged or truncated gzip/BGZF data (from compressed byte 0)\n"},
      {"trailing garbage",
       {garbage.path, "NOPE"},
       "gffgene-extract: " + garbage.path +
           ": damaged or truncated gzip/BGZF data (from compressed byte " +
           std::to_string(gzip.size()) + ")\n"},
  };
  for (const Failure& row : failures) {
    const auto run = run_program(PROGRAM, row.args);
    EXPECT_EQ(run.status, 2) << row.why;
    EXPECT_EQ(run.err, row.message) << row.why;
  }
  // The lines found before the damage stand; the status says the rest is
  // unknown.
  const auto cut = run_program(PROGRAM, {truncated.path, "TP53"});
  EXPECT_EQ(cut.out, lines_with(example, {"\tgene\t", "Name=TP53;"}));
  RunOptions full;
  full.stdout_path = "/dev/full";
  const auto unwritten = run_program(PROGRAM, {example, "TP53"}, full);
  EXPECT_EQ(unwritten.status, 2);
  EXPECT_EQ(unwritten.err, "gffgene-extract: standard output: No space left on device\n");
}

TEST(ExtractCli, AReadErrorIsStatusTwoNeverNotFound) {
  if (gffgene::testing::under_wrapper()) GTEST_SKIP() << "the checker preloads its own";
  std::string input;
  for (int i = 0; i < 20000; ++i)
    input += "c\ts\tgene\t1\t9\t.\t+\t.\tID=g" + std::to_string(i) + ";Name=X\n";
  const std::string late = "c\ts\tgene\t1\t9\t.\t+\t.\tID=late;Name=LATE\n";
  input += late;
  const TempFile compressed(gffgene::testing::gzip_member(input), "read.gz");
  const std::size_t compressed_size = std::filesystem::file_size(compressed.path);
  for (const auto& [path, limit] : {std::pair{std::string("/dev/stdin"), input.size() / 2},
                                    std::pair{compressed.path, compressed_size / 2}}) {
    RunOptions failing = gffgene::testing::failing_reads_after(GFFGENE_READ_FAULT_SHIM, limit);
    failing.stdin_bytes = input;
    const auto run = run_program(PROGRAM, {path, "LATE"}, failing);
    EXPECT_EQ(run.status, 2) << path;
    EXPECT_EQ(run.out, "") << path;
    EXPECT_NE(run.err.find("gffgene-extract: " + path + ": read error at byte "), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(": Input/output error\n"), std::string::npos) << run.err;
  }
  // A pipe whose children come before their parent cannot be read again.
  const std::string child = "c\ts\texon\t1\t9\t.\t+\t.\tParent=g1\n";
  const std::string parent = "c\ts\tgene\t1\t9\t.\t+\t.\tID=g1;Name=A\n";
  RunOptions piped;
  piped.stdin_bytes = child + parent;
  const auto stream = run_program(PROGRAM, {"-c", "/dev/stdin", "A"}, piped);
  EXPECT_EQ(stream.status, 2);
  EXPECT_EQ(stream.err,
            "gffgene-extract: /dev/stdin: a line names a parent that comes after it; --children "
            "reads such input exactly only from a regular file, which it can read again\n");
  const TempFile regular(child + parent, "children-first");
  const auto file = run_program(PROGRAM, {"-c", regular.path, "A"});
  EXPECT_EQ(file.status, 0);
  EXPECT_EQ(file.out, child + parent);
}

// A disk range that fails, served by the test filesystem where FUSE can be
// had: a read error on a regular file is status 2 with its message, and
// the lines before it stand.
TEST(ExtractCli, ARegularFileWithABadRangeIsStatusTwo) {
  if (gffgene::testing::under_wrapper()) GTEST_SKIP() << "the checker cannot serve FUSE";
  if (std::string(GFFGENE_FAILING_FS).empty() || access("/dev/fuse", R_OK | W_OK) != 0) {
    GTEST_SKIP() << "FUSE is not available here";
  }
  const std::string early = "c\ts\tgene\t1\t9\t.\t+\t.\tID=e;Name=EARLY\n";
  std::string bytes = early;
  while (bytes.size() < (std::size_t{6} << 20)) bytes += "c\ts\tgene\t1\t9\t.\t+\t.\tID=x;Name=X\n";
  bytes += "c\ts\tgene\t1\t9\t.\t+\t.\tID=l;Name=LATE\n";
  const TempFile source(bytes, "source");
  const std::string mountpoint = gffgene::testing::unique_temp_path("mount");
  std::filesystem::create_directory(mountpoint);
  const std::string begin = std::to_string(4 << 20), end = std::to_string((4 << 20) + 4096);
  const char* argv[] = {GFFGENE_FAILING_FS, mountpoint.c_str(), source.path.c_str(),
                        begin.c_str(),      end.c_str(),        nullptr};
  pid_t server = -1;
  ASSERT_EQ(
      posix_spawn(&server, GFFGENE_FAILING_FS, nullptr, nullptr, const_cast<char**>(argv), environ),
      0);
  bool mounted = false;
  for (int attempt = 0; attempt < 500 && !mounted; ++attempt) {
    struct stat status {};
    mounted = stat((mountpoint + "/data").c_str(), &status) == 0 &&
              static_cast<std::size_t>(status.st_size) == bytes.size();
    if (!mounted) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (mounted) {
    const auto run = run_program(PROGRAM, {mountpoint + "/data", "EARLY", "LATE"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, early);
    EXPECT_NE(run.err.find("/data: read error at byte "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(": Input/output error\n"), std::string::npos) << run.err;
    umount2(mountpoint.c_str(), MNT_DETACH);
  }
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  std::filesystem::remove(mountpoint);
  if (!mounted) GTEST_SKIP() << "the filesystem did not mount";
}

}  // namespace
