// SPDX-License-Identifier: MIT
#include "name_list_matcher.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__aarch64__)
#include <arm_neon.h>
#endif

#include "gene_line_search.h"
#include "name_match.h"

namespace gffgene {

namespace {

constexpr int BLOCK = 64;  // bytes a call of delimiter_bits covers

bool is_delimiter(char byte) { return byte == '=' || byte == ',' || byte == ';'; }

std::uint64_t delimiter_bits(const char* bytes) {
#if defined(__SSE2__) && !defined(GFFGENE_PORTABLE_SEARCH)
  return delimiter_bits_sse2(bytes);
#elif defined(__aarch64__) && !defined(GFFGENE_PORTABLE_SEARCH)
  return delimiter_bits_neon(bytes);
#else
  return delimiter_bits_scalar(bytes);
#endif
}

// Calls on_delimiter(offset) for each byte of D in `text`, in order. A
// branch per delimiter, not per byte: a gene line holds ~25 of them in
// ~300 bytes.
template <typename OnDelimiter>
void for_each_delimiter(std::string_view text, OnDelimiter&& on_delimiter) {
  std::size_t base = 0;
  const auto visit = [&](std::uint64_t bits) {
    for (; bits != 0; bits &= bits - 1) {
      on_delimiter(base + static_cast<std::size_t>(std::countr_zero(bits)));
    }
  };
  for (; text.size() - base >= BLOCK; base += BLOCK) {
    visit(delimiter_bits(text.data() + base));
  }
  if (base < text.size()) {
    // The tail, padded with zero bytes (no delimiter): no load passes the
    // text's end.
    char tail[BLOCK] = {};
    std::memcpy(tail, text.data() + base, text.size() - base);
    visit(delimiter_bits(tail));
  }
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
bool follows_gene(std::string_view text, std::size_t equals_sign) {
  return equals_sign >= 4 && std::memcmp(text.data() + equals_sign - 4, "gene", 4) == 0;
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
    const auto byte = [&](std::size_t i) {
      return static_cast<std::uint64_t>(static_cast<unsigned char>(at[i]));
    };
    a = byte(0) | byte(left / 2) << 8 | byte(left - 1) << 16;
  }
  return fold_multiply(a ^ HASH_FACTOR_A, b ^ state ^ HASH_FACTOR_B);
}

// The first min(8, size) bytes as one word, zero-padded, read without
// passing the end.
std::uint64_t head_of(std::string_view bytes) {
  const char* at = bytes.data();
  const std::size_t size = bytes.size();
  if (size >= 8) {
    return load_8(at);
  }
  if (size >= 4) {
    return load_4(at) | load_4(at + size - 4) << (8 * (size - 4));
  }
  std::uint64_t head = 0;
  for (std::size_t i = 0; i < size; ++i) {
    head |= static_cast<std::uint64_t>(static_cast<unsigned char>(at[i])) << (8 * i);
  }
  return head;
}

std::uint32_t tag_of(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }

using Key = NameListIndex::Key;
using Slot = NameListIndex::Slot;

bool key_is(const Key& key, std::string_view bytes) {
  return key.size == bytes.size() && key.head == head_of(bytes) &&
         (bytes.size() <= 8 || std::memcmp(key.data + 8, bytes.data() + 8, bytes.size() - 8) == 0);
}

// At most half full, so that a miss ends within a probe or two.
std::vector<Slot> slots_for(std::size_t keys) {
  return std::vector<Slot>(std::max<std::size_t>(16, std::bit_ceil(2 * keys)));
}

const Key* find_key(const std::vector<Slot>& slots, const std::vector<Key>& keys,
                    std::string_view token, std::uint64_t hash) {
  const std::uint32_t tag = tag_of(hash);
  const std::size_t mask = slots.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const Slot slot = slots[at];
    if (slot.key == 0) {
      return nullptr;
    }
    if (slot.tag == tag && key_is(keys[slot.key - 1], token)) {
      return &keys[slot.key - 1];
    }
  }
}

// The key for `bytes`, added when it is new. The slots never fill: they
// are sized for every key before the first is added, and `keys` has room
// reserved for all of them, so references into it stay valid.
Key& key_for(std::vector<Slot>& slots, std::vector<Key>& keys, std::string_view bytes) {
  const std::uint64_t hash = hash_bytes(bytes);
  const std::uint32_t tag = tag_of(hash);
  const std::size_t mask = slots.size() - 1;
  std::size_t at = hash & mask;
  for (; slots[at].key != 0; at = (at + 1) & mask) {
    Key& key = keys[slots[at].key - 1];
    if (slots[at].tag == tag && key_is(key, bytes)) {
      return key;
    }
  }
  if (bytes.size() > UINT32_MAX) {
    throw std::length_error("name too long");
  }
  keys.push_back(
      {head_of(bytes), static_cast<std::uint32_t>(bytes.size()), NO_NAME, bytes.data(), 0, 0});
  slots[at] = {tag_of(hash), static_cast<std::uint32_t>(keys.size())};
  return keys.back();
}

// Whether the split name `name` stands in place after the '=' or ',' at
// offset `start` of `text`: each rule's own pattern, compared whole.
bool split_name_stands_at(std::string_view name, std::string_view text, std::size_t start) {
  const std::string_view rest = text.substr(start + 1);
  if (rest.size() > name.size() && rest.starts_with(name)) {
    const char after = rest[name.size()];
    if (after == ',' || (after == ';' && text[start] == '=' && follows_gene(text, start))) {
      return true;
    }
  }
  return text[start] == ',' && without_line_end(rest) == name;
}

// A token to look up: its bytes, where its delimiter stands, and what the
// rules allow it.
struct TokenLookup {
  std::string_view token;
  std::size_t start;  // offset of the '=' or ',' before it
  std::uint64_t hash;
  char closer;            // the delimiter after it; '\0' for the end rule
  bool plain_rule_holds;  // a name without a delimiter would be accepted
};

// Lookups wait in batches of this many: their slots are fetched from
// memory together rather than one after another.
constexpr std::size_t LOOKUP_BATCH = 16;

// Calls on_name for each distinct name that the text of a gene feature line
// names; a name may be reported more than once.
template <typename OnName>
void for_each_name_of_text(const NameListIndex& index, std::string_view text, OnName&& on_name) {
  const bool has_split_names = !index.split_names.empty();
  const std::size_t mask = index.slots.size() - 1;
  TokenLookup batch[LOOKUP_BATCH];
  std::size_t waiting = 0;
  const auto look_up_batch = [&] {
    for (std::size_t i = 0; i < waiting; ++i) {
      const TokenLookup& lookup = batch[i];
      const Key* key = find_key(index.slots, index.keys, lookup.token, lookup.hash);
      if (key == nullptr) {
        continue;
      }
      if (lookup.plain_rule_holds && key->plain_name != NO_NAME) {
        on_name(key->plain_name);
      }
      for (std::uint32_t s = key->split_begin; s != key->split_end; ++s) {
        const NameListIndex::SplitName& split = index.split_names[s];
        if (split.first_delimiter == lookup.closer &&
            split_name_stands_at(split.bytes, text, lookup.start)) {
          on_name(split.name);
        }
      }
    }
    waiting = 0;
  };
  const auto look_up = [&](std::string_view token, std::size_t start, char closer,
                           bool plain_rule_holds) {
    if (token.size() > index.longest_key) {
      return;
    }
    const std::uint64_t hash = hash_bytes(token);
    __builtin_prefetch(&index.slots[hash & mask]);
    batch[waiting++] = {token, start, hash, closer, plain_rule_holds};
    if (waiting == LOOKUP_BATCH) {
      look_up_batch();
    }
  };
  constexpr std::size_t none = std::string_view::npos;
  std::size_t start = none;
  for_each_delimiter(text, [&](std::size_t stop) {
    if (start != none && text[start] != ';') {
      const char opener = text[start];
      const char closer = text[stop];
      const bool plain_rule_holds =
          closer == ',' || (closer == ';' && opener == '=' && follows_gene(text, start));
      if (plain_rule_holds || has_split_names) {
        look_up(text.substr(start + 1, stop - start - 1), start, closer, plain_rule_holds);
      }
    }
    start = stop;
  });
  // Only the end rule accepts the token that runs to the text's end.
  if (start != none && text[start] == ',') {
    look_up(without_line_end(text.substr(start + 1)), start, '\0', true);
  }
  look_up_batch();
}

std::string_view bytes_after(std::string_view line, const char* end) {
  const char* const after = line.data() + line.size();
  return {after, static_cast<std::size_t>(end - after)};
}

// 1 MiB chunks: a few hundred lines each, and little left unused.
constexpr std::size_t COPY_CHUNK_SIZE = 1 << 20;

std::string_view copy_line(LineCopies& copies, std::string_view text) {
  if (copies.chunks.empty() || copies.chunks.back().size - copies.last_chunk_used < text.size()) {
    const std::size_t size = std::max(COPY_CHUNK_SIZE, text.size());
    copies.chunks.push_back({std::make_unique_for_overwrite<char[]>(size), size});
    copies.last_chunk_used = 0;
  }
  char* const copy = copies.chunks.back().bytes.get() + copies.last_chunk_used;
  std::memcpy(copy, text.data(), text.size());
  copies.last_chunk_used += text.size();
  return {copy, text.size()};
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
        search.copies.lines.push_back(copy_line(search.copies, text));
        copied = true;
      }
      search.line_of[name] = static_cast<std::uint32_t>(search.copies.lines.size());
      search.found_in_last_take.push_back(name);  // within its reserved room
      --search.names_wanted;
    });
  }
}

}  // namespace

