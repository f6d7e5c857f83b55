// SPDX-License-Identifier: MIT
// Every literal-scan path against the scalar one, on random blocks over a
// tiny alphabet where literals, their near misses, '%' and "\n#" crowd.
#include "literal_scan.h"

#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string_view>

#include "guarded_bytes.h"

namespace {

// Measures the vector literal scans against the scalar one, by the position and the kinds of each
// hit. make_scan builds the search that both sides get; one test walks whole random blocks from
// hit to hit, another tries short cuts at the edge of readable memory. Since the scalar path is
// the yardstick, a further test pins it to positions worked out by hand. The last two tests check
// which paths this build and CPU select and list.
gffgene::LiteralScan make_scan(const std::vector<std::string>& literals, bool fold, bool percent) {
  gffgene::LiteralScan scan;
  for (const std::string& bytes : literals) {
    // `held` refers to the string stored in the scan, so folding below changes that copy and not
    // the caller's literal. The count goes up only once the slot is filled, so both uses of it
    // index the same slot.
    std::string& held = scan.literals[scan.literal_count].bytes = bytes;
    // A folded literal is stored in lower case: "AB" is held as "ab". The cast matters because
    // std::tolower is undefined for a negative char.
    if (fold) {
      for (char& byte : held)
        byte = static_cast<char>(std::tolower(static_cast<unsigned char>(byte)));
    }
    scan.literals[scan.literal_count++].fold = fold;
  }
  scan.percent = percent;
  // On in every scan built here, so a '#' right after a newline is a hit even with no literals and
  // '%' off.
  scan.comment_lines = true;
  return scan;
}

TEST(LiteralScan, EveryPathFindsWhatTheScalarOneFinds) {
  std::mt19937 rng(3);
  const std::string alphabet = "aAbB%\n#\t=;\r";
  const std::vector<std::vector<std::string>> literal_sets = {
      {"a"}, {"ab"}, {"aba"}, {"ab", "Parent=", "gene_id"}, {"gene\t"}, {std::string(70, 'a')}};
  for (const auto& path : gffgene::literal_scans_this_cpu_runs()) {
    for (int round = 0; round < 3000; ++round) {
      std::string block(std::uniform_int_distribution<std::size_t>(0, 200)(rng), ' ');
      for (char& byte : block) {
        byte = alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
      }
      const auto& literals = literal_sets[static_cast<std::size_t>(round) % literal_sets.size()];
      gffgene::LiteralScan scan = make_scan(literals, round % 3 == 0, round % 2 == 0);
      // Now and then each literal passes by a value of its own.
      if (round % 5 < 2) {
        static const std::string_view VALUES[] = {"", "a", "aB", "b\r"};
        for (std::size_t index = 0; index < scan.literal_count; ++index) {
          scan.literals[index].pass = true;
          scan.literals[index].pass_value = VALUES[(static_cast<std::size_t>(round) + index) % 4];
        }
      }
      const char* begin = block.data();
      const char* end = begin + block.size();
      for (const char* at = begin;;) {
        const gffgene::ScanHit want = gffgene::find_next_scalar(scan, at, end);
        const gffgene::ScanHit got = path.find_next(scan, at, end);
        ASSERT_EQ(got.at - begin, want.at - begin) << path.name << " " << block;
        ASSERT_EQ(got.kinds, want.kinds) << path.name << " " << block;
        if (want.at == end) break;
        at = want.at + 1;
      }
    }
  }
}

TEST(LiteralScan, EveryPathAgreesWithTheScalarOneOnEveryCut) {
  // Every start in the first block and every length, each cut against an
  // unreadable page on either side: a vector step or its overlapping last
  // step that loads a byte outside the cut crashes. Each set of literals
  // meets each of fold and '%'.
  std::mt19937 rng(11);
  const std::string alphabet = "aAbB%\n#\t=;";
  // The empty set leaves only '%' and comment lines to find, so a path must cope with no literal
  // at all.
  const std::vector<std::vector<std::string>> literal_sets = {
      {}, {"a"}, {"ab"}, {"ab", "Parent=", "gene_id"}, {"aba", "b#"}, {std::string(20, 'a')}};
  std::string text(200, ' ');
  for (char& byte : text) {
    byte = alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
  }
  gffgene::testing::GuardedBytes guarded(text.size());
  for (std::size_t set = 0; set < literal_sets.size(); ++set) {
    for (const int flags : {0, 1, 2, 3}) {
      // Bit 0 of `flags` is fold and bit 1 is '%': 2 searches for '%' without folding.
      const gffgene::LiteralScan scan = make_scan(literal_sets[set], flags & 1, flags & 2);
      for (const auto& path : gffgene::literal_scans_this_cpu_runs()) {
        for (std::size_t at = 0; at <= 64; ++at) {
          // Length 0 is an empty cut. Even from the last start, 64, cuts reach 136 bytes: two
          // whole 64-byte steps and a tail of 8.
          for (std::size_t length = 0; at + length <= text.size(); ++length) {
            const std::string_view cut = std::string_view(text).substr(at, length);
            for (const bool at_end : {true, false}) {
              const std::string_view placed = at_end ? guarded.at_end(cut) : guarded.at_start(cut);
              const char* begin = placed.data();
              const char* end = begin + placed.size();
              // One search per cut is enough, without walking on from the hit, because later
              // starts are cuts of their own.
              const gffgene::ScanHit want = gffgene::find_next_scalar(scan, begin, end);
              const gffgene::ScanHit got = path.find_next(scan, begin, end);
              ASSERT_EQ(got.at - begin, want.at - begin)
                  << path.name << " set " << set << " flags " << flags << " at " << at << " length "
                  << length;
              ASSERT_EQ(got.kinds, want.kinds) << path.name << " set " << set << " at " << at;
            }
          }
        }
      }
    }
  }
}

TEST(LiteralScan, TheScalarPathFindsEachCondition) {
  // Offsets in the block are x 0, a 1, b 2, % 3, newline 4, # 5. Starting at 2 misses the
  // literal's first byte, so '%' comes next; starting at 4 still includes the newline, and the
  // comment hit is reported at the '#', not at the newline.
  const gffgene::LiteralScan scan = make_scan({"AB"}, true, true);
  const std::string block = "xab%\n#";
  const char* begin = block.data();
  const char* end = begin + block.size();
  EXPECT_EQ(gffgene::find_next_scalar(scan, begin, end).at - begin, 1);
  EXPECT_EQ(gffgene::find_next_scalar(scan, begin + 2, end).kinds, gffgene::HIT_PERCENT);
  const gffgene::ScanHit comment = gffgene::find_next_scalar(scan, begin + 4, end);
  EXPECT_EQ(comment.at - begin, 5);
  EXPECT_EQ(comment.kinds, gffgene::HIT_COMMENT);
  // A literal cut by the search's end, or a '#' whose '\n' lies before its
  // start, does not count.
  EXPECT_EQ(gffgene::find_next_scalar(scan, begin, begin + 2).at, begin + 2);
  EXPECT_EQ(gffgene::find_next_scalar(scan, begin + 5, end).at, end);
}

TEST(LiteralScan, ALiteralPassesByItsValueWhereverTheValueEnds) {
  struct Case {
    std::string_view text;
    std::string_view value;
    bool passed;
  };
  const Case cases[] = {
      {"P=ab;c", "ab", true},
      {"P=ab\tc", "ab", true},
      {"P=ab\n", "ab", true},
      {"P=ab\r\n", "ab", true},
      {"P=ab", "ab", true},
      {"P=abc;", "ab", false},
      {"P=a;", "ab", false},
      {"P=a", "ab", false},
      {"P=ab\r;", "ab", false},
      {"P=ab\r", "ab", false},
      {"P=ab\r\n", "ab\r", false},
      {"P=;", "", true},
      {"P=\n", "", true},
      {"P=x", "", false},
      {"P=Ab;", "ab", false},
      {"P=abcdefghij;", "abcdefghij", true},
      {"P=abcdefghiJ;", "abcdefghij", false},
      {"P=Abcdefghij;", "abcdefghij", false},
      {"P=abcdefghijklmnopq;", "abcdefghijklmnopq", true},
      {"P=abcdefghijklmnopQ;", "abcdefghijklmnopq", false},
  };
  for (const Case& each : cases) {
    gffgene::LiteralScan scan = make_scan({"P="}, false, false);
    scan.literals[0].pass = true;
    scan.literals[0].pass_value = each.value;
    // The same text cut where it ends, and at the start of a block long
    // enough for the vector steps, after a ';' that changes no answer.
    const std::string padded = std::string(each.text) + ";" + std::string(200, ' ');
    for (const std::string_view text : {each.text, std::string_view(padded)}) {
      for (const auto& path : gffgene::literal_scans_this_cpu_runs()) {
        const gffgene::ScanHit hit = path.find_next(scan, text.data(), text.data() + text.size());
        EXPECT_EQ(hit.at == text.data() + text.size(), each.passed)
            << path.name << " " << each.text << " " << each.value;
      }
    }
  }
}

// With escapes_only a '%' counts where its two digits spell a byte marked,
// and the AVX-512 loop passes the others by: every path against the
// scalar one, over '%' and hex digits of both cases, on random marks, at
// every start and cut against unreadable pages; then what the scalar one
// takes for an escape.
TEST(LiteralScan, OnlyTheEscapesOfBytesMarkedCount) {
  std::mt19937 rng(29);
  const std::string alphabet = "%%%04eEaAfFg9:@`\n#;";
  const std::vector<std::vector<std::string>> literal_sets = {
      {}, {"a"}, {"gene\t"}, {"4e", "Parent=", "gene_id"}};
  gffgene::testing::GuardedBytes guarded(160);
  for (int round = 0; round < 400; ++round) {
    std::string text(160, ' ');
    for (char& byte : text) {
      byte = alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
    }
    const auto& literals = literal_sets[static_cast<std::size_t>(round) % literal_sets.size()];
    gffgene::LiteralScan scan = make_scan(literals, round % 3 == 0, true);
    // A few bytes marked, among them those the digits here spell.
    for (int mark = 0; mark < 1 + round % 4; ++mark) {
      static const unsigned char BYTES[] = {0x4E, 0x4e, 0x0A, 0xAF, 0x9F, 0xE0, 0x00, 0xFF, 'N'};
      gffgene::count_escapes_of(scan, BYTES[std::uniform_int_distribution<int>(0, 8)(rng)]);
    }
    for (const auto& path : gffgene::literal_scans_this_cpu_runs()) {
      for (std::size_t at = 0; at < 70; at += 1 + static_cast<std::size_t>(round % 5)) {
        for (std::size_t length = 0; at + length <= text.size(); length += 7) {
          const std::string_view cut = std::string_view(text).substr(at, length);
          for (const bool at_end : {true, false}) {
            const std::string_view placed = at_end ? guarded.at_end(cut) : guarded.at_start(cut);
            const char* begin = placed.data();
            const char* end = begin + placed.size();
            for (const char* from = begin;;) {
              const gffgene::ScanHit want = gffgene::find_next_scalar(scan, from, end);
              const gffgene::ScanHit got = path.find_next(scan, from, end);
              ASSERT_EQ(got.at - begin, want.at - begin) << path.name << " " << placed;
              ASSERT_EQ(got.kinds, want.kinds) << path.name << " " << placed;
              if (want.at == end) break;
              from = want.at + 1;
            }
          }
        }
      }
    }
  }
  struct Case {
    std::string_view text;
    bool counts;
  };
  // 'N' (0x4E) and 0xAF marked.
  const Case cases[] = {{"%4E", true},  {"%4e", true},  {"x%4Ey", true}, {"%af", true},
                        {"%Af", true},  {"%4", false},  {"%", false},    {"%4F", false},
                        {"%5E", false}, {"%2C", false}, {"%G4", false},  {"%4G", false},
                        {"%:E", false}, {"%@E", false}, {"%%4E", true},  {"%0E", false}};
  gffgene::LiteralScan scan = make_scan({}, false, true);
  gffgene::count_escapes_of(scan, 'N');
  // The AVX-512 loop itself passes by the escapes of bytes not marked: of
  // 300 '%', only the one that may spell 'N' is looked at in full.
  std::string notes;
  for (int index = 0; index < 100; ++index) notes += "%2C%3b%4F";
  notes.insert(150, "%4e");
  for (const auto& path : gffgene::literal_scans_this_cpu_runs()) {
    if (std::string_view(path.name) != "avx512") continue;
    std::size_t looked_at = 0;
    scan.looked_at = &looked_at;
    const gffgene::ScanHit hit = path.find_next(scan, notes.data(), notes.data() + notes.size());
    EXPECT_EQ(hit.at - notes.data(), 150);
    EXPECT_EQ(looked_at, 1u);
    scan.looked_at = nullptr;
  }
  gffgene::count_escapes_of(scan, 0xAF);
  for (const Case& each : cases) {
    const char* begin = each.text.data();
    const gffgene::ScanHit hit = gffgene::find_next_scalar(scan, begin, begin + each.text.size());
    EXPECT_EQ(hit.kinds == gffgene::HIT_PERCENT, each.counts) << each.text;
  }
}

// The path this build and CPU should run, by the function itself: a
// selection that hands out one path under another's label must fail here.
gffgene::LiteralScanFn expected_literal_scan() {
#if defined(GFFGENE_PORTABLE_SEARCH)
  return gffgene::find_next_scalar;
#elif defined(__x86_64__)
  // Both features are asked for, here and in the expected list below; a CPU with only one of them
  // must not be expected to run this path.
  if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx2")) {
    return gffgene::find_next_avx512;
  }
  return __builtin_cpu_supports("avx2") ? gffgene::find_next_avx2 : gffgene::find_next_scalar;
#elif defined(__aarch64__)
  return gffgene::find_next_neon;
#else
  return gffgene::find_next_scalar;
#endif
}

