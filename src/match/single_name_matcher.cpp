// SPDX-License-Identifier: MIT
#include "single_name_matcher.h"

#include <algorithm>
#include <memory>

#include "gene_line_search.h"
#include "name_first_search.h"
#include "name_pair_tally.h"

namespace gffgene {

namespace {

// The pair is chosen over at most this much of the first block: 64 KiB
// hold hundreds of lines, enough for a pair's share, counted in ~50 us.
constexpr std::size_t SAMPLE_SIZE = std::size_t{64} << 10;

// A name-first block may look at this many lines more than the gene lines
// the gene field search would have stopped at, so that a block with few
// gene lines still tries.
constexpr std::size_t SPARE_LINES = 16;

// A sample costs about 4 us (its pieces fetched from memory, every pair
// counted), what 1000 filter hits cost: one is taken after a stretch where
// the pair let through one place in this many bytes or more, no sooner
// than a stretch after the last, and up to this many stretches after the
// last where it moved nothing.
constexpr std::size_t RARE_ENOUGH = std::size_t{4} << 10;
constexpr std::size_t MAX_RETALLY_GAPS = 64;

// Where NAME's bytes turn out dense, the gene field search takes the next
// stretch of this many bytes, twice as many after each failed try up to
// the maximum: a file where NAME is on every line costs a few short tries.
constexpr std::size_t MIN_FALLBACK_BYTES = std::size_t{16} << 20;
constexpr std::size_t MAX_FALLBACK_BYTES = std::size_t{1} << 30;

struct FirstLineSearch {
  FirstLineSearch(const NamePatterns& patterns_, GeneFieldSearchFn find_gene_field_,
                  FirstLineSearchOptions options_)
      : patterns(patterns_), find_gene_field(find_gene_field_), options(options_) {}

  const NamePatterns& patterns;
  GeneFieldSearchFn find_gene_field;
  FirstLineSearchOptions options;
  bool pair_chosen = false;
  std::optional<NamePair> pair;        // set once chosen and rare enough
  std::optional<NamePairTally> tally;  // with the pair, where NAME has others
  std::size_t retally_at = 0;          // the next sample at or after this byte
  std::size_t tallied_at = 0;          // where the last sample was taken
  std::size_t retally_gap = 0;         // bytes from the last sample to the next
  std::size_t stretch_candidates = 0;  // the filter's hits in the stretch so far,
  std::size_t stretch_bytes = 0;       // in this many bytes
  bool retally_pending = false;        // a stretch asked for a sample
  std::size_t gene_lines = 0;          // lines the gene field search gave the rules,
  std::size_t gene_bytes = 0;          // in this many bytes
  std::size_t bytes_taken = 0;         // before the block being searched
  std::size_t gene_field_until = 0;    // blocks before this byte: gene field first
  std::size_t fallback_bytes = MIN_FALLBACK_BYTES;

  std::optional<std::string_view> by_gene_field(std::string_view lines) {
    if (options.stats != nullptr) ++options.stats->gene_field_first_blocks;
    std::size_t looked_at = 0;
    const auto line = find_first_gene_line(lines, patterns, find_gene_field, &looked_at);
    gene_lines += looked_at;
    gene_bytes += lines.size();
    return line;
  }

  // Gene lines expected in `size` bytes, one more than seen so that a
  // stretch without any still allows a few.
  std::size_t gene_lines_in(std::size_t size) const {
    if (gene_bytes == 0) return size;
    return static_cast<std::size_t>(static_cast<double>(size) *
                                    static_cast<double>(gene_lines + 1) /
                                    static_cast<double>(gene_bytes));
  }

  void choose_pair(std::string_view first_lines) {
    pair_chosen = true;
    pair = rarest_name_pair(std::string_view(patterns.trailing_element_pattern).substr(1),
                            first_lines.substr(0, SAMPLE_SIZE), options.find_name);
    // Denser than the gene lines: NAME first would stop more often.
    if (pair && pair->candidates_per_byte * static_cast<double>(first_lines.size()) >
                    static_cast<double>(LINE_WORK * gene_lines_in(first_lines.size()))) {
      pair.reset();
    }
    if (pair && options.retally_every != 0) {
      tally = start_name_pair_tally(pair->needle, first_lines, options.retally_sample,
                                    options.count_pairs);
      tallied_at = first_lines.size();
      retally_at = tallied_at;
      retally_gap = options.retally_every;
    }
  }

  // A stretch of about `retally_every` bytes (of one block or several)
  // where the pair let through one place in RARE_ENOUGH bytes or more asks
  // for a sample of what follows, when the last lies far enough behind: a
  // file's next lines may hold the pair on every line (a run of gene
  // numbers that share it), and a stretch shows it for free.
  void note_stretch(std::size_t candidates, std::size_t size, std::size_t end) {
    stretch_candidates += candidates;
    stretch_bytes += size;
    if (stretch_bytes < options.retally_every) return;
    if (stretch_candidates * RARE_ENOUGH >= stretch_bytes && end >= retally_at) {
      retally_pending = true;
    }
    stretch_candidates = 0;
    stretch_bytes = 0;
  }

