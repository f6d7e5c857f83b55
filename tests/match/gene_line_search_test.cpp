// SPDX-License-Identifier: MIT
#include "gene_line_search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "gene_field_search.h"
#include "guarded_bytes.h"
#include "random_gff.h"

namespace gffgene {
namespace {

// Offset and length of a match within its region, or {-1, 0} for none.
std::pair<long, std::size_t> where(std::string_view region,
                                   const std::optional<std::string_view>& match) {
  if (!match) {
    return {-1, 0};
  }
  return {match->data() - region.data(), match->size()};
}

// Each path's two searches, the near-fetching and the far, each labelled.
struct Distance {
  std::string name;
  GeneFieldSearchFn find;
};
std::vector<Distance> every_search_this_cpu_runs() {
  std::vector<Distance> searches;
  for (const GeneFieldSearch& search : gene_field_searches_this_cpu_runs()) {
    searches.push_back({search.name, search.find});
    searches.push_back({std::string(search.name) + " (far)", search.find_far});
  }
  return searches;
}

TEST(GeneFieldSearch, EveryPathFindsTheFirstGeneFieldAtEveryOffsetAndLength) {
  for (const Distance& search : every_search_this_cpu_runs()) {
    for (std::size_t size = 0; size <= 300; ++size) {
      for (std::size_t at = 0; at + 6 <= size; ++at) {
        // Exactly `size` bytes on the heap, so a load past the end shows
        // under AddressSanitizer; near misses fill the rest.
        std::vector<char> bytes(size, 'g');
        for (std::size_t i = 0; i < size; i += 5) bytes[i] = '\t';
        std::copy_n("\tgene\t", 6, bytes.begin() + static_cast<long>(at));
        const char* begin = bytes.data();
        const char* end = begin + size;
        ASSERT_EQ(search.find(begin, end), find_gene_field_memmem(begin, end))
            << search.name << " size " << size << " at " << at;
      }
    }
  }
}

TEST(GeneFieldSearch, FindsNothingInNearMisses) {
  const std::string near_misses = std::string(1000, 'x') + "\tgene \tGene\t\tgen\t\tgenes\tgene";
  for (const Distance& search : every_search_this_cpu_runs()) {
    const char* end = near_misses.data() + near_misses.size();
    EXPECT_EQ(search.find(near_misses.data(), end), end) << search.name;
  }
}

// Where `find` finds the field in `bytes`: an offset, or the size for none.
long offset_found(GeneFieldSearchFn find, std::string_view bytes) {
  return find(bytes.data(), bytes.data() + bytes.size()) - bytes.data();
}

TEST(GeneFieldSearch, EveryPathAgreesWithMemmemOnEveryCutOfRandomText) {
  // Pieces of the field and near misses over a tiny alphabet, so that the
  // filter's two bytes often agree where the field is not, and a cut often
  // ends inside a field. Each cut lies against an unreadable page on either
  // side.
  const std::vector<std::string> pieces = {"\t",     "g",        "e",   "x",   "gene",     "\tgene",
                                           "gene\t", "\tgene\t", "\tg", "e\t", "\tgene \t"};
  std::mt19937 rng(5);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  for (int text_index = 0; text_index < 12; ++text_index) {
    // Every other text holds the field only where two pieces make it, so
    // that long cuts without it run every vector step.
    std::string text;
    while (text.size() < 280) {
      const std::string& piece = pieces[pick(rng)];
      if (text_index % 2 == 0 || piece != "\tgene\t") text += piece;
    }
    testing::GuardedBytes guarded(text.size());
    for (const Distance& search : every_search_this_cpu_runs()) {
      for (std::size_t at = 0; at <= text.size(); ++at) {
        for (std::size_t length = 0; at + length <= text.size(); ++length) {
          const std::string_view cut = std::string_view(text).substr(at, length);
          const long expected = offset_found(find_gene_field_memmem, cut);
          ASSERT_EQ(offset_found(search.find, guarded.at_end(cut)), expected)
              << search.name << " text " << text_index << " at " << at << " length " << length;
          ASSERT_EQ(offset_found(search.find, guarded.at_start(cut)), expected)
              << search.name << " text " << text_index << " at " << at << " length " << length;
        }
      }
    }
  }
}

// The path this build and CPU should run, by the function itself: a
// selection that hands out one path under another's label must fail here.
std::pair<GeneFieldSearchFn, GeneFieldSearchFn> expected_gene_field_search() {
#if defined(GFFGENE_PORTABLE_SEARCH)
  return {find_gene_field_memmem, find_gene_field_memmem};
#elif defined(__x86_64__) || defined(__i386__)
  // libgcc's own detection, apart from the C library's that the selection
  // reads.
  if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx2")) {
    return {find_gene_field_avx512bw, find_gene_field_avx512bw_far};
  }
  if (__builtin_cpu_supports("avx2")) return {find_gene_field_avx2, find_gene_field_avx2_far};
  return {find_gene_field_sse2, find_gene_field_sse2_far};
#elif defined(__aarch64__)
  return {find_gene_field_neon, find_gene_field_neon_far};
#else
  return {find_gene_field_memmem, find_gene_field_memmem};
#endif
}

TEST(GeneFieldSearch, SelectsTheFastestPathThisBuildAndCpuRun) {
  const GeneFieldSearch selected = select_gene_field_search();
  EXPECT_EQ(selected.find, expected_gene_field_search().first) << selected.name;
  EXPECT_EQ(selected.find_far, expected_gene_field_search().second) << selected.name;
  // Its label is the one the list of paths gives the same function.
  bool listed = false;
  for (const GeneFieldSearch& search : gene_field_searches_this_cpu_runs()) {
    if (search.find == selected.find) {
      EXPECT_STREQ(search.name, selected.name);
      listed = true;
    }
  }
  EXPECT_TRUE(listed) << selected.name;
}

TEST(GeneFieldSearch, ListsEveryPathThisCpuRuns) {
  // What the tests here hold against memmem: a path left out of the list
  // would go untested.
  using Pair = std::pair<GeneFieldSearchFn, GeneFieldSearchFn>;
  std::vector<Pair> expected = {{find_gene_field_memmem, find_gene_field_memmem}};
#if defined(__x86_64__) || defined(__i386__)
  expected.emplace_back(find_gene_field_sse2, find_gene_field_sse2_far);
  if (__builtin_cpu_supports("avx2")) {
    expected.emplace_back(find_gene_field_avx2, find_gene_field_avx2_far);
  }
  if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx2")) {
    expected.emplace_back(find_gene_field_avx512bw, find_gene_field_avx512bw_far);
  }
#elif defined(__aarch64__)
  expected.emplace_back(find_gene_field_neon, find_gene_field_neon_far);
#endif
  std::vector<Pair> listed;
  for (const GeneFieldSearch& search : gene_field_searches_this_cpu_runs()) {
    listed.emplace_back(search.find, search.find_far);
  }
  EXPECT_EQ(listed, expected);
}

