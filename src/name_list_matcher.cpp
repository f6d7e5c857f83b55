#include "name_list_matcher.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>
#include <numeric>
#include <stdexcept>
#include <utility>

#include "gene_line_search.h"
#include "name_match.h"

namespace gffgene {

namespace {

constexpr std::array<bool, 256> DELIMITERS = [] {
  std::array<bool, 256> table{};
  table['='] = table[','] = table[';'] = true;
  return table;
}();

bool is_delimiter(char byte) { return DELIMITERS[static_cast<unsigned char>(byte)]; }

const char* next_delimiter(const char* from, const char* end) {
  while (from != end && !is_delimiter(*from)) {
    ++from;
  }
  return from;
}

// The line's end is not part of its last token, as in the end rule.
std::string_view without_line_end(std::string_view text) {
  if (text.ends_with("\r\n")) {
    text.remove_suffix(2);
  } else if (text.ends_with('\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// Only the attribute rule needs the bytes before its '=': "gene=" NAME ";".
bool follows_gene(const char* line_start, const char* equals_sign) {
  return equals_sign - line_start >= 4 && std::memcmp(equals_sign - 4, "gene", 4) == 0;
}

// A multiply-fold hash over 8-byte loads: the tokens are short (a gene name
// is rarely longer than 16 bytes), so two overlapping loads read every byte
// of most of them, and the length keeps keys of different sizes apart.
__extension__ using Wide = unsigned __int128;

constexpr std::uint64_t HASH_SEED = 0x9e3779b97f4a7c15U;
constexpr std::uint64_t HASH_FACTOR_A = 0xa0761d6478bd642fU;
constexpr std::uint64_t HASH_FACTOR_B = 0xe7037ed1a0b428dbU;

std::uint64_t fold_multiply(std::uint64_t a, std::uint64_t b) {
  const Wide product = static_cast<Wide>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

std::uint64_t load_8(const char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

std::uint64_t load_4(const char* at) {
  std::uint32_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

std::uint64_t hash_bytes(std::string_view bytes) {
  const char* at = bytes.data();
  std::size_t left = bytes.size();
  std::uint64_t state = HASH_SEED ^ left;
  for (; left > 16; at += 16, left -= 16) {
    state = fold_multiply(load_8(at) ^ HASH_FACTOR_A, load_8(at + 8) ^ state);
  }
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  if (left >= 8) {
    a = load_8(at);
    b = load_8(at + left - 8);
  } else if (left >= 4) {
    a = load_4(at);
    b = load_4(at + left - 4);
  } else if (left > 0) {
    a = static_cast<unsigned char>(at[0]) | static_cast<unsigned char>(at[left / 2]) << 8 |
        static_cast<std::uint64_t>(static_cast<unsigned char>(at[left - 1])) << 16;
  }
  return fold_multiply(a ^ HASH_FACTOR_A, b ^ state ^ HASH_FACTOR_B);
}

std::uint32_t tag_of(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }

const NameListIndex::Key* find_key(const NameListIndex& index, std::string_view token) {
  if (token.size() > index.longest_key) {
    return nullptr;
  }
  const std::uint64_t hash = hash_bytes(token);
  const std::uint32_t tag = tag_of(hash);
  const std::size_t mask = index.slots.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const NameListIndex::Slot slot = index.slots[at];
    if (slot.key == 0) {
      return nullptr;
    }
    if (slot.tag == tag) {
      const NameListIndex::Key& key = index.keys[slot.key - 1];
      if (key.bytes == token) {
        return &key;
      }
    }
  }
}

// The key for `bytes`, added when it is new. The table never fills: it is
// sized for every name before the first insertion.
NameListIndex::Key& key_for(NameListIndex& index, std::string_view bytes) {
  const std::uint64_t hash = hash_bytes(bytes);
  const std::size_t mask = index.slots.size() - 1;
  std::size_t at = hash & mask;
  for (; index.slots[at].key != 0; at = (at + 1) & mask) {
    NameListIndex::Key& key = index.keys[index.slots[at].key - 1];
    if (key.bytes == bytes) {
      return key;
    }
  }
  index.keys.push_back({bytes});
  index.slots[at] = {tag_of(hash), static_cast<std::uint32_t>(index.keys.size())};
  index.longest_key = std::max(index.longest_key, bytes.size());
  return index.keys.back();
}

// Whether the split name `name` stands in place after the '=' or ',' at
// `start`: each rule's own pattern, compared whole.
bool split_name_stands_at(std::string_view name, const char* line_start, const char* start,
                          const char* end) {
  const std::string_view rest(start + 1, static_cast<std::size_t>(end - start - 1));
  if (rest.size() > name.size() && rest.starts_with(name)) {
    const char after = rest[name.size()];
    if (after == ',' || (after == ';' && *start == '=' && follows_gene(line_start, start))) {
      return true;
    }
  }
  return *start == ',' && without_line_end(rest) == name;
}

// Calls on_name for each distinct name that the text of a gene feature line
// names; a name may be reported more than once.
template <typename OnName>
void for_each_name_of_text(const NameListIndex& index, std::string_view text, OnName&& on_name) {
  const char* const line_start = text.data();
  const char* const end = line_start + text.size();
  const bool has_split_names = !index.split_names.empty();
  for (const char* start = next_delimiter(line_start, end); start != end;) {
    const char* const stop = next_delimiter(start + 1, end);
    if (*start != ';') {
      const std::string_view token(start + 1, static_cast<std::size_t>(stop - start - 1));
      if (stop == end) {
        // Only the end rule accepts a token that runs to the text's end.
        if (*start == ',') {
          const NameListIndex::Key* key = find_key(index, without_line_end(token));
          if (key != nullptr && key->plain_name != NO_NAME) {
            on_name(key->plain_name);
          }
        }
        break;
      }
      const bool plain_rule_holds =
          *stop == ',' || (*stop == ';' && *start == '=' && follows_gene(line_start, start));
      if (plain_rule_holds || has_split_names) {
        if (const NameListIndex::Key* key = find_key(index, token)) {
          if (plain_rule_holds && key->plain_name != NO_NAME) {
            on_name(key->plain_name);
          }
          for (std::uint32_t i = key->split_begin; i != key->split_end; ++i) {
            const NameListIndex::SplitName& split = index.split_names[i];
            if (split.first_delimiter == *stop &&
                split_name_stands_at(split.bytes, line_start, start, end)) {
              on_name(split.name);
            }
          }
        }
      }
    }
    start = stop;
  }
}

std::string_view bytes_after(std::string_view line, const char* end) {
  const char* const after = line.data() + line.size();
  return {after, static_cast<std::size_t>(end - after)};
}

// Records the first line of each wanted name in `lines`. Each step either
// completes or changes nothing, so an allocation that fails midway leaves
// a sound state.
void look_for_names(NameListSearch& search, std::string_view lines) {
  const char* const end = lines.data() + lines.size();
  while (search.names_wanted != 0) {
    const auto candidate = next_gene_field_line(lines, search.find_gene_field);
    if (!candidate) {
      break;
    }
    lines = bytes_after(*candidate, end);
    const std::string_view text = line_text(*candidate);
    // The block search saw the gene field in the line's bytes; only a zero
    // byte can hide it from the text.
    if (text.size() != candidate->size() && !is_gene_feature_line(text)) {
      continue;
    }
    bool copied = false;
    for_each_name_of_text(search.index, text, [&](std::uint32_t name) {
      if (search.line_of[name] != 0) {
        return;
      }
      if (!copied) {
        search.lines.emplace_back(text);
        copied = true;
      }
      search.line_of[name] = static_cast<std::uint32_t>(search.lines.size());
      search.found_in_last_take.push_back(name);  // within its reserved room
      --search.names_wanted;
    });
  }
}

}  // namespace

NameListIndex build_name_list_index(const std::vector<std::string_view>& names) {
  if (names.size() >= NO_NAME) {
    throw std::length_error("too many names");
  }
  NameListIndex index;
  std::vector<std::uint32_t> order(names.size());
  std::iota(order.begin(), order.end(), 0U);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return names[a] < names[b]; });
  std::vector<std::string_view> distinct;
  index.distinct_of.resize(names.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i == 0 || names[order[i]] != names[order[i - 1]]) {
      distinct.push_back(names[order[i]]);
    }
    index.distinct_of[order[i]] = static_cast<std::uint32_t>(distinct.size() - 1);
  }
  order = {};
  index.distinct_names = distinct.size();
  // At most half full, so that a miss ends within a probe or two.
  index.slots.resize(std::max<std::size_t>(16, std::bit_ceil(2 * distinct.size())));
  index.keys.reserve(distinct.size());

  std::vector<std::pair<std::uint32_t, NameListIndex::SplitName>> splits;
  for (std::uint32_t name = 0; name < distinct.size(); ++name) {
    const std::string_view bytes = distinct[name];
    if (bytes.find('\0') != std::string_view::npos) {
      continue;
    }
    ++index.findable_names;
    const auto piece_end = std::find_if(bytes.begin(), bytes.end(), is_delimiter);
    if (piece_end == bytes.end()) {
      key_for(index, bytes).plain_name = name;
    } else {
      const auto piece_length = static_cast<std::size_t>(piece_end - bytes.begin());
      // keys never reallocates: it holds room for every distinct name.
      const NameListIndex::Key& key = key_for(index, bytes.substr(0, piece_length));
      splits.push_back(
          {static_cast<std::uint32_t>(&key - index.keys.data()), {bytes, *piece_end, name}});
    }
  }
  std::stable_sort(splits.begin(), splits.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [key, split] : splits) {
    NameListIndex::Key& owner = index.keys[key];
    if (owner.split_begin == owner.split_end) {
      owner.split_begin = owner.split_end = static_cast<std::uint32_t>(index.split_names.size());
    }
    index.split_names.push_back(split);
    ++owner.split_end;
  }
  return index;
}

std::vector<std::uint32_t> names_of_line(const NameListIndex& index, std::string_view raw_line) {
  std::vector<std::uint32_t> found;
  const std::string_view text = line_text(raw_line);
  if (is_gene_feature_line(text)) {
    for_each_name_of_text(index, text, [&](std::uint32_t name) {
      if (std::find(found.begin(), found.end(), name) == found.end()) {
        found.push_back(name);
      }
    });
  }
  return found;
}

NameListSearch start_name_list_search(const std::vector<std::string_view>& names,
                                      GeneFieldSearchFn find_gene_field) {
  NameListSearch search;
  search.index = build_name_list_index(names);
  search.find_gene_field = find_gene_field;
  search.line_of.assign(search.index.distinct_names, 0);
  search.names_wanted = search.index.findable_names;
  search.found_in_last_take.reserve(search.index.findable_names);
  return search;
}

bool take_name_list_lines(NameListSearch& search, std::string_view lines) {
  search.found_in_last_take.clear();
  search.lines_before_last_take = search.lines.size();
  if (search.out_of_memory) {
    return true;
  }
  try {
    look_for_names(search, lines);
  } catch (const std::bad_alloc&) {
    // A line that cannot be copied cannot be reported, and a later line
    // would not be its name's first: the scan ends here, as at a read
    // failure, with what was found before.
    search.out_of_memory = true;
    return true;
  }
  return search.names_wanted == 0;
}

void forget_last_name_list_lines(NameListSearch& search) {
  for (const std::uint32_t name : search.found_in_last_take) {
    search.line_of[name] = 0;
    ++search.names_wanted;
  }
  search.found_in_last_take.clear();
  search.lines.resize(search.lines_before_last_take);
}

LineMatcher name_list_line_matcher(NameListSearch& search) {
  return {[&search](std::string_view lines) { return take_name_list_lines(search, lines); },
          [&search] { forget_last_name_list_lines(search); }};
}

std::optional<std::string_view> found_line(const NameListSearch& search, std::size_t position) {
  const std::uint32_t line = search.line_of[search.index.distinct_of[position]];
  if (line == 0) {
    return std::nullopt;
  }
  return search.lines[line - 1];
}

}  // namespace gffgene
