// SPDX-License-Identifier: MIT
// The pairs of NAME's bytes a name-first search may move to as the file
// goes on. The IDs and numbers of a file's first lines are short: a pair
// rare there (two digits of a long number) may stand on every other line
// further on, where another pair is rare. Samples of the blocks as they
// come count every pair among up to eight of NAME's offsets in one pass;
// older counts fade, so that the pair searched follows the file. Which
// pair is searched only filters: the rules decide every line either way.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "pair_counts.h"
#include "pair_filtered_search.h"

namespace gffgene {

struct NamePairTally {
  CountedOffsets offsets;
  std::array<double, MAX_COUNTED_PAIRS> weights{};  // faded counts, by pair_index
  std::size_t current = 0;                          // the pair searched
};

// A block's sample is this many pieces spread evenly over it: a file's
// lines go gene by gene (about 10 KiB each in a RefSeq annotation), each
// gene's lines full of its own name and numbers, so that one piece of a
// few KiB shows one gene's pairs, not the file's.
inline constexpr std::size_t SAMPLE_PIECES = 16;

// A tally of `chosen` (the pair searched from the start, counted first)
// and NAME's rarest other bytes in `first_block`, weighed over a sample of
// `sample_size` bytes of it. Nullopt where there is no other pair to move
// to (NAME's bytes fewer than two).
std::optional<NamePairTally> start_name_pair_tally(const PairedNeedle& chosen,
                                                   std::string_view first_block,
                                                   std::size_t sample_size, PairCountFn count);

// Adds the counts of a sample of `sample_size` bytes of `block` to the
// tally, the older ones halved first once for each of `periods` (at least
// one), and moves `current` to the rarest pair when the one searched stood
// clearly more often. True when it moved.
bool retally_name_pairs(NamePairTally& tally, std::string_view block, std::size_t sample_size,
                        std::size_t periods, PairCountFn count);

// The needle of the tally's `current` pair.
PairedNeedle current_name_pair(const NamePairTally& tally);

}  // namespace gffgene