TEST(LiteralScan, SelectsTheFastestPathThisBuildAndCpuRun) {
  const gffgene::LiteralScanPath selected = gffgene::select_literal_scan();
  EXPECT_EQ(selected.find_next, expected_literal_scan()) << selected.name;
  bool listed = false;
  for (const auto& path : gffgene::literal_scans_this_cpu_runs()) {
    // Matching by function, then comparing names, catches a path that is selected under one label
    // and listed under another.
    if (path.find_next == selected.find_next) {
      EXPECT_STREQ(path.name, selected.name);
      listed = true;
    }
  }
  EXPECT_TRUE(listed) << selected.name;
}

TEST(LiteralScan, ListsEveryPathThisCpuRuns) {
  // The vectors are compared element by element, so order counts too: scalar first, then AVX2,
  // then AVX-512. A new path has to be added here at the place where the list gives it.
  std::vector<gffgene::LiteralScanFn> expected = {gffgene::find_next_scalar};
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) expected.push_back(gffgene::find_next_avx2);
  if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx2")) {
    expected.push_back(gffgene::find_next_avx512);
  }
#elif defined(__aarch64__)
  expected.push_back(gffgene::find_next_neon);
#endif
  std::vector<gffgene::LiteralScanFn> listed;
  for (const auto& path : gffgene::literal_scans_this_cpu_runs()) listed.push_back(path.find_next);
  EXPECT_EQ(listed, expected);
}

}  // namespace
