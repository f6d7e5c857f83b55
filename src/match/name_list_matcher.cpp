// SPDX-License-Identifier: MIT
#include "name_list_matcher.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "delimiter_bits.h"
#include "gene_line_search.h"
#include "name_hash.h"
#include "name_match.h"
#include "word_loads.h"

namespace gffgene {

namespace {

// How many bytes of a line one call of the delimiter kernel marks.
constexpr std::size_t LINE_STEP = 16 * DELIMITER_BLOCK;

// What for_each_delimiter says when it stopped early.
constexpr std::size_t STOPPED = SIZE_MAX;
constexpr std::size_t ZERO_BEFORE = SIZE_MAX - 1;

// Walks the text of the line at `line`, of which `most` bytes can be read:
// the bytes up to its first newline (included) or zero byte (excluded), or
// all `most`. Calls on_delimiter(offset) for each byte of D in it, in
// order, while it returns true, and returns the text's size; STOPPED where
// on_delimiter stopped. One pass finds both the delimiters and the text's
// end. A zero byte before `zero_before` (at most LINE_STEP) ends the walk
// before any delimiter is reported: ZERO_BEFORE. A branch per delimiter,
// not per byte: a gene line holds ~25 of them in ~300 bytes.
template <typename OnDelimiter>
std::size_t for_each_delimiter(const char* line, std::size_t most, std::size_t zero_before,
                               DelimiterBitsFn delimiter_bits, OnDelimiter&& on_delimiter) {
  constexpr std::size_t WORDS = LINE_STEP / DELIMITER_BLOCK;
  std::uint64_t words[WORDS];
  std::uint64_t ends[WORDS];
  for (std::size_t base = 0; base < most;) {
    const std::size_t count = std::min(most - base, LINE_STEP);
    const std::size_t marked = delimiter_bits(line + base, count, words, ends);
    // The marks stop at the word that holds the first end, if any: a zero
    // byte there before `zero_before` is known before any delimiter goes out.
    if (const std::uint64_t last_ends = ends[marked - 1]; last_ends != 0) {
      const std::size_t first_end = base + (marked - 1) * DELIMITER_BLOCK +
                                    static_cast<std::size_t>(std::countr_zero(last_ends));
      if (first_end < zero_before && line[first_end] == '\0') {
        return ZERO_BEFORE;
      }
    }
    for (std::size_t word = 0; word < marked; ++word) {
      const std::uint64_t end_bits = ends[word];
      const std::size_t first_end =
          base + word * DELIMITER_BLOCK + static_cast<std::size_t>(std::countr_zero(end_bits));
      std::uint64_t bits = words[word];
      if (end_bits != 0) bits &= (end_bits & (~end_bits + 1)) - 1;  // those before the end
      for (; bits != 0; bits &= bits - 1) {
        if (!on_delimiter(base + word * DELIMITER_BLOCK +
                          static_cast<std::size_t>(std::countr_zero(bits)))) {
          return STOPPED;
        }
      }
      if (end_bits != 0) {
        return line[first_end] == '\n' ? first_end + 1 : first_end;
      }
    }
    base += count;
  }
  return most;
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

// head_of(token) for a token inside `text`: one load where 8 bytes of the
// text follow the token's start, as they do for all but the last few.
std::uint64_t head_in(std::string_view text, std::string_view token) {
  const std::size_t size = token.size();
  if (token.data() + 8 > text.data() + text.size()) {
    return head_of(token);
  }
  const std::uint64_t word = load_8(token.data());
  return size >= 8 ? word : word & ((std::uint64_t{1} << (8 * size)) - 1);
}

// The prefilter's bit for a key or token of `size` whose head is `head`:
// the top bits of a multiply, which every bit of the head and size reaches.
std::size_t prefilter_bit(std::size_t size, std::uint64_t head, unsigned shift) {
  return static_cast<std::size_t>(((head ^ (size * 0x9e3779b97f4a7c15U)) * 0xbf58476d1ce4e5b9U) >>
                                  shift);
}

bool prefilter_holds(const std::uint64_t* prefilter, std::size_t bit) {
  return (prefilter[bit / 64] >> (bit % 64) & 1) != 0;
}

using Slot = NameKeyTable::Slot;
constexpr std::uint32_t NAME_BITS = ~NameKeyTable::FLAGS;

// `count` items, uninitialised, in huge pages when they fill one or more
// (as the kept lines' lists are).
template <typename Item>
Item* table_memory(std::size_t count) {
  if (count > SIZE_MAX / sizeof(Item)) throw std::bad_alloc();
  return static_cast<Item*>(list_memory(count * sizeof(Item)));
}

// At most half full, so that a miss ends within a probe or two.
NameKeyTable table_for(std::size_t keys) {
  const std::size_t count = std::max<std::size_t>(16, std::bit_ceil(2 * keys));
  NameKeyTable table;
  table.slots.reset(table_memory<Slot>(count));
  std::fill_n(table.slots.get(), count, Slot{0, NameKeyTable::EMPTY, 0});
  table.tags.reset(table_memory<std::uint8_t>(count));
  std::fill_n(table.tags.get(), count, std::uint8_t{0});
  table.mask = count - 1;
  return table;
}

std::uint32_t name_of(const Slot& slot) { return slot.entry & NAME_BITS; }

bool slot_holds(const NameListIndex& index, const Slot& slot, std::string_view bytes,
                std::uint64_t head) {
  return slot.size == bytes.size() && slot.head == head &&
         (bytes.size() <= 8 || std::memcmp(index.name_bytes[name_of(slot)] + 8, bytes.data() + 8,
                                           bytes.size() - 8) == 0);
}

std::uint8_t tag_of(std::uint64_t hash) { return static_cast<std::uint8_t>(0x80 | hash >> 57); }

const Slot* find_slot(const NameListIndex& index, const NameKeyTable& table, std::string_view bytes,
                      std::uint64_t hash, std::uint64_t head) {
  const std::uint8_t tag = tag_of(hash);
  for (std::size_t at = hash & table.mask;; at = (at + 1) & table.mask) {
    const std::uint8_t held = table.tags[at];
    if (held == 0) {
      return nullptr;
    }
    if (held == tag && slot_holds(index, table.slots[at], bytes, head)) {
      return &table.slots[at];
    }
  }
}

// The slot of `bytes`, whose hash is `hash`, filled when it is new with
// `name` (no flags), a name whose bytes start with `bytes`. The tables
// never fill: they are sized for every key before the first is added.
std::pair<Slot&, bool> slot_for(const NameListIndex& index, NameKeyTable& table,
                                std::string_view bytes, std::uint64_t hash, std::uint32_t name) {
  if (bytes.size() >= NameKeyTable::EMPTY) {
    throw std::length_error("name too long");
  }
  const std::uint64_t head = head_of(bytes);
  std::size_t at = hash & table.mask;
  for (; table.tags[at] != 0; at = (at + 1) & table.mask) {
    if (table.tags[at] == tag_of(hash) && slot_holds(index, table.slots[at], bytes, head)) {
      return {table.slots[at], false};
    }
  }
  table.tags[at] = tag_of(hash);
  table.slots[at] = {head, static_cast<std::uint32_t>(bytes.size()), name};
  return {table.slots[at], true};
}

// Whether `name` stands in place after the '=' or ',' at offset `start` of
// `text`: each rule's own pattern, compared whole.
bool name_stands_at(std::string_view name, std::string_view text, std::size_t start) {
  if (start >= text.size() || (text[start] != '=' && text[start] != ',')) {
    return false;
  }
  const std::string_view rest = text.substr(start + 1);
  if (rest.size() > name.size() && rest.starts_with(name)) {
    const char after = rest[name.size()];
    if (after == ',' || (after == ';' && text[start] == '=' && follows_gene(text, start))) {
      return true;
    }
  }
  return text[start] == ',' && without_line_end(rest) == name;
}

using SplitPiece = NameListIndex::SplitPiece;

bool piece_holds(const NameListIndex& index, const SplitPiece& slot, std::uint32_t parent,
                 std::string_view bytes, std::uint64_t head) {
  return slot.size == bytes.size() && slot.head == head && slot.parent == parent &&
         (bytes.size() <= 8 ||
          std::memcmp(index.name_bytes[slot.entry & NAME_BITS] + slot.offset + 8, bytes.data() + 8,
                      bytes.size() - 8) == 0);
}

std::size_t find_piece(const NameListIndex& index, std::uint32_t parent, std::string_view bytes) {
  const std::uint64_t head = head_of(bytes);
  for (std::size_t at = hash_name_piece(parent, bytes, index.hash_keys) & index.split_mask;;
       at = (at + 1) & index.split_mask) {
    const SplitPiece& slot = index.split_pieces[at];
    if (slot.size == NameKeyTable::EMPTY) {
      return SIZE_MAX;
    }
    if (piece_holds(index, slot, parent, bytes, head)) {
      return at;
    }
  }
}

// The slot of the piece `bytes` after `parent`, filled when it is new with
// `name`, a name that holds the piece at `offset`.
SplitPiece& piece_for(NameListIndex& index, std::uint32_t parent, std::string_view bytes,
                      std::uint32_t name, std::size_t offset) {
  const std::uint64_t head = head_of(bytes);
  std::size_t at = hash_name_piece(parent, bytes, index.hash_keys) & index.split_mask;
  for (; index.split_pieces[at].size != NameKeyTable::EMPTY; at = (at + 1) & index.split_mask) {
    if (piece_holds(index, index.split_pieces[at], parent, bytes, head)) {
      return index.split_pieces[at];
    }
  }
  index.split_pieces[at] = {head, static_cast<std::uint32_t>(bytes.size()), name, parent,
                            static_cast<std::uint32_t>(offset)};
  return index.split_pieces[at];
}

// Whether a name that runs from the '=' or ',' at `start` of `text` to
// `end` stands there by a rule: what follows it tells.
bool run_is_accepted(std::string_view text, std::size_t start, std::size_t end) {
  if (end < text.size()) {
    const char after = text[end];
    if (after == ',' || (after == ';' && text[start] == '=' && follows_gene(text, start))) {
      return true;
    }
  }
  return text[start] == ',' && end == without_line_end(text).size();
}

// After a first piece that goes on, in slot `first` of the first pieces,
// standing between the '=' or ',' at `start` and the D byte at
// `piece_end`: the pieces that follow it in the text, each from a D byte up
// to the next or to the text's end, looked up in turn until one is no key.
// Calls on_name for each split name that stands there.
template <typename OnName>
void for_each_split_name_at(const NameListIndex& index, std::string_view text, std::size_t start,
                            std::size_t piece_end, std::size_t first, OnName&& on_name) {
  auto parent = static_cast<std::uint32_t>(first | NameListIndex::FIRST_PIECE);
  for (std::size_t at = piece_end;;) {
    std::size_t next = at + 1;
    while (next < text.size() && !is_delimiter(text[next])) ++next;
    std::size_t end = next;
    if (next == text.size()) {
      // Only the end rule accepts a name that ends the text.
      if (text[start] != ',') return;
      end = without_line_end(text).size();
    }
    const std::size_t found = find_piece(index, parent, text.substr(at, end - at));
    if (found == SIZE_MAX) return;
    const SplitPiece& slot = index.split_pieces[found];
    if ((slot.entry & NameKeyTable::EXACT) != 0 && run_is_accepted(text, start, end)) {
      on_name(slot.entry & NAME_BITS, start, end - (start + 1), true);
    }
    if ((slot.entry & NameKeyTable::GOES_ON) == 0 || next == text.size()) return;
    parent = static_cast<std::uint32_t>(found);
    at = next;
  }
}

using TokenLookup = NameListSearch::TokenLookup;

// Calls on_lookup(lookup) for each token of the text of the line at
// `line` (as for_each_delimiter walks it; a gene feature line's) that
// stands where a rule could accept a key, and whose size and first bytes
// some key has, with its hash; the slot the hash points at is fetched
// meanwhile. Returns what for_each_delimiter does: the text's size, or
// STOPPED when on_lookup returned false, or ZERO_BEFORE.
template <typename OnLookup>
std::size_t gather_lookups(const NameListIndex& index, const char* line, std::size_t most,
                           std::size_t zero_before, std::size_t& prefiltered,
                           OnLookup&& on_lookup) {
  const bool has_split_names = index.has_split_names;
  const NameKeyTable& table = index.first_pieces;
  // The bytes that can be read, for head_in: the text's end is not known
  // before the walk reaches it.
  const std::string_view readable(line, most);
  const auto look_up = [&](std::size_t start, std::size_t stop, std::size_t size,
                           bool plain_rule_holds) {
    if (size > index.longest_key) {
      return true;
    }
    const std::string_view token(line + start + 1, size);
    const std::uint64_t head = head_in(readable, token);
    if (!prefilter_holds(index.prefilter.get(), prefilter_bit(size, head, index.prefilter_shift))) {
      ++prefiltered;
      return true;
    }
    const std::uint64_t hash = hash_name_bytes(token, index.hash_keys);
    __builtin_prefetch(&table.tags[hash & table.mask]);
    __builtin_prefetch(&table.slots[hash & table.mask]);
    return on_lookup(TokenLookup{start, stop, size, hash, head, plain_rule_holds, nullptr});
  };
  constexpr std::size_t none = std::string_view::npos;
  std::size_t start = none;
  // Most tokens are longer than every key: told by their size alone,
  // before any of their bytes is read.
  const std::size_t longest_key = index.longest_key;
  const std::size_t text_size =
      for_each_delimiter(line, most, zero_before, index.delimiter_bits, [&](std::size_t stop) {
        bool go_on = true;
        if (start != none && stop - start - 1 <= longest_key && line[start] != ';') {
          const char opener = line[start];
          const char closer = line[stop];
          const bool plain_rule_holds = closer == ',' || (closer == ';' && opener == '=' &&
                                                          follows_gene({line, stop}, start));
          if (plain_rule_holds || has_split_names) {
            go_on = look_up(start, stop, stop - start - 1, plain_rule_holds);
          }
        }
        start = stop;
        return go_on;
      });
  if (text_size == STOPPED || text_size == ZERO_BEFORE) {
    return text_size;
  }
  // Only the end rule accepts the token that runs to the text's end.
  if (start != none && line[start] == ',') {
    const std::string_view text(line, text_size);
    if (!look_up(start, text_size, without_line_end(text.substr(start + 1)).size(), true)) {
      return STOPPED;
    }
  }
  return text_size;
}

// The slot of `lookup`'s token, in the line at `line`, or null.
const Slot* slot_of(const NameListIndex& index, const char* line, const TokenLookup& lookup) {
  return find_slot(index, index.first_pieces, {line + lookup.start + 1, lookup.size}, lookup.hash,
                   lookup.head);
}

// Calls on_name(name, start, size, split) for each name that `lookup`
// (gathered from `text`), whose key is in `slot`, stands for there, as
// for_each_name_of_text does.
template <typename OnName>
void resolve_lookup(const NameListIndex& index, std::string_view text, const TokenLookup& lookup,
                    const Slot& slot, OnName&& on_name) {
  if (lookup.plain_rule_holds && (slot.entry & NameKeyTable::EXACT) != 0) {
    on_name(name_of(slot), lookup.start, lookup.size, false);
  }
  if ((slot.entry & NameKeyTable::GOES_ON) != 0 && lookup.stop < text.size()) {
    for_each_split_name_at(index, text, lookup.start, lookup.stop,
                           static_cast<std::size_t>(&slot - index.first_pieces.slots.get()),
                           on_name);
  }
}

// Calls on_name(name, start, size, split) for each distinct name that the
// text of a gene feature line names, with the offset of the '=' or ','
// before it, its size and whether it holds a D byte; a name may be
// reported more than once.
template <typename OnName>
void for_each_name_of_text(const NameListIndex& index, std::string_view text, OnName&& on_name) {
  std::vector<TokenLookup> lookups;
  std::size_t prefiltered = 0;
  gather_lookups(index, text.data(), text.size(), 0, prefiltered, [&](const TokenLookup& lookup) {
    lookups.push_back(lookup);
    return true;
  });
  for (const TokenLookup& lookup : lookups) {
    if (const Slot* slot = slot_of(index, text.data(), lookup)) {
      resolve_lookup(index, text, lookup, *slot, on_name);
    }
  }
}

std::string_view bytes_between(const char* begin, const char* end) {
  return {begin, static_cast<std::size_t>(end - begin)};
}

// One past the newline at or after `from`, or `end`.
const char* line_end(const char* from, const char* end) {
  const void* newline = std::memchr(from, '\n', static_cast<std::size_t>(end - from));
  return newline != nullptr ? static_cast<const char*>(newline) + 1 : end;
}

// Whether the candidate's name stands where it was found in `text` (the
// line's copy). A plain name is told by its key, in the slot the search
// just read, rather than by the list's bytes, which would cost a miss each;
// a key lies in one slot alone, so the token is the name's key exactly when
// that slot holds it.
bool still_names(const NameListIndex& index, std::string_view text,
                 const NameListSearch::Candidate& candidate) {
  const std::size_t start = candidate.start;
  if (candidate.split) {
    return name_stands_at({index.name_bytes[candidate.name], candidate.size}, text, start);
  }
  const std::size_t end = start + 1 + candidate.size;
  if (end > text.size() || (text[start] != '=' && text[start] != ',') ||
      !run_is_accepted(text, start, end)) {
    return false;
  }
  // A token holding a D byte is no key: keys of plain names hold none.
  const std::string_view token = text.substr(start + 1, candidate.size);
  const Slot& slot = *candidate.slot;
  return slot_holds(index, slot, token, head_in(text, token)) &&
         (slot.entry & NameKeyTable::EXACT) != 0 && name_of(slot) == candidate.name;
}

// line_of's mark for a name found in the line being taken, not yet
// confirmed on its copy.
constexpr std::uint32_t CANDIDATE = UINT32_MAX;

// Has the line `line` kept for each candidate name
// that the rules accept on the copy: the bytes in the block may have
// changed since the search saw them, and only the copy is kept. A name the
// copy no longer names goes on as if the line had not named it.
void keep_confirmed_names(NameListSearch& search, std::string_view line, LineKeeper& keeper) {
  // The engine has checked that the copy is still one whole line; the rules
  // decide on its text alone.
  std::size_t text_size = 0;
  const auto confirm = [&](std::string_view copy, LineNames& names) {
    const std::string_view kept = line_text(copy);
    text_size = kept.size();
    const char* const kept_end = kept.data() + kept.size();
    if (search.find_gene_field(kept.data(), kept_end) == kept_end) return false;
    for (const NameListSearch::Candidate& candidate : search.candidates) {
      if (still_names(search.index, kept, candidate)) names.names.push_back(candidate.name);
    }
    names.own = static_cast<std::uint32_t>(names.names.size());
    return !names.names.empty();
  };
  const KeptLines::Line* const kept = keeper.keep_if_confirmed(line, confirm);
  for (const NameListSearch::Candidate& candidate : search.candidates) {
    if (search.line_of[candidate.name] == CANDIDATE) search.line_of[candidate.name] = 0;
  }
  if (kept == nullptr) return;
  const auto index = static_cast<std::uint32_t>(keeper.kept().size());
  // Lines taken back leave their sizes here, to be written over.
  if (search.text_sizes.size() < index) search.text_sizes.resize(index);
  search.text_sizes[index - 1] = text_size;
  for (const std::uint32_t name : keeper.kept().names(*kept)) {
    search.line_of[name] = index;
    search.found_in_last_take.push_back(name);  // within its reserved room
    --search.names_wanted;
  }
}

// Finds the slots of the window's lookups, before any of them is decided
// on: each then fetches where its name's line is noted, and those fetches
// overlap too.
void find_window_slots(NameListSearch& search) {
  const NameListIndex& index = search.index;
  for (const NameListSearch::WindowLine& line : search.window_lines) {
    for (std::size_t i = line.lookups_begin; i < line.lookups_end; ++i) {
      TokenLookup& lookup = search.window_lookups[i];
      const Slot* slot = slot_of(index, line.raw.data(), lookup);
      lookup.slot = slot;
      if (slot != nullptr && (slot->entry & NameKeyTable::EXACT) != 0) {
        __builtin_prefetch(&search.line_of[name_of(*slot)]);
      }
    }
  }
}

// Decides on lookups [from, to) of `line`, whose slots were found: each
// name they name that was not found before becomes a candidate.
void add_candidates(NameListSearch& search, const NameListSearch::WindowLine& line,
                    std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    const TokenLookup& lookup = search.window_lookups[i];
    if (lookup.slot == nullptr) {
      continue;
    }
    resolve_lookup(search.index, line.text, lookup, *lookup.slot,
                   [&](std::uint32_t name, std::size_t start, std::size_t size, bool split) {
                     if (search.line_of[name] != 0) {
                       return;  // found before, or already a candidate here
                     }
                     search.candidates.push_back({name, static_cast<std::uint32_t>(size), start,
                                                  split, false, split ? nullptr : lookup.slot});
                     search.line_of[name] = CANDIDATE;
                   });
  }
}

bool wants_lines(const NameListSearch& search, const LineKeeper& keeper) {
  return search.names_wanted != 0 && !keeper.out_of_memory();
}

// Looks up what the window gathered, line by line in file order, and keeps
// each line a candidate stands on; when `last_goes_on`, the window's last
// line has more tokens to come: its lookups so far are looked up, and it
// stays as the next window's first line. Returns false once no line is
// wanted any more.
bool settle_window(NameListSearch& search, LineKeeper& keeper, bool last_goes_on) {
  std::vector<NameListSearch::WindowLine>& lines = search.window_lines;
  find_window_slots(search);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!wants_lines(search, keeper)) {
      return false;
    }
    const NameListSearch::WindowLine& line = lines[i];
    add_candidates(search, line, line.lookups_begin, line.lookups_end);
    if (last_goes_on && i + 1 == lines.size()) {
      break;
    }
    if (!search.candidates.empty()) {
      ++search.window_counts.lines_offered;
      keep_confirmed_names(search, line.raw, keeper);
      search.candidates.clear();
    }
  }
  search.window_lookups.clear();
  if (last_goes_on) {
    lines.front() = {lines.back().raw, lines.back().text, 0, 0};
    lines.resize(1);
  } else {
    lines.clear();
  }
  return true;
}

