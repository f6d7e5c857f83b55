// SPDX-License-Identifier: MIT
#include "name_pair_tally.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "name_first_search.h"

namespace gffgene {

namespace {

// For a NAME longer than the offsets counted, its rarest bytes are those
// of this much of the first block, as for the first pair.
constexpr std::size_t BYTE_COUNT_SAMPLE = std::size_t{64} << 10;

// Each piece holds its share of the sample's starts, and the bytes the
// last of them reads, where the block has them; a block where the pieces
// would overlap is the sample whole.
void add_counts(NamePairTally& tally, std::string_view block, std::size_t sample_size,
                PairCountFn count) {
  std::size_t reach = sample_size / SAMPLE_PIECES + tally.offsets.needle.size() - 1;
  const std::size_t pieces = block.size() <= SAMPLE_PIECES * reach ? 1 : SAMPLE_PIECES;
  if (pieces == 1) reach = block.size();
  const auto piece = [&](std::size_t i) { return block.substr(block.size() / pieces * i, reach); };
  // The pieces lie far apart in memory the scan has not reached: all are
  // asked for first, so that their misses overlap (one by one, a sample
  // took 11 us, 3.5% of a 2 GiB scan).
  for (std::size_t i = 0; i < pieces; ++i) {
    const std::string_view bytes = piece(i);
    for (std::size_t at = 0; at < bytes.size(); at += 64) __builtin_prefetch(bytes.data() + at);
  }
  PairCounts counts{};
  for (std::size_t i = 0; i < pieces; ++i) {
    const std::string_view bytes = piece(i);
    count(bytes.data(), bytes.data() + bytes.size(), tally.offsets, counts);
  }
  for (std::size_t k = 0; k < counts.size(); ++k) {
    tally.weights[k] += static_cast<double>(counts[k]);
  }
}

}  // namespace

std::optional<NamePairTally> start_name_pair_tally(const PairedNeedle& chosen,
                                                   std::string_view first_block,
                                                   std::size_t sample_size, PairCountFn count) {
  const std::string_view name = chosen.bytes;
  if (name.size() < 2 || chosen.offset_a == chosen.offset_b) return std::nullopt;
  NamePairTally tally;
  tally.offsets.needle = name;
  tally.offsets.offsets[0] = static_cast<std::uint8_t>(chosen.offset_a);
  tally.offsets.offsets[1] = static_cast<std::uint8_t>(chosen.offset_b);
  tally.offsets.count = 2;
  // The other offsets by how rare their bytes are in the first sample
  // (all of them, for a NAME of eight bytes or fewer).
  std::vector<std::size_t> others;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (i != chosen.offset_a && i != chosen.offset_b) others.push_back(i);
  }
  if (others.size() > MAX_COUNTED_OFFSETS - 2) {
    ByteCounts bytes{};
    count_bytes(first_block.substr(0, BYTE_COUNT_SAMPLE), bytes);
    std::stable_sort(others.begin(), others.end(), [&](std::size_t x, std::size_t y) {
      return bytes[static_cast<unsigned char>(name[x])] <
             bytes[static_cast<unsigned char>(name[y])];
    });
    others.resize(MAX_COUNTED_OFFSETS - 2);
  }
  for (const std::size_t i : others) {
    tally.offsets.offsets[tally.offsets.count++] = static_cast<std::uint8_t>(i);
  }
  add_counts(tally, first_block, sample_size, count);
  tally.current = pair_index(0, 1, tally.offsets.count);
  return tally;
}

bool retally_name_pairs(NamePairTally& tally, std::string_view block, std::size_t sample_size,
                        std::size_t periods, PairCountFn count) {
  // Past 63 halvings nothing of a count that matters is left (and the
  // shift is done in integers: no libm, whose mapping the programs' start
  // under a tight address-space limit has no room for).
  const std::size_t halvings = std::clamp<std::size_t>(periods, 1, 63);
  const double kept = 1.0 / static_cast<double>(std::uint64_t{1} << halvings);
  for (double& weight : tally.weights) weight *= kept;
  add_counts(tally, block, sample_size, count);
  const std::size_t pairs = tally.offsets.count * (tally.offsets.count - 1) / 2;
  const double* const first = tally.weights.data();
  const auto rarest = static_cast<std::size_t>(std::min_element(first, first + pairs) - first);
  // A margin, so that two pairs about as rare do not trade places on
  // every sample's noise.
  if (tally.weights[rarest] * 1.5 + 2 >= tally.weights[tally.current]) return false;
  tally.current = rarest;
  return true;
}

PairedNeedle current_name_pair(const NamePairTally& tally) {
  const std::size_t count = tally.offsets.count;
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t j = i + 1; j < count; ++j) {
      if (pair_index(i, j, count) != tally.current) continue;
      const std::size_t a = tally.offsets.offsets[i];
      const std::size_t b = tally.offsets.offsets[j];
      return {tally.offsets.needle, std::min(a, b), std::max(a, b)};
    }
  }
  return {tally.offsets.needle, tally.offsets.offsets[0], tally.offsets.offsets[1]};
}

}  // namespace gffgene
