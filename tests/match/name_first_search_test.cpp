// SPDX-License-Identifier: MIT
#include "name_first_search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine_run.h"
#include "gene_line_search.h"
#include "random_gff.h"
#include "single_name_matcher.h"

namespace gffgene {
namespace {

using namespace std::string_literals;

// Offset and length of a match within its region, or {-1, 0} for none.
std::pair<long, std::size_t> where(std::string_view region,
                                   const std::optional<std::string_view>& match) {
  if (!match) return {-1, 0};
  return {match->data() - region.data(), match->size()};
}

// Names whose bytes stand in the rules' patterns in every way: a prefix of
// another token, a rule's own bytes, a zero byte (which no line's text
// holds) and a newline (which no line holds whole), the widest vector and
// past the longest needle searched by its bytes.
const std::vector<std::string> NAMES = {"AB1",
                                        "A",
                                        "gene",
                                        "ABCDEFGHIJ",
                                        "A\0B"s,
                                        "A\nB",
                                        ",",
                                        std::string(64, 'N'),
                                        std::string(65, 'N')};

TEST(RarestNamePair, PicksThePairRarestInTheSample) {
  ByteCounts counts{};
  count_bytes("aaaaaaaabbbbbbbbccccd", counts);
  EXPECT_EQ(counts['a'], 8U);
  EXPECT_EQ(counts['d'], 1U);
  struct Row {
    const char* why;
    std::string name, sample;
    std::size_t offset_a, offset_b;
  };
  const std::string letters = "aaaaaaaabbbbbbbbccccd";
  // Every byte as common as the others, but G and N always side by side,
  // and so are N and a: the pairs that never meet in the sample win.
  std::string words;
  for (int i = 0; i < 100; ++i) words += "GNazzbzzz";
  const std::vector<Row> rows = {
      {"one byte: the pair is that byte twice", "a", letters, 0, 0},
      {"the two rarest bytes, wherever they stand", "adacb", letters, 1, 3},
      {"a byte the sample lacks is rarest", "abxa", letters, 0, 2},
      {"in a run of one byte, the pair farthest apart", "aaaa", letters, 0, 3},
      {"bytes that come together are counted together", "GNab", words, 0, 3},
  };
  for (const PairFilteredSearch& search : pair_filtered_searches_this_cpu_runs()) {
    for (const Row& row : rows) {
      const auto pair = rarest_name_pair(row.name, row.sample, search.find);
      ASSERT_TRUE(pair) << row.why;
      EXPECT_EQ(pair->needle.bytes, row.name) << row.why;
      EXPECT_EQ(pair->needle.offset_a, row.offset_a) << row.why << " " << search.name;
      EXPECT_EQ(pair->needle.offset_b, row.offset_b) << row.why << " " << search.name;
    }
  }
  // Its share is what the sample gave: one more hit than counted, a byte.
  const auto gn = rarest_name_pair("GN", words, find_paired_scalar);
  EXPECT_DOUBLE_EQ(gn->candidates_per_byte, 101.0 / static_cast<double>(words.size() + 1));
}

TEST(RarestNamePair, LeavesNamesItCannotSearchByTheirBytes) {
  // The empty name's patterns hold no bytes of it; a long name's compares
  // would cost more than the search saves.
  const std::string sample = "gene=;,";
  EXPECT_FALSE(rarest_name_pair("", sample, find_paired_scalar));
  EXPECT_TRUE(
      rarest_name_pair(std::string(MAX_PAIR_FILTERED_NEEDLE, 'x'), sample, find_paired_scalar));
  EXPECT_FALSE(
      rarest_name_pair(std::string(MAX_PAIR_FILTERED_NEEDLE + 1, 'x'), sample, find_paired_scalar));
}

TEST(NameFirstSearch, AgreesWithTheLineByLineRulesForEveryPairAndPath) {
  std::mt19937 rng(20261219);
  for (int round = 0; round < 6000; ++round) {
    const std::string& name = NAMES[static_cast<std::size_t>(round) % NAMES.size()];
    if (name.size() > MAX_PAIR_FILTERED_NEEDLE) continue;
    const NamePatterns patterns = build_name_patterns(name);
    const std::string region = testing::random_gff_bytes(rng, name, 1 + (round % 80));
    const auto expected = where(region, find_first_gene_line_per_line(region, patterns));
    const std::size_t a = rng() % name.size();
    const std::size_t b = a + rng() % (name.size() - a);
    const PairedNeedle needle{name, a, b};
    for (const PairFilteredSearch& search : pair_filtered_searches_this_cpu_runs()) {
      NameFirstWork work;
      const NameFirstResult result = find_first_gene_line_name_first(
          region, patterns, needle, search.find, std::size_t(-1), work);
      ASSERT_EQ(where(region, result.line), expected)
          << search.name << " name '" << name << "' round " << round;
      ASSERT_EQ(result.stopped_at, nullptr);
    }
  }
}

TEST(NameFirstSearch, StopsForWantOfBudgetOnlyAtALineStartBeforeAnyMatch) {
  std::mt19937 rng(8);
  const PairFilteredSearchFn find = select_pair_filtered_search().find;
  for (int round = 0; round < 4000; ++round) {
    const std::string name = round % 2 == 0 ? "AB1" : "A";
    const NamePatterns patterns = build_name_patterns(name);
    const std::string region = testing::random_gff_bytes(rng, name, 1 + (round % 80));
    const auto expected = find_first_gene_line_per_line(region, patterns);
    NameFirstWork work;
    const std::size_t budget = static_cast<std::size_t>(round) % 40;
    const NameFirstResult result = find_first_gene_line_name_first(
        region, patterns, {name, 0, name.size() - 1}, find, budget, work);
    if (result.stopped_at == nullptr) {
      ASSERT_EQ(where(region, result.line), where(region, expected)) << "round " << round;
      continue;
    }
    ASSERT_FALSE(result.line);
    const auto offset = static_cast<std::size_t>(result.stopped_at - region.data());
    ASSERT_TRUE(offset == 0 || region[offset - 1] == '\n') << "round " << round;
    ASSERT_LT(offset, region.size());
    // No line before the stop matches: the rest of the region decides.
    if (expected) {
      ASSERT_GE(expected->data(), result.stopped_at) << "round " << round;
    }
  }
}

// Hands `region` to the matcher in pieces of `lines_per_piece` lines, the
// first piece `first_piece` lines, as a reader would: whole lines only, and
// a last line without a newline on its own.
std::optional<std::string> matched(std::string_view region, const NamePatterns& patterns,
                                   FirstLineSearchOptions options, std::size_t first_piece,
                                   std::size_t lines_per_piece) {
  testing::EngineRun run(first_line_matcher(patterns, select_gene_field_search().find, options));
  std::size_t start = 0;
  for (std::size_t piece = 0; start < region.size(); ++piece) {
    std::size_t end = start;
    for (std::size_t n = 0; n < (piece == 0 ? first_piece : lines_per_piece) && end < region.size();
         ++n) {
      const std::size_t newline = region.find('\n', end);
      end = newline == std::string_view::npos ? region.size() : newline + 1;
    }
    // A last line without a newline comes alone, as readers hand it.
    const std::size_t last_line = region.ends_with('\n') ? region.size() : region.rfind('\n') + 1;
    if (start < last_line && last_line < end) {
      if (run.take_as_a_reader(region.substr(start, last_line - start))) break;
      start = last_line;
    }
    if (run.take_as_a_reader(region.substr(start, end - start))) break;
    start = end;
  }
  if (run.kept.empty()) return std::nullopt;
  return std::string(run.kept[0].bytes);
}

TEST(FirstLineMatcher, AgreesWithTheLineByLineRulesAtEveryPieceEdge) {
  std::mt19937 rng(77);
  for (int round = 0; round < 3000; ++round) {
    const std::string& name = NAMES[static_cast<std::size_t>(round) % NAMES.size()];
    const NamePatterns patterns = build_name_patterns(name);
    const std::string region = testing::random_gff_bytes(rng, name, 1 + (round % 120));
    const auto line = find_first_gene_line_per_line(region, patterns);
    const std::optional<std::string> expected =
        line ? std::optional<std::string>(*line) : std::nullopt;
    for (const std::size_t first_piece : {1U, 3U, 1000U}) {
      for (const std::size_t lines_per_piece : {1U, 2U, 5U}) {
        // Name first with the pair weighed again after every stretch of a
        // line or two, name first with the first block's pair, plain.
        for (const int way : {0, 1, 2}) {
          FirstLineSearchOptions options;
          options.name_first = way != 2;
          if (way == 0) {
            options.retally_every = 64;
            options.retally_sample = 32;
          }
          ASSERT_EQ(matched(region, patterns, options, first_piece, lines_per_piece), expected)
              << "name '" << name << "' round " << round << " pieces " << first_piece << ","
              << lines_per_piece << " way " << way;
        }
      }
    }
  }
}

// A file's worth of lines: `count` gene lines of other genes, each line
// holding `filler` too, then the gene's own line.
std::string gene_lines(std::size_t count, const std::string& filler, const std::string& name) {
  std::string lines;
  for (std::size_t i = 0; i < count; ++i) {
    lines += "chr1\tsrc\tgene\t1\t9\t.\t+\t.\tID=g" + std::to_string(i) + ";" + filler + "\n";
    lines += "chr1\tsrc\texon\t1\t9\t.\t+\t.\tParent=g" + std::to_string(i) + ";" + filler + "\n";
  }
  return lines + "chr1\tsrc\tgene\t1\t9\t.\t+\t.\tgene=" + name + ";x\n";
}

TEST(FirstLineMatcher, SearchesByNameWhereItIsRareAndByTheGeneFieldWhenTold) {
  const std::string name = "QZ7";
  const NamePatterns patterns = build_name_patterns(name);
  const std::string region = gene_lines(2000, "Dbxref=GeneID:1", name);
  const std::string expected = "chr1\tsrc\tgene\t1\t9\t.\t+\t.\tgene=QZ7;x\n";
  for (const bool name_first : {true, false}) {
    FirstLineSearchStats stats;
    FirstLineSearchOptions options;
    options.name_first = name_first;
    options.stats = &stats;
    EXPECT_EQ(matched(region, patterns, options, 10, 50), expected);
    if (name_first) {
      // The first piece by the gene field, every later one by the name.
      EXPECT_EQ(stats.gene_field_first_blocks, 1U);
      EXPECT_GT(stats.name_first_blocks, 10U);
    } else {
      EXPECT_EQ(stats.name_first_blocks, 0U);
      EXPECT_GT(stats.gene_field_first_blocks, 10U);
    }
  }
}

// Lines whose bytes make NAME "QXZW"'s first pair (Q, X) rare at first and
// common later, where every pair with Z or W is absent: `early` lines
// holding "ZW", then `later` ones holding "QX" forty times, every seventh
// of them an exon line that names the gene; the gene's line is put after
// `before` of the later ones.
std::string lines_where_the_pair_grows_common(std::size_t early, std::size_t later,
                                              std::size_t before) {
  const std::string head = "chr1\tsrc\t";
  const std::string tail = "\t1\t9\t.\t+\t.\t";
  std::string many_qx;
  for (int i = 0; i < 40; ++i) many_qx += "QX,";
  std::string lines;
  for (std::size_t i = 0; i < early; ++i) {
    lines +=
        head + (i % 2 == 0 ? "gene" : "exon") + tail + "ID=g" + std::to_string(i) + ";Note=ZW\n";
  }
  for (std::size_t i = 0; i < later; ++i) {
    if (i == before) lines += head + "gene" + tail + "gene=QXZW;x\n";
    if (i % 7 == 3) {
      lines += head + "exon" + tail + "gene=QXZW;Note=QX1\n";
    } else {
      lines += head + (i % 2 == 0 ? "gene" : "exon") + tail + "ID=g" + std::to_string(i) +
               ";Note=" + many_qx + "\n";
    }
  }
  if (before == later) lines += head + "gene" + tail + "gene=QXZW;x\n";
  return lines;
}

TEST(FirstLineMatcher, MovesToARarerPairAndFindsTheSameLineAcrossTheMoveAtEveryEdge) {
  const NamePatterns patterns = build_name_patterns("QXZW");
  constexpr std::size_t EARLY = 30;
  constexpr std::size_t LATER = 60;
  for (std::size_t before = 0; before <= LATER; ++before) {
    const std::string region = lines_where_the_pair_grows_common(EARLY, LATER, before);
    const auto line = find_first_gene_line_per_line(region, patterns);
    ASSERT_TRUE(line);
    for (const std::size_t lines_per_piece : {1U, 2U, 3U, 7U, 1000U}) {
      FirstLineSearchStats stats;
      FirstLineSearchOptions options;
      options.stats = &stats;
      options.retally_every = 128;
      options.retally_sample = 128;
      ASSERT_EQ(matched(region, patterns, options, EARLY, lines_per_piece), std::string(*line))
          << "before " << before << " pieces " << lines_per_piece;
      // The move happens where a stretch or two of the later lines went by.
      if (before >= 10) {
        EXPECT_GE(stats.pair_changes, 1U) << "before " << before << " pieces " << lines_per_piece;
      }
      // And it pays: the first pair would stop forty times a line.
      if (before == LATER) {
        FirstLineSearchStats fixed_stats;
        FirstLineSearchOptions fixed = options;
        fixed.stats = &fixed_stats;
        fixed.retally_every = 0;
        ASSERT_EQ(matched(region, patterns, fixed, EARLY, lines_per_piece), std::string(*line));
        EXPECT_EQ(fixed_stats.pair_changes, 0U);
        EXPECT_GE(fixed_stats.name_candidates, 20 * LATER);
        EXPECT_LT(stats.name_candidates, fixed_stats.name_candidates / 2)
            << "pieces " << lines_per_piece;
      }
    }
  }
}

TEST(FirstLineMatcher, FallsBackToTheGeneFieldWhereTheNameIsOnEveryLine) {
  // GeneID stands on every line, gene lines or not; the byte counts of the
  // first piece do not show it (its bytes are rare apart), the lines
  // looked at do.
  const std::string name = "GeneID";
  const NamePatterns patterns = build_name_patterns(name);
  const std::string region = gene_lines(3000, "Dbxref=GeneID:1", name);
  FirstLineSearchStats stats;
  FirstLineSearchOptions options;
  options.stats = &stats;
  EXPECT_EQ(matched(region, patterns, options, 100, 400),
            "chr1\tsrc\tgene\t1\t9\t.\t+\t.\tgene=GeneID;x\n");
  // One try by the name, stopped early; every later piece (short of the
  // fallback's 16 MiB) by the gene field.
  EXPECT_EQ(stats.name_first_blocks, 1U);
  EXPECT_EQ(stats.gene_field_first_blocks, 1U + 1U + 14U);
}

}  // namespace
}  // namespace gffgene