// Records the first line of each wanted name in `lines`. The gene lines
// are gathered a window at a time, each token hashed and its slot fetched
// as the line is cut, and only then looked up: the fetches of a window
// overlap one another and the search for its later lines, rather than
// each stalling the scan in turn. The lookups go in file order, so the
// answers are those of one line at a time.
void look_for_names(NameListSearch& search, std::string_view lines, LineKeeper& keeper) {
  const char* const end = lines.data() + lines.size();
  std::vector<NameListSearch::WindowLine>& window = search.window_lines;
  std::vector<TokenLookup>& lookups = search.window_lookups;
  window.clear();
  lookups.clear();
  const auto add_lookup = [&](const TokenLookup& lookup) {
    if (lookups.size() == WINDOW_LOOKUPS) {
      ++search.window_counts.full_of_lookups;
      // The line's lookups so far are looked up before its walk ends: its
      // bounds are found the plain way.
      NameListSearch::WindowLine& line = window.back();
      if (line.text.data() == nullptr) {
        line.raw = bytes_between(line.raw.data(), line_end(line.raw.data(), end));
        line.text = line_text(line.raw);
      }
      if (!settle_window(search, keeper, true)) {
        return false;
      }
    }
    lookups.push_back(lookup);
    window.back().lookups_end = lookups.size();
    return true;
  };
  bool wanted = true;
  while (wanted && wants_lines(search, keeper)) {
    const char* const hit = search.find_gene_field(lines.data(), end);
    if (hit == end) {
      break;
    }
    const char* line = lines.data();
    if (const void* newline_before = memrchr(line, '\n', static_cast<std::size_t>(hit - line))) {
      line = static_cast<const char*>(newline_before) + 1;
    }
    const auto most = static_cast<std::size_t>(end - line);
    // The block search saw the gene field in the line's bytes; only a zero
    // byte before the field's end can hide it from the text. The walk
    // looks for one itself where the field lies in its first step.
    const auto field_end = static_cast<std::size_t>(hit - line) + GENE_FIELD.size();
    std::size_t zero_before = field_end;
    if (field_end > LINE_STEP) {
      if (std::memchr(line, '\0', field_end) != nullptr) {
        lines = bytes_between(line_end(hit, end), end);
        continue;
      }
      zero_before = 0;
    }
    window.push_back({{line, 0}, {}, lookups.size(), lookups.size()});
    const std::size_t text_size = gather_lookups(
        search.index, line, most, zero_before, search.window_counts.tokens_prefiltered, add_lookup);
    if (text_size == STOPPED) {
      wanted = false;
      break;
    }
    if (text_size == ZERO_BEFORE) {
      window.pop_back();
      lines = bytes_between(line_end(hit, end), end);
      continue;
    }
    // The text ends at the line's newline, or at a zero byte before it.
    const char* const raw_end = text_size == most || line[text_size - 1] == '\n'
                                    ? line + text_size
                                    : line_end(line + text_size, end);
    lines = bytes_between(raw_end, end);
    NameListSearch::WindowLine& last = window.back();
    last.raw = bytes_between(line, raw_end);
    last.text = {line, text_size};
    if (last.lookups_begin == last.lookups_end) {
      // No token to look up (a line carried on from the window before has
      // at least the lookup that made it go on).
      window.pop_back();
    } else if (window.size() == WINDOW_LINES) {
      ++search.window_counts.full_of_lines;
      wanted = settle_window(search, keeper, false);
    }
  }
  if (wanted) {
    settle_window(search, keeper, false);
  }
  // A window left unsettled leaves no candidate behind.
  for (const NameListSearch::Candidate& candidate : search.candidates) {
    if (search.line_of[candidate.name] == CANDIDATE) search.line_of[candidate.name] = 0;
  }
  search.candidates.clear();
  window.clear();
  lookups.clear();
}

}  // namespace

