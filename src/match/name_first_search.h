// SPDX-License-Identifier: MIT
// Finding the first line of the gene by NAME's bytes first: every rule's
// pattern holds NAME, so a line without NAME's bytes cannot match, and where
// NAME is rare in the file a search for it passes over all but a few lines
// (the gene field search stops at every gene line). The per-line rules
// still decide each line looked at.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "name_match.h"
#include "pair_filtered_search.h"

namespace gffgene {

// How often each byte value occurs in a sample of the file.
using ByteCounts = std::array<std::uint64_t, 256>;

// Adds the bytes of `sample` to `counts`.
void count_bytes(std::string_view sample, ByteCounts& counts);

// The pair of NAME's bytes rarest together in `sample`, with how many
// filter hits a byte of such text gave. Byte counts rank the pairs (as if
// bytes were independent); the best few are then counted as pairs over the
// sample with `find`, since bytes of one word come together (the digits of
// numbers, "GN" of every gene name). Nullopt for a NAME that cannot be
// searched this way: empty (the empty NAME's patterns hold no NAME bytes)
// or longer than MAX_PAIR_FILTERED_NEEDLE.
struct NamePair {
  PairedNeedle needle;
  double candidates_per_byte = 0;
};
std::optional<NamePair> rarest_name_pair(std::string_view name, std::string_view sample,
                                         PairFilteredSearchFn find);

// What a name-first search did: the filter's hits, and the lines that hold
// NAME (each widened and given to the rules).
struct NameFirstWork {
  std::size_t candidates = 0;
  std::size_t lines = 0;
};

// A line looked at costs about this many filter hits (finding its ends,
// then the rules' searches, against one compare of NAME).
inline constexpr std::size_t LINE_WORK = 16;

struct NameFirstResult {
  std::optional<std::string_view> line;  // the first line of the gene
  // Where the search stopped for want of budget (a line start in the
  // region; the lines before it cannot match), or null when it searched the
  // whole region.
  const char* stopped_at = nullptr;
};

// `region` holds whole lines; only its last may lack a newline. Returns the
// first line whose text passes is_gene_feature_line and line_names_gene, as
// find_first_gene_line does, looking only at lines that hold `name`'s
// bytes; adds what it did to `work` and stops once candidates + LINE_WORK
// * lines passes `budget`.
NameFirstResult find_first_gene_line_name_first(std::string_view region,
                                                const NamePatterns& patterns,
                                                const PairedNeedle& name,
                                                PairFilteredSearchFn find_name, std::size_t budget,
                                                NameFirstWork& work);

}  // namespace gffgene
