/*
 * Holds the vector searches for a gene field, and the line search built on them, to the results of
 * simpler code. The memmem search is the yardstick for single fields, and a search that goes line
 * by line is the one for whole lines. Both levels loop over the same list of searches, cut down to
 * what the CPU can run, and put the search's name into each failure message.
 */
#include "gene_line_search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "gene_field_search.h"
#include "random_gff.h"

namespace gffgene {
namespace {

const std::vector<GeneFieldSearch> ALL_SEARCHES = {{"memmem", find_gene_field_memmem},
                                                   {"sse2", find_gene_field_sse2},
                                                   {"avx2", find_gene_field_avx2}};

// Running AVX2 code on a CPU without it would end the whole test program with an illegal
// instruction. SSE2 is part of every x86-64 CPU and needs no check.
std::vector<GeneFieldSearch> searches_this_cpu_runs() {
  std::vector<GeneFieldSearch> runnable;
  for (const GeneFieldSearch& search : ALL_SEARCHES) {
    if (std::string_view(search.name) != "avx2" || __builtin_cpu_supports("avx2")) {
      runnable.push_back(search);
    }
  }
  return runnable;
}

// Offset and length of a match within its region, or {-1, 0} for none.
std::pair<long, std::size_t> where(std::string_view region,
                                   const std::optional<std::string_view>& match) {
  if (!match) {
    return {-1, 0};
  }
  // Comparing offsets rather than text tells two identical lines apart; `match` must point into
  // `region`.
  return {match->data() - region.data(), match->size()};
}

TEST(GeneFieldSearch, EveryPathFindsTheFirstGeneFieldAtEveryOffsetAndLength) {
  for (const GeneFieldSearch& search : searches_this_cpu_runs()) {
    for (std::size_t size = 0; size <= 160; ++size) {
      // Written as a sum because size - 6 would wrap for the sizes below 6, which so run no round
      // at all.
      for (std::size_t at = 0; at + 6 <= size; ++at) {
        // Exactly `size` bytes on the heap, so a load past the end shows
        // under AddressSanitizer; near misses fill the rest.
        std::vector<char> bytes(size, 'g');
        // Tabs five bytes apart are spaced as in "\tgene\t", so the filler agrees with the field
        // at both ends and differs only in the letters between.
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
  // In turn: a space before the tab, a capital, a letter too few, a letter too many, and a field
  // cut off by the end of the input.
  const std::string near_misses = std::string(1000, 'x') + "\tgene \tGene\t\tgen\t\tgenes\tgene";
  for (const GeneFieldSearch& search : searches_this_cpu_runs()) {
    const char* end = near_misses.data() + near_misses.size();
    // A search reports no match by returning its end pointer.
    EXPECT_EQ(search.find(near_misses.data(), end), end) << search.name;
  }
}

TEST(GeneFieldSearch, SelectedPathIsTheOneTheBuildAsks) {
#ifdef GFFGENE_PORTABLE_SEARCH
  EXPECT_STREQ(select_gene_field_search().name, "memmem");
#else
  EXPECT_STREQ(select_gene_field_search().name, __builtin_cpu_supports("avx2") ? "avx2" : "sse2");
#endif
}

TEST(FindFirstGeneLine, ReturnsTheWholeFirstMatchingLine) {
  const NamePatterns patterns = build_name_patterns("ABC1");
  // The mRNA line has the right name but the wrong type, and ABC2 the right type but the wrong
  // name. The last two lines both match and differ in their tails, which shows that the earlier
  // one wins.
  const std::string region =
      "##gff-version 3\n"
      "chr1\tRefSeq\tmRNA\t1\t9\t.\t+\t.\tgene=ABC1;x=y\n"
      "chr1\tRefSeq\tgene\t1\t9\t.\t+\t.\tgene=ABC2;x=y\n"
      "chr1\tRefSeq\tgene\t1\t9\t.\t+\t.\tgene=ABC1;first\n"
      "chr1\tRefSeq\tgene\t1\t9\t.\t+\t.\tgene=ABC1;second\n";
  for (const GeneFieldSearch& search : searches_this_cpu_runs()) {
    const auto match = find_first_gene_line(region, patterns, search.find);
    ASSERT_TRUE(match) << search.name;
    EXPECT_EQ(*match, "chr1\tRefSeq\tgene\t1\t9\t.\t+\t.\tgene=ABC1;first\n") << search.name;
  }
}

TEST(FindFirstGeneLine, AgreesWithTheLineByLineRulesOnRandomInput) {
  // The fixed seed gives the same rounds on each run, so a reported round can be repeated.
  std::mt19937 rng(20261218);
  const std::vector<std::string> names = {"AB1", "A", "", "gene", "ABCDEFGHIJ"};
  const auto searches = searches_this_cpu_runs();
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
