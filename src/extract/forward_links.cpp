// SPDX-License-Identifier: MIT
#include "forward_links.h"

#include <algorithm>
#include <iterator>

namespace gffgene::extract {

namespace {

// Remembers for one pass which IDs have gone by, in a Bloom filter, and keeps the parents and
// names of lines whose names may still change. start_forward_links comes first, as it allocates
// the filter and sets the hash keys; note_line then takes the lines in file order.
// settle_forward_links spreads names from parent to child until nothing grows, hands them to the
// record set and frees the filter, so another start is needed before more lines.
constexpr int SEEN_PROBES = 6;
constexpr std::size_t LINK_OVERHEAD = 96;  // a map node, a vector, a string header

std::size_t seen_words(const ForwardLinks& links) {
  return (std::size_t{1} << links.seen_block_bits) * 8;
}

template <typename OnBit>
bool for_each_seen_bit(const ForwardLinks& links, std::string_view id, OnBit&& on_bit) {
  const std::uint64_t hash = hash_name_bytes(id, links.hash_keys);
  // The top bits of the hash pick a block of eight words: with 17 block bits the shift is 47, and
  // all probes stay within those 512 bits.
  const std::size_t block = (hash >> (64 - links.seen_block_bits)) * 8;
  std::uint64_t bits = hash * 0x9e3779b97f4a7c15ULL;
  for (int probe = 0; probe < SEEN_PROBES; ++probe, bits >>= 9) {
    const unsigned bit = bits & 511;
    if (!on_bit(block + bit / 64, std::uint64_t{1} << (bit % 64))) return false;
  }
  return true;
}

bool seen(const ForwardLinks& links, std::string_view id) {
  return for_each_seen_bit(links, id, [&](std::size_t word, std::uint64_t bit) {
    return (links.seen[word] & bit) != 0;
  });
}

void mark_seen(ForwardLinks& links, std::string_view id) {
  for_each_seen_bit(links, id, [&](std::size_t word, std::uint64_t bit) {
    links.seen[word] |= bit;
    return true;
  });
}

// Merges `names` into `into`; true when `into` grew.
bool merge_names(std::vector<std::uint32_t>& into, const std::vector<std::uint32_t>& names) {
  // Both lists must be ascending. The result is what lets settling stop: {1, 3} gains nothing from
  // {3}, but grows to {1, 2, 3} from {2}.
  if (std::includes(into.begin(), into.end(), names.begin(), names.end())) return false;
  std::vector<std::uint32_t> merged;
  merged.reserve(into.size() + names.size());
  std::set_union(into.begin(), into.end(), names.begin(), names.end(), std::back_inserter(merged));
  into.swap(merged);
  return true;
}

}  // namespace

bool start_forward_links(ForwardLinks& links, const NameHashKeys& keys) {
  links.hash_keys = keys;
  links.links = decltype(links.links)(16, StringHash{keys});
  links.bytes = 0;
  links.over_bound = false;
  links.spoiled = false;
  links.seen.reset(
      static_cast<std::uint64_t*>(std::calloc(seen_words(links), sizeof(std::uint64_t))));
  return links.seen != nullptr;
}

void note_line(ForwardLinks& links, std::string_view id, const std::string* parents,
               std::size_t parent_count, const std::vector<std::uint32_t>& names) {
  if (id.empty()) return;
  // Linked when a parent is not seen yet (it may come later with names),
  // or is linked itself (its names may still grow).
  bool linked = links.links.contains(id);
  for (std::size_t index = 0; index < parent_count && !linked; ++index) {
    linked = !seen(links, parents[index]) || links.links.contains(parents[index]);
  }
  // Marked after the parents are tested, so that an ID naming itself is not taken for seen, and
  // before the early return, so that children of unlinked lines find it too.
  mark_seen(links, id);
  if (!linked || links.over_bound) return;
  auto [at, added] = links.links.try_emplace(std::string(id));
  ForwardLinks::Link& link = at->second;
  if (added) links.bytes += LINK_OVERHEAD + id.size();
  for (std::size_t index = 0; index < parent_count; ++index) {
    if (std::find(link.parents.begin(), link.parents.end(), parents[index]) == link.parents.end()) {
      link.parents.push_back(parents[index]);
      links.bytes += LINK_OVERHEAD / 2 + parents[index].size();
    }
  }
  links.bytes += merge_names(link.names, names) ? names.size() * sizeof(std::uint32_t) : 0;
  if (links.bytes > links.bound) {
    links.over_bound = true;
    // Frees the links at once; over_bound then keeps later lines from being linked until the next
    // start resets it.
    links.links.clear();
  }
}

void settle_forward_links(ForwardLinks& links, RecordSet& records) {
  if (!links.over_bound && !links.spoiled) {
    // Each linked ID takes its parents' names; when its own grow, its
    // linked children's are looked at again.
    std::unordered_map<std::string_view, std::vector<std::string_view>, StringHash, std::equal_to<>>
        children(16, StringHash{links.hash_keys});
    // These views, and those in children, point into strings owned by links.links, which must not
    // gain or lose entries until the loops are done.
    std::vector<std::string_view> work;
    for (const auto& [id, link] : links.links) {
      for (const std::string& parent : link.parents) {
        if (links.links.contains(parent)) children[parent].push_back(id);
      }
      work.push_back(id);
    }
    // Ends even when parents form a cycle, since children are queued again only after a list grew
    // and the names are finite. If C names B, B names A, and C is taken first, C gains nothing
    // yet; once B takes A's names, C is queued again and gets them.
    while (!work.empty()) {
      const std::string_view id = work.back();
      work.pop_back();
      ForwardLinks::Link& link = links.links.find(id)->second;
      bool grew = false;
      for (const std::string& parent : link.parents) {
        const auto linked = links.links.find(parent);
        if (linked != links.links.end()) {
          grew |= merge_names(link.names, linked->second.names);
        } else if (const auto* held = names_of(records, KeyKind::gff3_id, parent)) {
          grew |= merge_names(link.names, *held);
        }
      }
      if (!grew) continue;
      if (const auto found = children.find(id); found != children.end()) {
        work.insert(work.end(), found->second.begin(), found->second.end());
      }
    }
    for (const auto& [id, link] : links.links) {
      if (!link.names.empty()) add_key(records, KeyKind::gff3_id, id, link.names);
    }
  }
  links.links.clear();
  links.seen.reset();
  links.bytes = 0;
}

}  // namespace gffgene::extract