void NameKeyTable::Free::operator()(void* bytes) const { free_list_memory(bytes); }

// How many names ahead the build fetches slots.
constexpr std::size_t BUILD_LOOKAHEAD = 8;

NameListIndex build_name_list_index(const std::vector<std::string_view>& names) {
  return build_name_list_index(names, random_name_hash_keys());
}

NameListIndex build_name_list_index(const std::vector<std::string_view>& names,
                                    const NameHashKeys& hash_keys) {
  if (names.size() > NAME_BITS) {
    throw std::length_error("too many names");
  }
  NameListIndex index;
  index.hash_keys = hash_keys;
  index.delimiter_bits = select_delimiter_bits().find;
  const auto prefilter_bits = static_cast<unsigned>(std::clamp<std::size_t>(
      static_cast<std::size_t>(std::bit_width(8 * names.size())),
      NameListIndex::FEWEST_PREFILTER_BITS, NameListIndex::MOST_PREFILTER_BITS));
  index.prefilter = std::make_unique<std::uint64_t[]>((std::size_t{1} << prefilter_bits) / 64);
  index.prefilter_shift = 64 - prefilter_bits;
  index.distinct_of.resize(names.size());
  index.name_bytes.reserve(names.size());
  index.first_pieces = table_for(names.size());
  // A split name has one piece past its first per D byte it holds.
  std::size_t pieces = 0;
  for (const std::string_view name : names) {
    pieces += static_cast<std::size_t>(std::count_if(name.begin(), name.end(), is_delimiter));
  }
  const std::size_t piece_slots = std::max<std::size_t>(16, std::bit_ceil(2 * pieces));
  index.split_pieces = std::make_unique_for_overwrite<SplitPiece[]>(piece_slots);
  std::fill_n(index.split_pieces.get(), piece_slots, SplitPiece{0, NameKeyTable::EMPTY, 0, 0, 0});
  index.split_mask = piece_slots - 1;

  const auto new_name = [&](const char* bytes, bool findable) {
    index.findable_names += findable ? 1 : 0;
    index.name_bytes.push_back(bytes);
    return static_cast<std::uint32_t>(index.distinct_names++);
  };
  const auto first_piece = [](std::string_view name) {
    return name.substr(0, static_cast<std::size_t>(
                              std::find_if(name.begin(), name.end(), is_delimiter) - name.begin()));
  };
  // The slots are reached at random: a later name's is fetched while this
  // one's is added, so that the fetches overlap. Each first piece's hash is
  // made once, when its slot is fetched, and kept here until it is added.
  std::uint64_t hashes_ahead[BUILD_LOOKAHEAD];
  const auto fetch_slot_of = [&](std::size_t position) {
    const std::uint64_t hash = hash_name_bytes(first_piece(names[position]), hash_keys);
    hashes_ahead[position % BUILD_LOOKAHEAD] = hash;
    __builtin_prefetch(&index.first_pieces.tags[hash & index.first_pieces.mask]);
    __builtin_prefetch(&index.first_pieces.slots[hash & index.first_pieces.mask]);
  };
  for (std::size_t position = 0; position < std::min(BUILD_LOOKAHEAD, names.size()); ++position) {
    fetch_slot_of(position);
  }
  for (std::size_t position = 0; position < names.size(); ++position) {
    const std::uint64_t hash = hashes_ahead[position % BUILD_LOOKAHEAD];
    if (position + BUILD_LOOKAHEAD < names.size()) fetch_slot_of(position + BUILD_LOOKAHEAD);
    const std::string_view bytes = names[position];
    std::uint32_t& distinct = index.distinct_of[position];
    if (bytes.find('\0') != std::string_view::npos) {
      distinct = new_name(nullptr, false);  // never found, so never told from its duplicates
      continue;
    }
    const std::string_view piece = first_piece(bytes);
    const auto next = static_cast<std::uint32_t>(index.distinct_names);
    index.longest_key = std::max(index.longest_key, piece.size());
    const std::size_t bit = prefilter_bit(piece.size(), head_of(piece), index.prefilter_shift);
    index.prefilter[bit / 64] |= std::uint64_t{1} << (bit % 64);
    if (piece.size() == bytes.size()) {
      auto [slot, fresh] = slot_for(index, index.first_pieces, piece, hash, next);
      if (!fresh && (slot.entry & NameKeyTable::EXACT) != 0) {
        distinct = name_of(slot);
        continue;
      }
      distinct = new_name(bytes.data(), true);
      slot.entry = distinct | NameKeyTable::EXACT | (slot.entry & NameKeyTable::GOES_ON);
      continue;
    }
    // Its bytes are the candidate's until it turns out to be a duplicate,
    // so that the slots made on the way can be compared with it.
    index.name_bytes.push_back(bytes.data());
    if (bytes.size() >= NameKeyTable::EMPTY) {
      throw std::length_error("name too long");
    }
    Slot& first = slot_for(index, index.first_pieces, piece, hash, next).first;
    first.entry |= NameKeyTable::GOES_ON;
    auto parent = static_cast<std::uint32_t>((&first - index.first_pieces.slots.get()) |
                                             NameListIndex::FIRST_PIECE);
    SplitPiece* last = nullptr;
    for (std::size_t at = piece.size(); at < bytes.size();) {
      std::size_t end = at + 1;
      while (end < bytes.size() && !is_delimiter(bytes[end])) ++end;
      SplitPiece& slot = piece_for(index, parent, bytes.substr(at, end - at), next, at);
      if (end < bytes.size()) slot.entry |= NameKeyTable::GOES_ON;
      parent = static_cast<std::uint32_t>(&slot - index.split_pieces.get());
      last = &slot;
      at = end;
    }
    index.name_bytes.pop_back();
    if ((last->entry & NameKeyTable::EXACT) != 0) {
      distinct = last->entry & NAME_BITS;
      continue;
    }
    distinct = new_name(bytes.data(), true);
    last->entry = distinct | NameKeyTable::EXACT | (last->entry & NameKeyTable::GOES_ON);
    index.has_split_names = true;
  }
  return index;
}

