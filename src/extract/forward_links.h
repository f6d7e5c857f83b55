// SPDX-License-Identifier: MIT
// With --children, when a child came before its parent: one pass that
// reads every line and keeps the links (ID -> parents) of the lines that
// may still gain names from lines after them (a parent not yet seen, or a
// parent that is such a line), so that their names are settled at the
// pass's end and the next pass finds every record whole, however deep a
// chain of children before parents runs. The links kept are bounded; past
// the bound the pass says so and the records grow a pass at a time. Pure:
// no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "record_set.h"

namespace gffgene::extract {

// The bytes of links a pass keeps at most.
inline constexpr std::size_t FORWARD_LINKS_BOUND = std::size_t{16} << 20;

struct ForwardLinks {
  struct Link {
    std::vector<std::string> parents;
    std::vector<std::uint32_t> names;  // ascending
  };
  std::unordered_map<std::string, Link, StringHash, std::equal_to<>> links;
  // The IDs seen so far in the pass, as a Bloom filter (no false
  // negatives: a parent it lacks is certainly not seen yet).
  std::unique_ptr<std::uint64_t[], decltype(&std::free)> seen{nullptr, &std::free};
  NameHashKeys hash_keys{};
  unsigned seen_block_bits = 17;  // 2^17 blocks of 512 bits
  std::size_t bytes = 0;          // held by links, roughly
  std::size_t bound = FORWARD_LINKS_BOUND;
  bool over_bound = false;  // links were dropped: settling is partial
  bool spoiled = false;     // a block was taken back: what was kept may be stale
};

// Starts a pass; false when the filter's memory cannot be had.
bool start_forward_links(ForwardLinks& links, const NameHashKeys& keys);

// One GFF3 line of the pass, with its ID (empty when it has none), its
// parents and the names it has now.
void note_line(ForwardLinks& links, std::string_view id, const std::string* parents,
               std::size_t parent_count, const std::vector<std::uint32_t>& names);

// The pass's end: gives every linked ID the names of its parents (linked
// or held as keys), to any depth, and adds them to the records as keys.
// Frees what the pass held.
void settle_forward_links(ForwardLinks& links, RecordSet& records);

}  // namespace gffgene::extract