  // The sample asked for, of the lines at byte `at` of the file, once they
  // hold one (a block's edge line waits for the block after it). The older
  // counts fade by the bytes since they were taken. A sample that moved
  // nothing puts the next twice as far off: where every pair is about as
  // common, samples do not follow every stretch.
  void retally_if_due(std::string_view lines, std::size_t at) {
    if (!retally_pending || lines.size() < options.retally_sample) return;
    retally_pending = false;
    const std::size_t periods = (at - tallied_at) / options.retally_every;
    tallied_at = at;
    const bool moved =
        retally_name_pairs(*tally, lines, options.retally_sample, periods, options.count_pairs);
    retally_gap = moved ? options.retally_every
                        : std::min(2 * retally_gap, MAX_RETALLY_GAPS * options.retally_every);
    retally_at = at + retally_gap;
    if (!moved) return;
    pair->needle = current_name_pair(*tally);
    if (options.stats != nullptr) ++options.stats->pair_changes;
  }

  // `lines`' first lines up to the first line end at or past `size` bytes.
  static std::string_view stretch_of(std::string_view lines, std::size_t size) {
    if (lines.size() <= size) return lines;
    const std::size_t newline = lines.find('\n', size - 1);
    return newline == std::string_view::npos ? lines : lines.substr(0, newline + 1);
  }

  // `lines` lie `offset` bytes into the block being searched. With a
  // tally, they are searched by stretches, each by the pair the last
  // sample chose.
  std::optional<std::string_view> by_name(std::string_view lines, std::size_t offset) {
    if (options.stats != nullptr) ++options.stats->name_first_blocks;
    NameFirstWork work;
    const std::size_t budget = LINE_WORK * (gene_lines_in(lines.size()) + SPARE_LINES);
    std::string_view rest = lines;
    for (;;) {
      const std::string_view stretch =
          tally ? stretch_of(rest, options.retally_every - stretch_bytes) : rest;
      const std::size_t before = work.candidates;
      const NameFirstResult result = find_first_gene_line_name_first(
          stretch, patterns, pair->needle, options.find_name, budget, work);
      const std::size_t candidates = work.candidates - before;
      if (options.stats != nullptr) options.stats->name_candidates += candidates;
      if (result.stopped_at != nullptr) {
        gene_field_until = bytes_taken + lines.size() + fallback_bytes;
        fallback_bytes = std::min(2 * fallback_bytes, MAX_FALLBACK_BYTES);
        const char* const end = lines.data() + lines.size();
        return by_gene_field(
            std::string_view(result.stopped_at, static_cast<std::size_t>(end - result.stopped_at)));
      }
      if (result.line) {
        fallback_bytes = MIN_FALLBACK_BYTES;
        return result.line;
      }
      rest.remove_prefix(stretch.size());
      const std::size_t at =
          bytes_taken + offset + static_cast<std::size_t>(rest.data() - lines.data());
      if (tally) note_stretch(candidates, stretch.size(), at);
      if (rest.empty()) {
        fallback_bytes = MIN_FALLBACK_BYTES;
        return std::nullopt;
      }
      retally_if_due(rest, at);
    }
  }

  bool take(std::string_view lines, LineKeeper& keeper) {
    if (tally) retally_if_due(lines, bytes_taken);
    const char* const end = lines.data() + lines.size();
    std::string_view rest = lines;
    for (;;) {
      const bool name_first = pair && bytes_taken >= gene_field_until;
      const auto line = name_first
                            ? by_name(rest, static_cast<std::size_t>(rest.data() - lines.data()))
                            : by_gene_field(rest);
      if (!line) break;
      if (keeper.keep_if_confirmed(*line, [this](std::string_view copy, LineNames&) {
            return is_line_of_gene(copy, patterns);
          })) {
        return true;
      }
      // The bytes changed under the search (a block scanned in place), or
      // the copy could not be had: that line did not match after all.
      if (keeper.out_of_memory()) return true;
      const char* const after = line->data() + line->size();
      rest = {after, static_cast<std::size_t>(end - after)};
    }
    if (!pair_chosen && options.name_first) choose_pair(lines);
    bytes_taken += lines.size();
    return false;
  }
};

}  // namespace

LineMatcher first_line_matcher(const NamePatterns& patterns, GeneFieldSearchFn find_gene_field,
                               FirstLineSearchOptions options) {
  auto search = std::make_shared<FirstLineSearch>(patterns, find_gene_field, options);
  // The line found in a block taken back is the engine's to forget; the
  // pair chosen and the counts stay (they only steer the search).
  return {
      [search](std::string_view lines, LineKeeper& keeper) { return search->take(lines, keeper); },
      {},
      {}};
}

}  // namespace gffgene
