// SPDX-License-Identifier: MIT
#include "name_first_search.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace gffgene {

namespace {

const char* line_end_after(const char* from, const char* end) {
  const void* newline = std::memchr(from, '\n', static_cast<std::size_t>(end - from));
  return newline != nullptr ? static_cast<const char*>(newline) + 1 : end;
}

// Pairs counted over the sample, of those the byte counts rank first: a
// count costs a vector pass over the sample (about 3 us for 64 KiB).
constexpr std::size_t MEASURED_PAIRS = 8;

}  // namespace

void count_bytes(std::string_view sample, ByteCounts& counts) {
  // Four tables, so that a run of one byte value does not wait on its own
  // increments.
  std::array<std::array<std::uint32_t, 256>, 4> tables{};
  std::size_t i = 0;
  for (; i + 4 <= sample.size(); i += 4) {
    for (std::size_t k = 0; k < 4; ++k) ++tables[k][static_cast<unsigned char>(sample[i + k])];
  }
  for (; i < sample.size(); ++i) ++tables[0][static_cast<unsigned char>(sample[i])];
  for (std::size_t value = 0; value < 256; ++value) {
    counts[value] +=
        std::uint64_t{tables[0][value]} + tables[1][value] + tables[2][value] + tables[3][value];
  }
}

std::optional<NamePair> rarest_name_pair(std::string_view name, std::string_view sample,
                                         PairFilteredSearchFn find) {
  if (name.empty() || name.size() > MAX_PAIR_FILTERED_NEEDLE) return std::nullopt;
  ByteCounts counts{};
  count_bytes(sample, counts);
  struct Ranked {
    double estimate;
    PairedNeedle needle;
  };
  std::vector<Ranked> pairs;
  const auto count_of = [&](char byte) {
    return static_cast<double>(counts[static_cast<unsigned char>(byte)] + 1);
  };
  if (name.size() == 1) pairs.push_back({count_of(name[0]), {name, 0, 0}});
  for (std::size_t a = 0; a < name.size(); ++a) {
    for (std::size_t b = a + 1; b < name.size(); ++b) {
      pairs.push_back({count_of(name[a]) * count_of(name[b]), {name, a, b}});
    }
  }
  const std::size_t measured = std::min(pairs.size(), MEASURED_PAIRS);
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const Ranked& x, const Ranked& y) { return x.estimate < y.estimate; });
  NamePair best;
  std::size_t best_candidates = 0;
  const char* const end = sample.data() + sample.size();
  for (std::size_t i = 0; i < measured; ++i) {
    std::size_t candidates = 0;
    for (const char* from = sample.data(); from < end;) {
      const char* hit = find(from, end, pairs[i].needle, candidates);
      if (hit == end) break;
      from = hit + 1;
    }
    if (i == 0 || candidates < best_candidates) {
      best.needle = pairs[i].needle;
      best_candidates = candidates;
    }
  }
  // One more hit than seen: a pair the sample lacks is rare, not absent.
  best.candidates_per_byte =
      static_cast<double>(best_candidates + 1) / static_cast<double>(sample.size() + 1);
  return best;
}

NameFirstResult find_first_gene_line_name_first(std::string_view region,
                                                const NamePatterns& patterns,
                                                const PairedNeedle& name,
                                                PairFilteredSearchFn find_name, std::size_t budget,
                                                NameFirstWork& work) {
  const char* const end = region.data() + region.size();
  const char* from = region.data();  // a line start; no line before it can match
  while (from < end) {
    if (work.candidates + LINE_WORK * work.lines > budget) return {std::nullopt, from};
    const char* const hit = find_name(from, end, name, work.candidates);
    if (hit == end) break;
    // Every line that holds NAME whole and starts before the hit's line
    // would have held an earlier hit: the hit's line is the next that can
    // match.
    const char* line_start = from;
    if (const void* newline_before = memrchr(from, '\n', static_cast<std::size_t>(hit - from))) {
      line_start = static_cast<const char*>(newline_before) + 1;
    }
    const char* const line_end = line_end_after(hit, end);
    const std::string_view raw_line(line_start, static_cast<std::size_t>(line_end - line_start));
    ++work.lines;
    const std::string_view text = line_text(raw_line);
    if (is_gene_feature_line(text) && line_names_gene(text, patterns)) return {raw_line, nullptr};
    from = line_end;
  }
  return {};
}

}  // namespace gffgene