std::uint64_t delimiter_bits_scalar(const char* bytes) {
  std::uint64_t bits = 0;
  for (int i = 0; i < BLOCK; ++i) {
    bits |= static_cast<std::uint64_t>(is_delimiter(bytes[i])) << i;
  }
  return bits;
}

#if defined(__SSE2__)
std::uint64_t delimiter_bits_sse2(const char* bytes) {
  const __m128i equals = _mm_set1_epi8('=');
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i semicolon = _mm_set1_epi8(';');
  std::uint64_t bits = 0;
  for (int i = 0; i < BLOCK / 16; ++i) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * i));
    const __m128i hits =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, equals), _mm_cmpeq_epi8(chunk, comma)),
                     _mm_cmpeq_epi8(chunk, semicolon));
    bits |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hits))) << (16 * i);
  }
  return bits;
}
#endif

// How many names ahead the build fetches slots.
constexpr std::size_t BUILD_LOOKAHEAD = 8;

#if defined(__aarch64__)
std::uint64_t delimiter_bits_neon(const char* bytes) {
  const uint8x16_t equals = vdupq_n_u8('=');
  const uint8x16_t comma = vdupq_n_u8(',');
  const uint8x16_t semicolon = vdupq_n_u8(';');
  // NEON has no movemask: weight each hit by its bit within its 8 bytes,
  // then add neighbours pairwise until each byte holds the mask of 8.
  constexpr std::uint8_t bit_of[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  const uint8x16_t weights = vld1q_u8(bit_of);
  uint8x16_t weighted[BLOCK / 16];
  for (int i = 0; i < BLOCK / 16; ++i) {
    const uint8x16_t chunk = vld1q_u8(reinterpret_cast<const std::uint8_t*>(bytes) + 16 * i);
    const uint8x16_t hits = vorrq_u8(vorrq_u8(vceqq_u8(chunk, equals), vceqq_u8(chunk, comma)),
                                     vceqq_u8(chunk, semicolon));
    weighted[i] = vandq_u8(hits, weights);
  }
  uint8x16_t sums =
      vpaddq_u8(vpaddq_u8(weighted[0], weighted[1]), vpaddq_u8(weighted[2], weighted[3]));
  sums = vpaddq_u8(sums, sums);
  return vgetq_lane_u64(vreinterpretq_u64_u8(sums), 0);
}
#endif

NameListIndex build_name_list_index(const std::vector<std::string_view>& names) {
  if (names.size() >= NO_NAME) {
    throw std::length_error("too many names");
  }
  NameListIndex index;
  index.distinct_of.resize(names.size());
  index.slots = slots_for(names.size());
  index.keys.reserve(names.size());
  // Whole split names, to find their duplicates; only while building.
  const auto split_count =
      static_cast<std::size_t>(std::count_if(names.begin(), names.end(), [](std::string_view name) {
        return std::find_if(name.begin(), name.end(), is_delimiter) != name.end();
      }));
  std::vector<Slot> whole_split_slots = slots_for(split_count);
  std::vector<Key> whole_split_names;
  whole_split_names.reserve(split_count);
  std::vector<std::pair<std::uint32_t, NameListIndex::SplitName>> splits;

  const auto new_name = [&](bool findable) {
    index.findable_names += findable ? 1 : 0;
    return static_cast<std::uint32_t>(index.distinct_names++);
  };
  const auto first_piece = [](std::string_view name) {
    return name.substr(0, static_cast<std::size_t>(
                              std::find_if(name.begin(), name.end(), is_delimiter) - name.begin()));
  };
  for (std::size_t position = 0; position < names.size(); ++position) {
    // The slots are reached at random: fetch a later name's while this
    // one's is added, so that the fetches overlap.
    if (position + BUILD_LOOKAHEAD < names.size()) {
      const std::uint64_t ahead = hash_bytes(first_piece(names[position + BUILD_LOOKAHEAD]));
      __builtin_prefetch(&index.slots[ahead & (index.slots.size() - 1)]);
    }
    const std::string_view bytes = names[position];
    std::uint32_t& distinct = index.distinct_of[position];
    if (bytes.find('\0') != std::string_view::npos) {
      distinct = new_name(false);  // never found, so never told from its duplicates
      continue;
    }
    const std::string_view piece = first_piece(bytes);
    const std::size_t piece_length = piece.size();
    const auto piece_end = bytes.begin() + static_cast<std::ptrdiff_t>(piece_length);
    Key& key = key_for(index.slots, index.keys, piece);
    index.longest_key = std::max(index.longest_key, piece_length);
    if (piece_end == bytes.end()) {
      if (key.plain_name == NO_NAME) {
        key.plain_name = new_name(true);
      }
      distinct = key.plain_name;
      continue;
    }
    Key& whole = key_for(whole_split_slots, whole_split_names, bytes);
    if (whole.plain_name == NO_NAME) {
      whole.plain_name = new_name(true);
      splits.push_back({static_cast<std::uint32_t>(&key - index.keys.data()),
                        {bytes, *piece_end, whole.plain_name}});
    }
    distinct = whole.plain_name;
  }
  std::stable_sort(splits.begin(), splits.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [key, split] : splits) {
    Key& owner = index.keys[key];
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
  search.chunks_before_last_take = search.copies.chunks.size();
  search.chunk_used_before_last_take = search.copies.last_chunk_used;
  search.lines_before_last_take = search.copies.lines.size();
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
  search.copies.lines.resize(search.lines_before_last_take);
  search.copies.chunks.resize(search.chunks_before_last_take);
  search.copies.last_chunk_used = search.chunk_used_before_last_take;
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
  return search.copies.lines[line - 1];
}

}  // namespace gffgene
