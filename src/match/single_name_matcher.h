// SPDX-License-Identifier: MIT
// The matcher of one name: the first line of the gene, copied out.
#pragma once

#include <cstddef>

#include "gene_field_search.h"
#include "line_matcher.h"
#include "name_match.h"
#include "pair_counts.h"
#include "pair_filtered_search.h"

namespace gffgene {

// Which search each block of lines was given to (for the tests and the
// benchmark; the answer is the same either way).
struct FirstLineSearchStats {
  std::size_t name_first_blocks = 0;        // searched by NAME's bytes first, whole or in part
  std::size_t gene_field_first_blocks = 0;  // searched by the gene field alone
  std::size_t name_candidates = 0;          // places the name-first filter let through
  std::size_t pair_changes = 0;             // times a later sample moved the search to another pair
};

struct FirstLineSearchOptions {
  // False: every block is searched by the gene field first, the plain path
  // that the name-first search is tested against.
  bool name_first = true;
  PairFilteredSearchFn find_name = select_pair_filtered_search().find;
  // With a pair to move to, NAME first searches a block by stretches of
  // about `retally_every` bytes; after one where the pair was not rare, a
  // sample of `retally_sample` bytes spread over the rest of the block
  // weighs NAME's pairs again (name_pair_tally.h). retally_every 0: the
  // first block's pair throughout. 8 KiB hold the pair searched a few
  // times where it is as rare as a name-first search wants.
  std::size_t retally_every = std::size_t{1} << 20;
  std::size_t retally_sample = std::size_t{8} << 10;
  PairCountFn count_pairs = select_pair_count().count;
  FirstLineSearchStats* stats = nullptr;  // filled in when given
};

// Finds the first line that passes the rules for `patterns` and has the
// engine keep it, as read (newline and any bytes after a zero byte
// included), confirmed by the rules on its copy. It wants no more input
// once it has it. `patterns` (and `options.stats`) must outlive the
// matcher.
//
// The first block is searched by the gene field (a lookup that ends there
// costs nothing more); its bytes then choose a pair of NAME's bytes, and
// later blocks are searched for NAME first while that stays cheaper than
// stopping at every gene line, by the gene field for a while when not. The
// pair is weighed again on samples of later blocks, and the search moves
// to one rarer there.
LineMatcher first_line_matcher(const NamePatterns& patterns, GeneFieldSearchFn find_gene_field,
                               FirstLineSearchOptions options = {});

}  // namespace gffgene
