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
#include <string>
#include <thread>

#include "extract_cli_support.h"
#include "gzip_fixtures.h"
#include "run_program.h"
#include "test_io.h"

// Runs the gffgene-extract program as a child process and compares its exit status, standard
// output and standard error with expected text. Plain argument-and-output cases go as rows through
// run_cases, which checks all three; tests that need a faulty stream, a pipe or a loose match call
// run_program themselves. Expected output is either written out or filtered from the input with
// lines_with, so it follows the sample files' own order. Across the tables, status 0 means that
// the names were found, 1 that a name was not, and 2 that the run failed. Temporary inputs are
// locals of their test and have to outlive the runs that read them. environ is declared here for
// posix_spawn, which hands the environment on to the FUSE server.
extern char** environ;

namespace {

using gffgene::testing::run_program;
using gffgene::testing::RunOptions;
using gffgene::testing::TempFile;

using namespace gffgene::testing::extract_cli;

// The expected lines are picked by substring, which is looser than the whole-value match under
// test. A needle therefore has to be narrower than the name: "BRAF" alone would also pick lines
// that mention BRAF35, so the gene's ID stands in for it.
TEST(ExtractCli, RealLayoutsGiveWholeValuesOnly) {
  const std::string ncbi = DATA + "ncbi_braf.gff3";
  const std::string gencode = DATA + "gencode.gtf";
  const std::string fly = DATA + "flybase_dm3.gtf";
  const std::string gviz = DATA + "ucsc_gviz.gff3";
  const std::string mips = DATA + "mips_umaydis.gff3";
  // A status 1 row pairs empty output with the complete note, hint included. The --first row takes
  // its expectation up to and including the first newline of the filtered lines; were the filter
  // to find nothing, npos + 1 wraps to 0 and the expectation is an empty string, not an exception.
  run_cases({
      {"NCBI: BRAF, not BRAFP1 nor BRAF35",
       {ncbi, "BRAF"},
       0,
       lines_with(ncbi, {"\tgene\t", "ID=gene17038;"})},
      {"NCBI: a synonym needs --synonyms",
       {ncbi, "BRAF35"},
       1,
       "",
       not_found(ncbi, "1 of 1 name",
                 "BRAF35; BRAF35 is only an Alias or gene_synonym (--synonyms finds it)")},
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
      {"GENCODE GTF: a prefix is no name",
       {gencode, "DDX11L"},
       1,
       "",
       not_found(gencode, "1 of 1 name", "DDX11L")},
      {"FlyBase GTF: no gene lines, so no gene",
       {fly, "CG13384-RD"},
       1,
       "",
       not_found(fly, "1 of 1 name",
                 "CG13384-RD; CG13384-RD is only on lines of type exon, start_codon, CDS, "
                 "stop_codon (-t exon or -t any finds it)")},
      {"FlyBase GTF: every type",
       {"-t", "any", "--first", fly, "CG13384-RD"},
       0,
       lines_with(fly, {"\"CG13384-RD\""})
           .substr(0, lines_with(fly, {"\"CG13384-RD\""}).find('\n') + 1)},
      {"UCSC GFF3 with GTF's tags",
       {"-t", "exon", gviz, "SGIP1"},
       0,
       lines_with(gviz, {"\texon\t", "gene_name=SGIP1"})},
      {"MIPS: a comment line never matches",
       {"-t", "any", mips, "org."},
       1,
       "",
       not_found(mips, "1 of 1 name", "org.")},
      {"MIPS: an mRNA and its CDS",
       {"-t", "mRNA", "-c", mips, "mRNA:um06480"},
       0,
       lines_with(mips, {"mRNA:um06480"})},
  });
}

// Asking for WRAP53 before TP53 must not change the output: TP53's line comes first in both the
// plain and the record format, and a name given twice adds no second line.
TEST(ExtractCli, OutputFormatsAndNames) {
  const std::string ensembl = EXAMPLES + "ensembl_style.gff3";
  const std::string tp53 = lines_with(ensembl, {"Name=TP53;"});
  // The semicolon closes the value, which keeps WRAP53-AS1 out of the filter.
  const std::string wrap53 = lines_with(ensembl, {"\tgene\t", "Name=WRAP53;"});
  // The list mixes a CRLF ending, a blank line and plain endings. The expected count "1 of 3
  // names" holds only if the carriage return is dropped from WRAP53 and the blank line is not
  // taken for a name.
  TempFile list("WRAP53\r\nNOPE\n\nTP53\n", "names");
  // BED starts count from 0 and ends are exclusive, so the start is one less than in the GFF3 line
  // and the end is unchanged: 7661779 to 7687538 is printed as 7661778 and 7687538. Column 4
  // repeats the name that was asked for, here the gene's ID and not TP53.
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
       tp53 + wrap53,
       not_found(ensembl, "1 of 3 names", "NOPE")},
      {"'--' ends the options, so that a name may start with '-'",
       {ensembl, "--", "-c"},
       1,
       "",
       not_found(ensembl, "1 of 1 name", "-c")},
      {"'--' before FILE", {"--", ensembl, "TP53"}, 0, tp53},
      {"ncRNA_gene is a gene type",
       {ensembl, "WRAP53-AS1"},
       0,
       lines_with(ensembl, {"ncRNA_gene"})},
      {"an escaped value is compared decoded",
       {"-a", "description", ensembl, "tumor protein p53 [Source:HGNC Symbol;Acc:HGNC:11998]"},
       0,
       tp53},
  });
  // rfind with position 0 can match at the very start or not at all, so these are prefix checks.
  // The rest of the help text and the version number may change without touching this test.
  const auto help = run_program(PROGRAM, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: gffgene-extract [OPTIONS] FILE [NAME...]\n", 0), 0u);
  EXPECT_EQ(help.err, "");
  const auto version = run_program(PROGRAM, {"-V"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("gffgene-extract (gffgene) ", 0), 0u);
}

// BED holds a place: lines whose positions are no numbers, past 64 bits,
// a start of 0 or a start after the end are left out, and counted.
TEST(ExtractCli, BedLeavesOutLinesWithoutAPlace) {
  // Positions are passed as strings so that a line can carry letters, an empty field or a number
  // too large for an integer type. The shared Name=A lets one query match all the lines, while the
  // ID singles one out.
  const auto gene = [](const std::string& start, const std::string& end, const std::string& id) {
    return "c\ts\tgene\t" + start + "\t" + end + "\t.\t+\t.\tID=" + id + ";Name=A\n";
  };
  // Three of the nine lines have a usable place: ok, onebase and max. The two largest ends lie on
  // either side of the limit: 18446744073709551615 is the highest 64-bit value and is kept, one
  // more is left out.
  const TempFile input(gene("1", "9", "ok") + gene("5", "abc", "letters") +
                           gene("5", "18446744073709551616", "past64") +
                           gene("9", "5", "backwards") + gene("0", "5", "zero") +
                           gene("x", "5", "nostart") + gene("5", "", "noend") +
                           gene("7", "7", "onebase") + gene("3", "18446744073709551615", "max"),
                       "places.gff3");
  // A start equal to the end is one base, so 7 to 7 becomes 6 to 7. Lines left out still count as
  // matches: the status stays 0 and the loss is told on standard error, with "line" or "lines" to
  // suit the number.
  run_cases({
      {"the lines with a place, and how many were left out",
       {"-o", "bed", input.path, "A"},
       0,
       "c\t0\t9\tA\t0\t+\nc\t6\t7\tA\t0\t+\nc\t2\t18446744073709551615\tA\t0\t+\n",
       "gffgene-extract: " + input.path +
           ": 6 matching lines without valid positions (decimal, start from 1 and not after the "
           "end) left out of the BED output\n"},
      {"one left out",
       {"-o", "bed", input.path, "backwards", "ok"},
       0,
       "c\t0\t9\tok\t0\t+\n",
       "gffgene-extract: " + input.path +
           ": 1 matching line without valid positions (decimal, start from 1 and not after the "
           "end) left out of the BED output\n"},
  });
}

// Under -c, column 4 holds the record's name on every line of it; with
// --line-ids it adds each line's own ID, so that the gene, its transcripts
// and their exons can be told apart.
TEST(ExtractCli, BedLineIdsTellTheLinesOfARecordApart) {
  // The four lines cover the forms an ID can take: plain, escaped and placed after Parent, absent,
  // and a list with a second ID attribute behind it. T1%3Ba decodes to T1;a, which tells a decoded
  // name from an ID copied as written.
  const TempFile gff3(
      "c\ts\tgene\t1\t100\t.\t+\t.\tID=G1;Name=ALPHA\n"
      "c\ts\tmRNA\t1\t100\t.\t+\t.\tParent=G1;ID=T1%3Ba\n"
      "c\ts\texon\t1\t50\t.\t+\t.\tParent=T1%3Ba\n"
      "c\ts\tCDS\t10\t50\t.\t+\t0\tID=C1,C2;Parent=T1%3Ba;ID=later\n",
      "ids.gff3");
  // Only the gene line carries gene_name, so under -c the other three can join BETA's record only
  // through gene_id. The CDS has its attributes in reverse order, to show that the choice among
  // the IDs does not depend on which comes first.
  const TempFile gtf(
      "c\ts\tgene\t1\t100\t.\t-\t.\tgene_id \"G1\"; gene_name \"BETA\";\n"
      "c\ts\ttranscript\t1\t100\t.\t-\t.\tgene_id \"G1\"; transcript_id \"T1\";\n"
      "c\ts\texon\t1\t50\t.\t-\t.\tgene_id \"G1\"; transcript_id \"T1\"; exon_id \"E1\";\n"
      "c\ts\tCDS\t1\t50\t.\t-\t.\texon_id \"E1\"; transcript_id \"T1\"; gene_id \"G1\";\n",
      "ids.gtf");
  // With -t gene,mRNA the mRNA starts a record of its own and also belongs to the gene's. The gene
  // line is then printed once and the mRNA, exon and CDS twice, seven lines in all. NAME is the
  // decoded form that was asked for and ID the raw text, hence "T1;a:T1%3Ba". The CDS takes its
  // first ID whole, C1,C2, and passes over ID=later.
  run_cases({
      {"GFF3: the record's name on every line",
       {"-c", "-o", "bed", gff3.path, "ALPHA"},
       0,
       "c\t0\t100\tALPHA\t0\t+\nc\t0\t100\tALPHA\t0\t+\nc\t0\t50\tALPHA\t0\t+\n"
       "c\t9\t50\tALPHA\t0\t+\n"},
      {"GFF3: NAME:ID, the ID as written and whole; NAME alone without one",
       {"-c", "-o", "bed", "--line-ids", gff3.path, "ALPHA"},
       0,
       "c\t0\t100\tALPHA:G1\t0\t+\nc\t0\t100\tALPHA:T1%3Ba\t0\t+\nc\t0\t50\tALPHA\t0\t+\n"
       "c\t9\t50\tALPHA:C1,C2\t0\t+\n"},
      {"GTF: exon_id, else transcript_id, else gene_id, in any order",
       {"-c", "-o", "bed", "--line-ids", gtf.path, "BETA"},
       0,
       "c\t0\t100\tBETA:G1\t0\t-\nc\t0\t100\tBETA:T1\t0\t-\nc\t0\t50\tBETA:E1\t0\t-\n"
       "c\t0\t50\tBETA:E1\t0\t-\n"},
      {"a line in two records: each record's name",
       {"-c", "-t", "gene,mRNA", "-o", "bed", "--line-ids", gff3.path, "T1;a", "ALPHA"},
       0,
       "c\t0\t100\tALPHA:G1\t0\t+\nc\t0\t100\tT1;a:T1%3Ba\t0\t+\nc\t0\t100\tALPHA:T1%3Ba\t0\t+\n"
       "c\t0\t50\tT1;a\t0\t+\nc\t0\t50\tALPHA\t0\t+\nc\t9\t50\tT1;a:C1,C2\t0\t+\n"
       "c\t9\t50\tALPHA:C1,C2\t0\t+\n"},
      {"without -c",
       {"-o", "bed", "--line-ids", gff3.path, "ALPHA"},
       0,
       "c\t0\t100\tALPHA:G1\t0\t+\n"},
  });
}

// A line larger than the output's block goes out at once, not through a
// copy: after what is pending, before what follows.
TEST(ExtractCli, ALineLargerThanTheOutputBlockKeepsItsPlace) {
  const std::string small = "c\ts\tgene\t1\t9\t.\t+\t.\tID=a;Name=A\n";
  // The Note alone is 614400 bytes. It has to stay larger than the output's block; if that block
  // grows past it, this test still passes but no longer reaches the direct write.
  const std::string large =
      "c\ts\tmRNA\t1\t9\t.\t+\t.\tParent=a;Note=" + std::string(600 * 1024, 'x') + "\n";
  const std::string last = "c\ts\texon\t1\t9\t.\t+\t.\tParent=a\n";
  const TempFile input(small + large + last, "large.gff3");
  // The small lines on both sides expose a wrong order: a direct write that did not flush first
  // would put the large line ahead of the gene. In the record format the "A" and tab before the
  // large line must also come out before it.
  run_cases({
      {"as read", {"-c", input.path, "A"}, 0, small + large + last},
      {"records",
       {"-c", "-o", "record", input.path, "A"},
       0,
       "A\t" + small + "A\t" + large + "A\t" + last},
  });
}

// There is no status field because the loop expects 2 for every row. Standard output is not part
// of the table; the truncated file, which does give a line before it fails, is checked for that
// after the loop.
struct Failure {
  const char* why;
  std::vector<std::string> args;
  std::string message;  // standard error, whole
};

// Usage errors end with the pointer to --help, while errors from opening or reading a file do not.
// The rows compare standard error whole, so a second message or a missing pointer fails.
TEST(ExtractCli, EveryFailureIsStatusTwoWithOneMessage) {
  const std::string example = EXAMPLES + "ensembl_style.gff3";
  const std::string text = read_file(example);
  const std::string gzip = gffgene::testing::gzip_member(text);
  // A gzip member ends with eight bytes of checksum and length. Cutting nine also takes the last
  // byte of the compressed data, so the stream itself is incomplete and not just its trailer.
  const TempFile truncated(gzip.substr(0, gzip.size() - 9), "cut.gz");
  // The member before the garbage is intact, so the error must point at the first byte after it,
  // gzip.size(). The cut file's error names byte 0, where its one damaged member begins.
  const TempFile garbage(gzip + "garbage", "garbage.gz");
  const std::string try_help = "Try 'gffgene-extract --help' for more information.\n";
  // The trailing garbage row asks for NOPE on purpose. Nothing in the file matches, yet the answer
  // must be 2 and not 1, because "not found" can be said only of input that was read to its end.
  const std::vector<Failure> failures = {
      {"no FILE", {}, "gffgene-extract: no FILE given\n" + try_help},
      {"no NAME", {example}, "gffgene-extract: no name given\n" + try_help},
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
       "gffgene-extract: an empty name matches nothing\n" + try_help},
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
  // The run that failed with status 2 has still printed TP53's gene line, decoded from the part
  // before the cut.
  EXPECT_EQ(cut.out, lines_with(example, {"\tgene\t", "Name=TP53;"}));
  RunOptions full;
  // On Linux, opening /dev/full succeeds and writes to it fail with "No space left on device", so
  // the run gets as far as its output before it fails.
  full.stdout_path = "/dev/full";
  const auto unwritten = run_program(PROGRAM, {example, "TP53"}, full);
  EXPECT_EQ(unwritten.status, 2);
  EXPECT_EQ(unwritten.err, "gffgene-extract: standard output: No space left on device\n");
}

// If a failed read were taken for the end of the input, a name further on would be reported as not
// found with status 1. Status 2 keeps "absent" apart from "unknown".
TEST(ExtractCli, AReadErrorIsStatusTwoNeverNotFound) {
  // The failing reads come from a shim, which does not go together with a checker that preloads a
  // library of its own; the test is skipped there.
  if (gffgene::testing::under_wrapper()) GTEST_SKIP() << "the checker preloads its own";
  std::string input;
  for (int i = 0; i < 20000; ++i)
    input += "c\ts\tgene\t1\t9\t.\t+\t.\tID=g" + std::to_string(i) + ";Name=X\n";
  // LATE stands on the last line and reads fail from about halfway, so the program cannot have
  // seen it when the error comes. The 20000 lines before it are named X and must not be printed.
  const std::string late = "c\ts\tgene\t1\t9\t.\t+\t.\tID=late;Name=LATE\n";
  input += late;
  const TempFile compressed(gffgene::testing::gzip_member(input), "read.gz");
  const std::size_t compressed_size = std::filesystem::file_size(compressed.path);
  // The limit counts bytes as the program reads them from the file, so the gzip case takes half of
  // the compressed size. Half of input.size() could lie beyond the end of the compressed file, and
  // then no read would fail.
  for (const auto& [path, limit] : {std::pair{std::string("/dev/stdin"), input.size() / 2},
                                    std::pair{compressed.path, compressed_size / 2}}) {
    RunOptions failing = gffgene::testing::failing_reads_after(GFFGENE_READ_FAULT_SHIM, limit);
    failing.stdin_bytes = input;
    const auto run = run_program(PROGRAM, {path, "LATE"}, failing);
    EXPECT_EQ(run.status, 2) << path;
    EXPECT_EQ(run.out, "") << path;
    // The message is checked on either side of the byte number, which depends on how the program
    // splits its reads.
    EXPECT_NE(run.err.find("gffgene-extract: " + path + ": read error at byte "), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(": Input/output error\n"), std::string::npos) << run.err;
  }
  // A pipe whose children come before their parent cannot be read again.
  const std::string child = "c\ts\texon\t1\t9\t.\t+\t.\tParent=g1\n";
  // The exon names its parent before that gene has appeared. Whether the exon belongs to A is
  // known only after the gene line, so an exact answer needs a second look at the first line.
  const std::string parent = "c\ts\tgene\t1\t9\t.\t+\t.\tID=g1;Name=A\n";
  RunOptions piped;
  piped.stdin_bytes = child + parent;
  const auto stream = run_program(PROGRAM, {"-c", "/dev/stdin", "A"}, piped);
  EXPECT_EQ(stream.status, 2);
  EXPECT_EQ(stream.err,
            "gffgene-extract: /dev/stdin: a line names a parent that comes after it; --children "
            "reads such input exactly only from a regular file, which it can read again\n");
  // The same bytes in a regular file can be read twice. The record comes out complete and in file
  // order, with the child still ahead of its parent.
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
  // The test needs both the server program and read and write access to the FUSE device; without
  // either it is skipped, not failed.
  if (std::string(GFFGENE_FAILING_FS).empty() || access("/dev/fuse", R_OK | W_OK) != 0) {
    GTEST_SKIP() << "FUSE is not available here";
  }
  const std::string early = "c\ts\tgene\t1\t9\t.\t+\t.\tID=e;Name=EARLY\n";
  // EARLY is the first line, LATE the last, and filler brings the data to at least 6 MiB. The bad
  // range starts at 4 MiB, well after the one and well before the other.
  std::string bytes = early;
  while (bytes.size() < (std::size_t{6} << 20)) bytes += "c\ts\tgene\t1\t9\t.\t+\t.\tID=x;Name=X\n";
  bytes += "c\ts\tgene\t1\t9\t.\t+\t.\tID=l;Name=LATE\n";
  const TempFile source(bytes, "source");
  const std::string mountpoint = gffgene::testing::unique_temp_path("mount");
  std::filesystem::create_directory(mountpoint);
  // The range is one block of 4096 bytes, from 4194304 to 4198400. Both strings are named
  // variables because argv keeps pointers into them, which would dangle if they were temporaries.
  const std::string begin = std::to_string(4 << 20), end = std::to_string((4 << 20) + 4096);
  const char* argv[] = {GFFGENE_FAILING_FS, mountpoint.c_str(), source.path.c_str(),
                        begin.c_str(),      end.c_str(),        nullptr};
  pid_t server = -1;
  // posix_spawn returns an error number, not -1, and takes the program as a path without searching
  // PATH. The cast is needed because its argv parameter is not const, as with exec.
  ASSERT_EQ(
      posix_spawn(&server, GFFGENE_FAILING_FS, nullptr, nullptr, const_cast<char**>(argv), environ),
      0);
  // However long a loaded machine takes to mount it, until the server ends
  // (it could not) or two minutes pass.
  bool mounted = false, server_ended = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!mounted && !server_ended && std::chrono::steady_clock::now() < deadline) {
    struct stat status {};
    // Before the mount, the path leads into an empty directory and stat fails. The size must match
    // as well, so the run starts only once the server offers the complete file.
    mounted = stat((mountpoint + "/data").c_str(), &status) == 0 &&
              static_cast<std::size_t>(status.st_size) == bytes.size();
    if (mounted) break;
    // With WNOHANG, waitpid returns 0 while the server runs and its pid once it has ended. That
    // second answer also reaps the process, so server_ended must keep the clean-up from signalling
    // or waiting for that pid again.
    server_ended = waitpid(server, nullptr, WNOHANG) == server;
    if (!server_ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (mounted) {
    // Both names are asked for in one run: EARLY proves that matches before the bad range are
    // kept, LATE forces the scan to go on into it. These checks are EXPECT and not ASSERT, so a
    // failure still reaches the unmount below.
    const auto run = run_program(PROGRAM, {mountpoint + "/data", "EARLY", "LATE"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, early);
    EXPECT_NE(run.err.find("/data: read error at byte "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(": Input/output error\n"), std::string::npos) << run.err;
    // The detaching unmount takes the directory out of use at once, even if something still holds
    // the mount. It comes before the server is stopped and before the directory is removed, since
    // a mount point cannot be removed.
    umount2(mountpoint.c_str(), MNT_DETACH);
  }
  if (!server_ended) {
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
  }
  std::filesystem::remove(mountpoint);
  // GTEST_SKIP returns from the test, so it has to come after the server is stopped and the
  // directory removed.
  if (!mounted) GTEST_SKIP() << "the filesystem did not mount";
}

}  // namespace

namespace {

// Input of a format the extractor does not read is an error that names the
// format and a command that reads it, from a file and from a pipe; gffgene
// keeps its contract (255, silent). A GFF3 file whose first line merely
// starts with '>' is read.
TEST(ExtractCli, InputOfAnotherFormatIsStatusTwoNamingTheFormat) {
  // This line follows the signature in the three compressed samples. A program that ignored the
  // signature would have a TP53 gene to match and could not pass by finding nothing.
  const std::string line = "chr1\tS\tgene\t1\t9\t.\t+\t.\tID=g;Name=TP53\n";
  struct Format {
    const char* name;
    std::string bytes;
    std::string message;  // after "gffgene-extract: PATH: "
  };
  // The xz signature is given with its length, 8, because it holds zero bytes at which a plain C
  // string would end. It is split after \xFD because the next character, 7, is a hex digit and
  // would be read as part of the escape.
  const Format formats[] = {
      {"xz",
       std::string("\xFD"
                   "7zXZ\0\0\4",
                   8) +
           line,
       "xz input, which this program does not read; read it with xz -dc"},
      {"bzip2", "BZh91AY&SY" + line,
       "bzip2 input, which this program does not read; read it with bzip2 -dc"},
      {"zstd", "\x28\xB5\x2F\xFD\x04\x00" + line,
       "zstd input, which this program does not read; read it with zstd -dc"},
      {"FASTA", ">chr1\tthe first chromosome\nACGTNNacgt\nACGT\n",
       "FASTA input, which this program does not read; read it with a sequence tool "
       "(samtools faidx, seqkit)"},
  };
  for (const Format& format : formats) {
    const TempFile file(format.bytes, format.name);
    const auto from_file = run_program(PROGRAM, {file.path, "TP53"});
    EXPECT_EQ(from_file.status, 2) << format.name;
    EXPECT_EQ(from_file.out, "") << format.name;
    EXPECT_EQ(from_file.err, "gffgene-extract: " + file.path + ": " + format.message + "\n")
        << format.name;
    RunOptions piped;
    piped.stdin_bytes = format.bytes;
    // From a pipe the check is for the message alone, without the name that stands before it. The
    // format has to be recognised from the first bytes, without going back in the input.
    const auto from_pipe = run_program(PROGRAM, {"-", "TP53"}, piped);
    EXPECT_EQ(from_pipe.status, 2) << format.name;
    EXPECT_NE(from_pipe.err.find(format.message), std::string::npos) << format.name;
    // gffgene takes the name first and the file second, the reverse of the extractor. Joining its
    // two outputs checks with one comparison that both are empty.
    const auto lookup = run_program(GFFGENE_PROGRAM, {"TP53", file.path});
    EXPECT_EQ(lookup.status, 255) << format.name;
    EXPECT_EQ(lookup.out + lookup.err, "") << format.name;
  }
  // Not FASTA: no line of sequence after the header.
  for (const std::string& bytes : {">odd\tcomment\n" + line, ">odd comment\n\n" + line}) {
    const TempFile file(bytes, "not-fasta");
    // Here a GFF3 line, or an empty line and then a GFF3 line, follows the '>' line. The '>' line
    // is passed over and the gene after it is printed, so a leading '>' alone does not make a file
    // FASTA.
    const auto run = run_program(PROGRAM, {file.path, "TP53"});
    EXPECT_EQ(run.status, 0) << bytes;
    EXPECT_EQ(run.out, line) << bytes;
  }
}

}  // namespace

namespace {

// The scan passes by a '%' whose escape spells no byte of a name, and stops
// at every one that may: a name spelled through escapes in upper or lower
// case hex, folded or not, among lines full of escapes that spell nothing
// wanted.
TEST(ExtractCli, ANameSpelledThroughEscapesIsFoundAmongEscapesThatSpellNoName) {
  const auto gene = [](const std::string& attributes) {
    return "c1\tS\tgene\t1\t9\t.\t+\t.\t" + attributes + "\n";
  };
  std::string noise;
  // The escapes here spell a comma, a semicolon and a space inside a Note. The scan must get past
  // them on each of the 200 lines without taking a value for a name.
  for (int i = 0; i < 200; ++i) noise += gene("ID=n" + std::to_string(i) + ";Note=a%2Cb%3Bc%20d");
  // %50, %35 and %33 are P, 5 and 3, so the value reads TP53 although that text is nowhere in the
  // file. The next two spell "x,y" with a lower case hex digit and "xJK" with one of each case.
  const std::string upper = gene("ID=u;Name=T%50%35%33");
  const std::string lower = gene("ID=l;Name=x%2cy");
  const std::string mixed = gene("ID=m;Name=x%4a%4B");
  // Noise stands before, between and after the three genes, so each is reached only after a long
  // run of escapes that lead nowhere, and none is helped by being at the start or the end.
  const TempFile file(noise + upper + noise + lower + noise + mixed + noise, "escapes.gff3");
  struct Row {
    std::vector<std::string> args;
    std::string out;
  };
  // The -i rows show that folding applies to the decoded value: tp53 matches T%50%35%33 and XJK
  // matches x%4a%4B. The name is the last argument in each row, which is why the messages below
  // print args.back().
  const Row rows[] = {
      {{file.path, "TP53"}, upper},      {{file.path, "x,y"}, lower},
      {{file.path, "xJK"}, mixed},       {{"-i", file.path, "tp53"}, upper},
      {{"-i", file.path, "XJK"}, mixed},
  };
  for (const Row& row : rows) {
    const auto run = run_program(PROGRAM, row.args);
    EXPECT_EQ(run.status, 0) << row.args.back();
    EXPECT_EQ(run.out, row.out) << row.args.back();
  }
}

}  // namespace