std::size_t longest_probe(const NameListIndex& index) {
  std::size_t longest = 0;
  // Twice round, so that a run across a table's end counts whole.
  const auto longest_in = [&](std::size_t mask, auto&& is_empty) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < 2 * (mask + 1); ++i) {
      run = is_empty(i & mask) ? 0 : run + 1;
      longest = std::max(longest, std::min(run, mask + 1));
    }
  };
  longest_in(index.first_pieces.mask, [&](std::size_t i) {
    return index.first_pieces.slots[i].size == NameKeyTable::EMPTY;
  });
  longest_in(index.split_mask,
             [&](std::size_t i) { return index.split_pieces[i].size == NameKeyTable::EMPTY; });
  return longest;
}

std::vector<std::uint32_t> names_of_line(const NameListIndex& index, std::string_view raw_line) {
  std::vector<std::uint32_t> found;
  const std::string_view text = line_text(raw_line);
  if (is_gene_feature_line(text)) {
    for_each_name_of_text(index, text, [&](std::uint32_t name, std::size_t, std::size_t, bool) {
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
  // A kept line names at least one name not found before it.
  search.text_sizes.reserve(search.index.findable_names);
  search.found_in_last_take.reserve(search.index.findable_names);
  search.candidates.reserve(std::min<std::size_t>(search.index.findable_names, 64));
  search.window_lines.reserve(WINDOW_LINES);
  search.window_lookups.reserve(WINDOW_LOOKUPS);
  return search;
}

bool take_name_list_lines(NameListSearch& search, std::string_view lines, LineKeeper& keeper) {
  search.found_in_last_take.clear();
  look_for_names(search, lines, keeper);
  // A line that cannot be copied cannot be reported, and a later line
  // would not be its name's first: the engine ends the scan there, as at a
  // read failure, with what was found before.
  return search.names_wanted == 0 || keeper.out_of_memory();
}

void forget_last_name_list_lines(NameListSearch& search) {
  for (const std::uint32_t name : search.found_in_last_take) {
    search.line_of[name] = 0;
    ++search.names_wanted;
  }
  search.found_in_last_take.clear();
}

LineMatcher name_list_line_matcher(NameListSearch& search) {
  return {[&search](std::string_view lines, LineKeeper& keeper) {
            return take_name_list_lines(search, lines, keeper);
          },
          [&search] { forget_last_name_list_lines(search); },
          {}};
}

std::optional<std::string_view> found_line(const NameListSearch& search, const KeptLines& kept,
                                           std::size_t position) {
  const std::uint32_t line = search.line_of[search.index.distinct_of[position]];
  if (line == 0) {
    return std::nullopt;
  }
  return kept[line - 1].bytes.substr(0, search.text_sizes[line - 1]);
}

void fetch_found_lines_ahead(const NameListSearch& search, const KeptLines& kept,
                             std::size_t position) {
  // Where the name's line is noted, then the line's record, then its text.
  constexpr std::size_t NOTE_AHEAD = 24;
  constexpr std::size_t RECORD_AHEAD = 12;
  constexpr std::size_t TEXT_AHEAD = 4;
  const std::size_t names = search.index.distinct_of.size();
  if (position + NOTE_AHEAD < names) {
    __builtin_prefetch(&search.line_of[search.index.distinct_of[position + NOTE_AHEAD]]);
  }
  if (position + RECORD_AHEAD < names) {
    const std::uint32_t line = search.line_of[search.index.distinct_of[position + RECORD_AHEAD]];
    if (line != 0) {
      __builtin_prefetch(&kept[line - 1]);
      __builtin_prefetch(&search.text_sizes[line - 1]);
    }
  }
  if (position + TEXT_AHEAD < names) {
    // The whole line: its record is copied out whole, and the lines lie
    // in file order, far apart, where no hardware prefetch follows them.
    if (const auto line = found_line(search, kept, position + TEXT_AHEAD)) {
      for (std::size_t at = 0; at < line->size(); at += 64) __builtin_prefetch(line->data() + at);
    }
  }
}

}  // namespace gffgene
