// SPDX-License-Identifier: MIT
#include "stream_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "engine_run.h"
#include "gene_line_search.h"
#include "line_recorder.h"
#include "random_gff.h"
#include "single_name_matcher.h"
#include "test_io.h"

namespace gffgene {
namespace {

using testing::read_in_pieces;

// Scans random and hand-written inputs through scan_stream in reads of `piece` bytes and blocks of
// `block` bytes, and expects the cuts never to change the answer. scan runs the engine with a
// first-line matcher and returns the line it kept, or nullopt; reference answers the same question
// line by line, and the tests compare the two. The last test swaps the name matcher for one that
// records what it is handed, so that lost, repeated or split lines show up even where no name
// matches.
std::optional<std::string> scan(const std::string& input, const NamePatterns& patterns,
                                std::size_t piece, std::size_t block, bool fail_at_end = false) {
  const testing::EngineRun run(first_line_matcher(patterns, select_gene_field_search().find));
  const bool read_to_end =
      scan_stream(read_in_pieces(input, piece, fail_at_end), run.consumer, block);
  // Two things may end the scan before the input does: the read failure the caller asked for, or a
  // kept line, after which a first-line search needs no more. Stopping early with neither is an
  // error.
  EXPECT_TRUE(read_to_end || fail_at_end || !run.kept.empty());
  return run.first();
}

std::optional<std::string> reference(const std::string& input, const NamePatterns& patterns) {
  const auto match = find_first_gene_line_per_line(input, patterns);
  return match ? std::optional<std::string>(*match) : std::nullopt;
}

// The mRNA line carries the wanted name but the wrong feature type, and two gene lines match after
// it, so the one right answer is the third line: neither the first line with the name nor the last
// match.
const std::string SMALL_FILE =
    "##gff-version 3\n"
    "chr1\tRefSeq\tmRNA\t1\t9\t.\t+\t.\tgene=ABC1;x=y\n"
    "chr1\tRefSeq\tgene\t1\t9\t.\t+\t.\tgene=ABC1;Dbxref=GeneID:1\n"
    "chr1\tRefSeq\tgene\t1\t9\t.\t+\t.\tgene=ABC1;second\n";

TEST(ScanStream, FindsTheSameLineAtEveryBlockAndReadSize) {
  const NamePatterns patterns = build_name_patterns("ABC1");
  const auto expected = reference(SMALL_FILE, patterns);
  // Without this, a reference that found nothing would agree with a scan that found nothing, and
  // the loops would prove little.
  ASSERT_TRUE(expected);
  for (const std::size_t block : {1U, 2U, 3U, 7U, 16U, 61U, 4096U}) {
    for (const std::size_t piece : {1U, 5U, 40U, 1000U}) {
      EXPECT_EQ(scan(SMALL_FILE, patterns, piece, block), expected)
          << "block " << block << " piece " << piece;
    }
  }
}

TEST(ScanStream, TakesALastLineWithoutNewline) {
  const NamePatterns patterns = build_name_patterns("ABC1");
  const std::string input = "x\nchr1\tRefSeq\tgene\t1\t9\t.\t+\t.\tsyn=A,ABC1";
  EXPECT_EQ(scan(input, patterns, 4, 8), "chr1\tRefSeq\tgene\t1\t9\t.\t+\t.\tsyn=A,ABC1");
}

TEST(ScanStream, ReadsALineLongerThanTheBlockWhole) {
  const NamePatterns patterns = build_name_patterns("ABC1");
  // The leading "a\n" starts the long line at offset 2, not at a block's start, and its 300000
  // filler bytes span many blocks of 4096 and at least four reads of 100000.
  const std::string line =
      "chr1\tRefSeq\tgene\t1\t9\t.\t+\t.\tNote=" + std::string(300000, 'n') + ";gene=ABC1;x=y\n";
  EXPECT_EQ(scan("a\n" + line, patterns, 100000, 4096), line);
}

TEST(ScanStream, EndsOnAnEmptyInputOrAReadFailure) {
  const NamePatterns patterns = build_name_patterns("ABC1");
  EXPECT_EQ(scan("", patterns, 10, 64), std::nullopt);
  // A failure after the input ends is a failure, even for a last line that
  // would match: it may not be whole.
  EXPECT_EQ(scan("chr1\tR\tgene\t1\t9\t.\t+\t.\tgene=ABC1;x", patterns, 7, 64, true), std::nullopt);
  // A line that matched before the failure stands.
  EXPECT_TRUE(scan(SMALL_FILE, patterns, 7, 16, true));
}

TEST(ScanStream, AgreesWithTheLineByLineRulesOnRandomInput) {
  std::mt19937 rng(7);
  const std::vector<std::string> names = {"AB1", "g", ""};
  // Name, size argument and read size cycle with periods 3, 80 and 13. These share no factor, so
  // no combination of the three comes back within 3120 rounds, more than are run.
  for (int round = 0; round < 3000; ++round) {
    const std::string& name = names[static_cast<std::size_t>(round) % names.size()];
    const NamePatterns patterns = build_name_patterns(name);
    const std::string input = testing::random_gff_bytes(rng, name, 1 + (round % 80));
    const auto expected = reference(input, patterns);
    for (const std::size_t block : {1U, 3U, 8U, 33U}) {
      const std::size_t piece = 1 + static_cast<std::size_t>(round) % 13;
      ASSERT_EQ(scan(input, patterns, piece, block), expected)
          << "round " << round << " block " << block;
    }
  }
}

TEST(ScanStream, HandsOutEveryByteOnceInWholeLinesAtEveryCut) {
  std::mt19937 rng(11);
  for (int round = 0; round < 400; ++round) {
    const std::string input =
        testing::random_gff_bytes(rng, "AB1", static_cast<std::size_t>(round % 60));
    for (const std::size_t block : {1U, 2U, 5U, 16U, 64U}) {
      for (const std::size_t piece : {1U, 3U, 7U, 100U}) {
        testing::HandedLines handed;
        ASSERT_TRUE(
            scan_stream(read_in_pieces(input, piece), testing::recording_matcher(handed), block));
        ASSERT_TRUE(testing::handed_all_of(handed, input))
            << "round " << round << " block " << block << " piece " << piece;
        // A failure at the end hands out the whole lines only.
        testing::HandedLines before_failure;
        ASSERT_FALSE(scan_stream(read_in_pieces(input, piece, true),
                                 testing::recording_matcher(before_failure), block));
        // Length up to and including the last newline: "ab\ncd" gives 3, so "ab\n" is expected,
        // and an input without a newline gives 0, so nothing may be handed out.
        const std::size_t whole =
            input.rfind('\n') == std::string::npos ? 0 : input.rfind('\n') + 1;
        ASSERT_EQ(before_failure.bytes, input.substr(0, whole)) << "round " << round;
      }
    }
  }
}

}  // namespace
}  // namespace gffgene
