// SPDX-License-Identifier: MIT
// gffgene-extract as an ordinary command: options anywhere before "--",
// "-" for standard input, the other programs' argument order told apart,
// getopt's messages, standard output that cannot be written, and what
// status 1 says on standard error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extract_cli_support.h"
#include "run_program.h"
#include "test_io.h"

namespace {

using gffgene::testing::run_program;
using gffgene::testing::RunOptions;
using gffgene::testing::TempFile;

using namespace gffgene::testing::extract_cli;

// Each test starts gffgene-extract as a child process and compares its exit status, standard
// output and standard error with exact text. Most go through run_cases, while the help and hint
// tests call run_program themselves to search for a fragment. Expected records are cut out of the
// sample file by lines_with rather than typed in, so they keep the file's own bytes and line
// order. Statuses 0, 1 and 2 stand for all names found, some name not found, and a usage, input or
// output error.
const std::string ENSEMBL = EXAMPLES + "ensembl_style.gff3";
const std::string TRY_HELP = "Try 'gffgene-extract --help' for more information.\n";
// Holds neither the program's prefix nor a newline, because it is joined after "; " in two kinds
// of message: one spelled out in full, and one built by not_found, which adds the newline itself.
const std::string FILE_COMES_FIRST =
    "FILE comes first, then the names: gffgene-extract [OPTIONS] FILE NAME...";

// The tabs around "gene" tie the match to a whole column, and the semicolon after the name keeps
// out longer names that merely start with TP53.
std::string tp53() { return lines_with(ENSEMBL, {"\tgene\t", "Name=TP53;"}); }

// WRAP53-AS1's gene, its transcript and the transcript's exon.
std::string wrap53_as1_record() {
  // Two searches are needed because the exon's line names its transcript as parent, not the gene.
  // The pieces are joined in the order the program is expected to print them, gene and transcript
  // first, then the exon.
  return lines_with(ENSEMBL, {"ENSG00000233327"}) +
         lines_with(ENSEMBL, {"\texon\t", "Parent=transcript:ENST00000413465;"});
}

TEST(ExtractConventions, OptionsGoAnywhereBeforeTheDoubleDash) {
  const std::string record = wrap53_as1_record();
  // lines_with returns an empty or shorter string without complaint when the sample lacks a line,
  // so the count stops the test before the cases compare against an incomplete record.
  ASSERT_EQ(std::count(record.begin(), record.end(), '\n'), 3);
  // The gene's name is spelled like the --children short option. The file has this one line, so
  // finding the name must print the whole file, while taking "-c" as an option would leave no name
  // to find.
  const TempFile dashed("c\ts\tgene\t1\t9\t.\t+\t.\tID=g;Name=-c\n", "dashed.gff3");
  // In the BED row the start is one less than in the GFF3 line: 7661778 stands for a start column
  // of 7661779, while the end, 7687538, is unchanged. In the "TP53", "--", "-c" row the second
  // name is missing, so status 1 still comes with TP53's line on standard output.
  run_cases({
      {"an option after FILE and NAME", {ENSEMBL, "WRAP53-AS1", "-c"}, 0, record},
      {"options between the names",
       {ENSEMBL, "ENSG00000141510", "-o", "bed", "--first"},
       0,
       "17\t7661778\t7687538\tENSG00000141510\t0\t-\n"},
      {"'--' ends them: what follows is a name",
       {ENSEMBL, "TP53", "--", "-c"},
       1,
       tp53(),
       not_found(ENSEMBL, "1 of 2 names", "-c")},
      {"a name that begins with '-', after '--'",
       {dashed.path, "--", "-c"},
       0,
       read_file(dashed.path)},
  });
}

TEST(ExtractConventions, DashIsStandardInput) {
  const std::string text = read_file(ENSEMBL);
  RunOptions piped;
  // Every row of the table gets these bytes, even the one whose FILE is a real path and whose name
  // is "-". That row must therefore look for the name in the file and leave standard input alone.
  piped.stdin_bytes = text;
  const TempFile names("TP53\n", "names");
  run_cases(
      {
          {"FILE", {"-", "TP53"}, 0, tp53()},
          {"FILE with --children, read once", {"-c", "-", "WRAP53-AS1"}, 0, wrap53_as1_record()},
          {"messages call it standard input",
           {"-", "NOPE"},
           1,
           "",
           not_found("standard input", "1 of 1 name", "NOPE")},
          {"a name '-' is a name", {ENSEMBL, "-"}, 1, "", not_found(ENSEMBL, "1 of 1 name", "-")},
          {"FILE and LIST cannot share it",
           {"-f", "-", "-", "TP53"},
           2,
           "",
           "gffgene-extract: FILE and LIST cannot both be standard input\n" + TRY_HELP},
      },
      piped);
  RunOptions names_piped;
  // The names are listed as WRAP53, then TP53, but TP53's line is expected first: output follows
  // the order of lines in FILE, not the order of LIST.
  names_piped.stdin_bytes = "WRAP53\nTP53\n";
  run_cases({{"LIST",
              {"-f", "-", ENSEMBL},
              0,
              tp53() + lines_with(ENSEMBL, {"\tgene\t", "Name=WRAP53;"})}},
            names_piped);
}

TEST(ExtractConventions, TheOtherProgramsOrderIsToldThatFileComesFirst) {
  const TempFile names("TP53\n", "names");
  // The hint needs a name that is an existing file and no name that matched. In the second row the
  // names file is scanned as FILE and yields nothing, so the hint appears. In the third TP53
  // matched, so it does not, though the other name is a file. The first row relies on there being
  // no file called TP53 in the working directory.
  run_cases({
      {"NAME FILE: FILE cannot be opened, NAME is a file",
       {"TP53", ENSEMBL},
       2,
       "",
       "gffgene-extract: TP53: No such file or directory; " + FILE_COMES_FIRST + "\n"},
      {"NAMES FILE: nothing matched, and the name is a file",
       {names.path, ENSEMBL},
       1,
       "",
       not_found(names.path, "1 of 1 name", ENSEMBL + "; " + FILE_COMES_FIRST)},
      {"no hint when another name matched",
       {ENSEMBL, "TP53", names.path},
       1,
       tp53(),
       not_found(ENSEMBL, "1 of 2 names", names.path)},
      {"no hint when no name is a file",
       {"/nonexistent/TP53", "NOPE"},
       2,
       "",
       "gffgene-extract: /nonexistent/TP53: No such file or directory\n"},
  });
}

TEST(ExtractConventions, MessagesNameTheOptionAsGetoptWould) {
  // Mistakes in the options end with the --help pointer, but an unreadable LIST does not. "/"
  // serves as that LIST because a directory can be opened for reading and fails only at the read.
  // In "-cx" the c is valid, so only x is reported, and in "Name," the empty tag is the one after
  // the comma.
  run_cases({
      {"a long option that takes no argument",
       {"--children=yes", ENSEMBL, "TP53"},
       2,
       "",
       "gffgene-extract: option '--children' doesn't allow an argument\n" + TRY_HELP},
      {"abbreviated, by its full name",
       {"--chil=yes", ENSEMBL, "TP53"},
       2,
       "",
       "gffgene-extract: option '--children' doesn't allow an argument\n" + TRY_HELP},
      {"a long option without a short one",
       {ENSEMBL, "TP53", "--synonyms=no"},
       2,
       "",
       "gffgene-extract: option '--synonyms' doesn't allow an argument\n" + TRY_HELP},
      {"an unknown long option with an argument",
       {"--colour=always", ENSEMBL, "TP53"},
       2,
       "",
       "gffgene-extract: unrecognized option '--colour'\n" + TRY_HELP},
      {"an unknown short option in a cluster after a long option",
       {"--first", "-cx", ENSEMBL, "TP53"},
       2,
       "",
       "gffgene-extract: invalid option -- 'x'\n" + TRY_HELP},
      {"a missing argument, abbreviated",
       {ENSEMBL, "TP53", "--ty"},
       2,
       "",
       "gffgene-extract: option '--type' requires an argument\n" + TRY_HELP},
      {"--line-ids names BED lines only",
       {"--line-ids", ENSEMBL, "TP53"},
       2,
       "",
       "gffgene-extract: --line-ids goes with -o bed\n" + TRY_HELP},
      {"an empty tag, as the library says it",
       {"-a", "Name,", ENSEMBL, "TP53"},
       2,
       "",
       "gffgene-extract: empty attribute name\n" + TRY_HELP},
      {"an empty type, as the library says it",
       {"-t", "", ENSEMBL, "TP53"},
       2,
       "",
       "gffgene-extract: empty type\n" + TRY_HELP},
      {"LIST cannot be read",
       {"-f", "/", ENSEMBL},
       2,
       "",
       "gffgene-extract: /: read error: Is a directory\n"},
      {"LIST cannot be read, names beside it: none is looked for",
       {"-f", "/", ENSEMBL, "TP53"},
       2,
       "",
       "gffgene-extract: /: read error: Is a directory\n"},
  });
}

// --help lists the output formats from their table, each with its lines.
TEST(ExtractConventions, HelpListsEveryOutputFormat) {
  const auto help = run_program(PROGRAM, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  // The fragment runs on into the start of the --line-ids entry, so a format added after bed, or a
  // changed line in between, breaks the match. The rest of the help text may change freely.
  EXPECT_NE(help.out.find("  -o, --output FORMAT    one of:\n"
                          "        gff              the lines as read (the default)\n"
                          "        record           NAME<TAB>line, once for each record that "
                          "holds it\n"
                          "        bed              BED6: sequence, start - 1, end, NAME, score "
                          "(0 for\n"
                          "                         '.'), strand; with -c one BED line for each "
                          "record\n"
                          "                         that holds the line, column 4 the record's "
                          "NAME\n"
                          "                         (NAME:ID with --line-ids)\n"
                          "      --line-ids "),
            std::string::npos)
      << help.out;
}

TEST(ExtractConventions, StandardOutputThatFailsIsStatusTwoWithAMessage) {
  RunOptions full;
  // /dev/full can be opened like any file, but each write to it fails with "No space left on
  // device", which gives a full disk without filling one.
  full.stdout_path = "/dev/full";
  RunOptions closed;
  // With the descriptor closed, the search for NOPE must end with 2 rather than its usual 1, and
  // with the output error alone: the failed output takes precedence over the not-found note.
  closed.close_stdout = true;
  const std::string no_space = "gffgene-extract: standard output: No space left on device\n";
  const std::string bad_descriptor = "gffgene-extract: standard output: Bad file descriptor\n";
  run_cases({{"--help into a full disk", {"--help"}, 2, "", no_space},
             {"--version into a full disk", {"--version"}, 2, "", no_space}},
            full);
  // Nothing to write: only the close can fail.
  run_cases({{"--help, closed", {"--help"}, 2, "", bad_descriptor},
             {"a run that writes nothing, closed", {ENSEMBL, "NOPE"}, 2, "", bad_descriptor}},
            closed);
}

TEST(ExtractConventions, StatusOneNamesTheNamesNotFound) {
  // The first gene starts at 9 and ends at 5, so it has no valid BED interval. The row using it
  // expects no output, and with -q no word about the line left out.
  const TempFile bed_input(
      "c\ts\tgene\t9\t5\t.\t+\t.\tID=a;Name=BACKWARDS\nc\ts\tgene\t1\t9\t.\t+\t.\tID=b;Name=OK\n",
      "backwards.gff3");
  // Eight names follow FILE, but NOPE is given twice, so seven are counted. TP53 is found, which
  // leaves six missing: NOPE, a\tb, x, y and z are shown, and w is covered by the "...".
  const std::vector<std::string> many = {ENSEMBL, "NOPE", "TP53", "NOPE", "a\tb",
                                         "x",     "y",    "z",    "w"};
  std::vector<std::string> quiet_many = many;
  // The rows that use -q leave out the last field of Case, which then defaults to an empty string,
  // so they require standard error to be empty rather than skipping the check.
  quiet_many.insert(quiet_many.begin(), "-q");
  run_cases({
      {"the first five, each once, and how many", many, 1, tp53(),
       not_found(ENSEMBL, "6 of 7 names", "NOPE, a\\tb, x, y, z, ...")},
      {"five in all: every one",
       {ENSEMBL, "a", "b", "c", "d", "e"},
       1,
       "",
       not_found(ENSEMBL, "5 of 5 names", "a, b, c, d, e")},
      {"bytes a terminal would not show, escaped",
       {ENSEMBL, "back\\slash", "new\nline", "\x01\x7f"},
       1,
       "",
       not_found(ENSEMBL, "3 of 3 names", "back\\\\slash, new\\nline, \\x01\\x7f")},
      {"-q: nothing on standard error", quiet_many, 1, tp53()},
      {"-q: nor the BED lines left out",
       {"--quiet", "-o", "bed", bed_input.path, "BACKWARDS", "NOPE"},
       1,
       ""},
      {"-q: errors still",
       {"-q", "/nonexistent/a.gff3", "TP53"},
       2,
       "",
       "gffgene-extract: /nonexistent/a.gff3: No such file or directory\n"},
  });
}

// A LIST line with a tab stays one name, as gffgene-batch reads it (a GFF3
// value may hold an escaped tab); when such a name matched nothing, the
// note says how LIST is read.
TEST(ExtractConventions, ANameWithATabFromListGetsAHint) {
  // The file holds the tab as %09 while LIST holds a real tab byte, so the name is found only if
  // values are decoded before they are compared.
  const TempFile tabbed("c\ts\tgene\t1\t9\t.\t+\t.\tID=g;Name=a%09b\n", "tabbed.gff3");
  // The first line is one name, "TP53\t7157", not TP53 with a second column. It matches nothing
  // while WRAP53 does, hence "1 of 2 names" and WRAP53's line on standard output.
  const TempFile columns("TP53\t7157\nWRAP53\n", "columns");
  const TempFile escaped("a\tb\n", "escaped");
  const std::string wrap53 = lines_with(ENSEMBL, {"\tgene\t", "Name=WRAP53;"});
  run_cases({
      {"a second column",
       {"-f", columns.path, ENSEMBL},
       1,
       wrap53,
       not_found(ENSEMBL, "1 of 2 names",
                 "TP53\\t7157; a name from LIST holds a tab: each line of LIST is one whole name "
                 "(cut -f 1 gives the first column)")},
      {"a tab that is the name's own",
       {"-f", escaped.path, tabbed.path},
       0,
       read_file(tabbed.path)},
      {"a tab on the command line: no LIST to tell about",
       {ENSEMBL, "a\tb"},
       1,
       "",
       not_found(ENSEMBL, "1 of 1 name", "a\\tb")},
  });
}

}  // namespace

namespace {

// Status 1 says why where the scan could see it, a hint a cause, found in
// the same pass: a name that is only a synonym, only on lines of other
// types (a GTF without gene lines among them), or only the raw %XX form of
// a value; -q keeps standard error empty.
TEST(ExtractConventions, StatusOneGivesAHintForEachCauseItSaw) {
  // Each line serves one cause: P53 occurs only as an Alias, ONLYMRNA only on an mRNA line, and
  // A%2CB decodes to A,B, so the raw spelling is not the gene's name.
  const std::string gff3 =
      "c1\tS\tgene\t1\t9\t.\t+\t.\tID=g1;Name=TP53;Alias=P53\n"
      "c1\tS\tmRNA\t1\t9\t.\t+\t.\tID=m1;Parent=g1;Name=ONLYMRNA\n"
      "c1\tS\tgene\t1\t9\t.\t+\t.\tID=g2;Name=A%2CB\n";
  // W is on a transcript line and an exon line but on no gene line. The hint lists both types in
  // the order they appear and suggests the first for -t.
  const std::string gtf =
      "c1\tS\ttranscript\t1\t9\t.\t+\t.\tgene_id \"G1\"; transcript_id \"T1\"; gene_name \"W\";\n"
      "c1\tS\texon\t1\t9\t.\t+\t.\tgene_id \"G1\"; transcript_id \"T1\"; gene_name \"W\";\n";
  const TempFile gff3_file(gff3, "hints.gff3");
  const TempFile gtf_file(gtf, "hints.gtf");
  struct Row {
    const char* why;
    std::vector<std::string> args;
    std::string hint;  // after "not found (...): NAMES; "
  };
  const Row rows[] = {
      {"an Alias only",
       {gff3_file.path, "P53"},
       "P53 is only an Alias or gene_synonym (--synonyms finds it)"},
      {"a gene_synonym, with -c",
       {"-c", gff3_file.path, "P53"},
       "P53 is only an Alias or gene_synonym (--synonyms finds it)"},
      {"another type only",
       {gff3_file.path, "ONLYMRNA"},
       "ONLYMRNA is only on lines of type mRNA (-t mRNA or -t any finds it)"},
      {"a GTF without gene lines",
       {gtf_file.path, "W"},
       "W is only on lines of type transcript, exon (-t transcript or -t any finds it)"},
      {"the raw form of an escaped value",
       {gff3_file.path, "A%2CB"},
       "A%2CB is the %XX form of A,B (give the decoded name)"},
  };
  for (const Row& row : rows) {
    const auto run = run_program(PROGRAM, row.args);
    EXPECT_EQ(run.status, 1) << row.why;
    EXPECT_EQ(run.out, "") << row.why;
    // The newline after the hint requires it to end the message, so a further hint for the same
    // name would fail the check.
    EXPECT_NE(run.err.find("; " + row.hint + "\n"), std::string::npos)
        << row.why << ": " << run.err;
    std::vector<std::string> quiet = row.args;
    quiet.insert(quiet.begin(), "-q");
    const auto silent = run_program(PROGRAM, quiet);
    EXPECT_EQ(silent.status, 1) << row.why;
    EXPECT_EQ(silent.err, "") << row.why;
  }
  // Found, or absent for no cause that can be seen: no hint.
  const auto plain = run_program(PROGRAM, {gff3_file.path, "NOPE"});
  // Compared whole, not searched, so any hint added for a name that occurs nowhere fails here.
  EXPECT_EQ(plain.err, "gffgene-extract: " + gff3_file.path + ": not found (1 of 1 name): NOPE\n");
  // Follows the advice of the first hint: with --synonyms the same name and file must now succeed.
  const auto synonyms = run_program(PROGRAM, {"--synonyms", gff3_file.path, "P53"});
  EXPECT_EQ(synonyms.status, 0);
  EXPECT_EQ(synonyms.err, "");
}

}  // namespace