TEST(FindFirstGeneLine, ReturnsTheWholeFirstMatchingLine) {
  const NamePatterns patterns = build_name_patterns("ABC1");
  const std::string region =
      "##gff-version 3\n"
      "chr1\tRefSeq\tmRNA\t1\t9\t.\t+\t.\tgene=ABC1;x=y\n"
      "chr1\tRefSeq\tgene\t1\t9\t.\t+\t.\tgene=ABC2;x=y\n"
      "chr1\tRefSeq\tgene\t1\t9\t.\t+\t.\tgene=ABC1;first\n"
      "chr1\tRefSeq\tgene\t1\t9\t.\t+\t.\tgene=ABC1;second\n";
  for (const GeneFieldSearch& search : gene_field_searches_this_cpu_runs()) {
    const auto match = find_first_gene_line(region, patterns, search.find);
    ASSERT_TRUE(match) << search.name;
    EXPECT_EQ(*match, "chr1\tRefSeq\tgene\t1\t9\t.\t+\t.\tgene=ABC1;first\n") << search.name;
  }
}

TEST(FindFirstGeneLine, AgreesWithTheLineByLineRulesOnRandomInput) {
  std::mt19937 rng(20261218);
  const std::vector<std::string> names = {"AB1", "A", "", "gene", "ABCDEFGHIJ"};
  const auto searches = gene_field_searches_this_cpu_runs();
  for (int round = 0; round < 20000; ++round) {
    const std::string& name = names[static_cast<std::size_t>(round) % names.size()];
    const NamePatterns patterns = build_name_patterns(name);
    const std::string region = testing::random_gff_bytes(rng, name, 1 + (round % 60));
    const auto expected = where(region, find_first_gene_line_per_line(region, patterns));
    for (const GeneFieldSearch& search : searches) {
      ASSERT_EQ(where(region, find_first_gene_line(region, patterns, search.find)), expected)
          << search.name << " name '" << name << "' round " << round;
    }
  }
}

}  // namespace
}  // namespace gffgene
