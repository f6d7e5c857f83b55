// SPDX-License-Identifier: MIT
// Many names in one pass: the first gene line of every name of a list,
// found by one walk over the candidate lines and a hash lookup of each
// token that stands where a rule could accept a name, never by running the
// rules once per name.
//
// Why a token decides: with the delimiters D = {'=', ',', ';'}, every rule
// puts "=" or "," before the name and ",", ";" or the line's end after it.
// For a name without a byte of D, that occurrence is exactly the token that
// runs from one '=' or ',' to the next byte of D (or the text's end), and
// the delimiter after it with the bytes before it tell which rule it meets.
// A name that holds a byte of D spans several tokens: its first piece (the
// bytes before its first D byte, perhaps none) is a key marked as going on,
// and each later piece (a D byte and the bytes up to the next, or to the
// name's end) is a key of a second table together with the run of pieces
// before it: a trie of pieces. Where a marked first piece stands as a
// token, the pieces that follow it in the text are looked up one by one,
// until one is no key: the cost of a token never grows with the number of
// names that share its first piece, and is linear in the bytes walked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "delimiter_bits.h"
#include "gene_field_search.h"
#include "line_matcher.h"
#include "name_hash.h"

namespace gffgene {

inline constexpr std::uint32_t NO_NAME = UINT32_MAX;

// Open addressing with linear probing, at most half full. Beside each slot
// a byte: 0 when it is free, else 7 bits of its key's hash with the top bit
// set. The bytes are a sixteenth of the slots' size, so they stay in the
// nearest caches where the slots do not: a miss, the common case, reads
// them alone, and a slot is read only where its byte agrees (a 1 in 128
// chance for another key). A slot holds its key's first 8 bytes and size,
// so that a hit on a key of a gene name's usual length reads one more
// cache line; a longer key is compared with the name it comes from.
struct NameKeyTable {
  struct Slot {
    std::uint64_t head;   // the key's first bytes, at most 8, zero-padded
    std::uint32_t size;   // the key's size; EMPTY for a free slot
    std::uint32_t entry;  // a name (below FLAGS) and the flags
  };
  static constexpr std::uint32_t EMPTY = UINT32_MAX;
  static constexpr std::uint32_t EXACT = 1U << 31;    // the name is the key itself
  static constexpr std::uint32_t GOES_ON = 1U << 30;  // a longer split name starts so
  static constexpr std::uint32_t FLAGS = EXACT | GOES_ON;
  // Tables of 2 MiB or more lie in huge pages: a lookup's loads then miss
  // the TLB far less often (100,000 names: a 4 MiB table of slots).
  struct Free {
    void operator()(void* bytes) const;
  };
  std::unique_ptr<Slot[], Free> slots;
  std::unique_ptr<std::uint8_t[], Free>
      tags;              // per slot: 0 when free, else 0x80 | 7 bits of the hash
  std::size_t mask = 0;  // slot count - 1, a power of two
};

// The distinct names of a list, keyed by the tokens a rule meets.
// Views point into the caller's names, which must outlive the index.
struct NameListIndex {
  NameHashKeys hash_keys{};
  std::size_t distinct_names = 0;
  std::vector<std::uint32_t> distinct_of;  // list position -> distinct name
  std::vector<const char*> name_bytes;     // distinct name -> its bytes (size known from its key)
  // Names without a D byte, and the first pieces of those with one. An
  // entry names the key's plain name when EXACT, else a split name that
  // starts with it.
  NameKeyTable first_pieces;
  // The later pieces of the split names, each keyed by its bytes (its D
  // byte first) and the slot of the run of pieces before it. An entry names
  // the split name that ends with the piece when EXACT, else one that goes
  // on past it.
  struct SplitPiece {
    std::uint64_t head;    // the piece's first bytes, at most 8, zero-padded
    std::uint32_t size;    // the piece's size; NameKeyTable::EMPTY for a free slot
    std::uint32_t entry;   // as a NameKeyTable slot's
    std::uint32_t parent;  // the slot before it: in split_pieces, or FIRST_PIECE | slot
    std::uint32_t offset;  // where the piece starts in the entry's name
  };
  static constexpr std::uint32_t FIRST_PIECE = 1U << 31;
  std::unique_ptr<SplitPiece[]> split_pieces;
  std::size_t split_mask = 0;  // slot count - 1, a power of two
  bool has_split_names = false;
  // One bit per class of the first pieces by their size and first 8 bytes
  // (a fixed mix: it only spares lookups, so a list made to fill it costs
  // time alone), so that most tokens are told to be no key by one bit of a
  // table that stays in the nearest caches, before any hash is made. Eight
  // bits a key or more, 2^16 to 2^18 bits (8 to 32 KiB): names that share
  // their first bytes (GN1, GN2, ...) still fall in different classes.
  static constexpr std::size_t FEWEST_PREFILTER_BITS = 16;
  static constexpr std::size_t MOST_PREFILTER_BITS = 18;
  std::unique_ptr<std::uint64_t[]> prefilter;
  unsigned prefilter_shift = 64 - FEWEST_PREFILTER_BITS;   // 64 - log2 of its bits
  DelimiterBitsFn delimiter_bits = delimiter_bits_scalar;  // select_delimiter_bits().find
  std::size_t longest_key = 0;                             // longer tokens are never looked up
  std::size_t findable_names = 0;                          // distinct names without a zero byte
};

// Indexes `names` (duplicates allowed). A name holding a zero byte can never
// be found (a line's text ends before any), so it is not indexed.
// The hash keys are drawn afresh unless given (for tests).
NameListIndex build_name_list_index(const std::vector<std::string_view>& names);
NameListIndex build_name_list_index(const std::vector<std::string_view>& names,
                                    const NameHashKeys& hash_keys);

// The longest run of occupied slots of either table: how far the worst
// lookup probes. For tests of the hash's keying.
std::size_t longest_probe(const NameListIndex& index);

// The distinct names that `raw_line` (one line as read) names: its text
// passes is_gene_feature_line and line_names_gene for each of them. Each
// appears once, in no particular order.
std::vector<std::uint32_t> names_of_line(const NameListIndex& index, std::string_view raw_line);

// A search in progress: for each distinct name, the first line found so far.
struct NameListSearch {
  NameListIndex index;
  GeneFieldSearchFn find_gene_field;
  // Per distinct name: the index of its line among the scan's kept lines
  // plus one, or 0.
  std::vector<std::uint32_t> line_of;
  // Per kept line: the size of its text (up to a zero byte), known when it
  // was confirmed, so that a record is written without a second look.
  std::vector<std::size_t> text_sizes;
  std::size_t names_wanted = 0;  // findable names not found yet
  // The names the last take_name_list_lines call found, to forget them on
  // demand (the engine takes their lines back).
  std::vector<std::uint32_t> found_in_last_take;
  // The names a line names by its bytes in the block, each with the offset
  // of the '=' or ',' before it and its size, until the rules confirm them
  // on the line's copy: a block scanned in place can change under the
  // search, and only the copy is what is kept.
  struct Candidate {
    std::uint32_t name;
    std::uint32_t size;
    std::size_t start;
    bool split;  // the name holds a D byte
    bool confirmed;
    // A plain name's key slot, as the lookup found it: the copy is told by
    // comparing its token with that key, with no hash and no probe again.
    const NameKeyTable::Slot* slot;
  };
  std::vector<Candidate> candidates;
  // A token to look up, gathered before any of its window is: where it
  // stands in its line's text, what the rules allow it, and its hash, made
  // when it was gathered so that its slot came from memory meanwhile.
  struct TokenLookup {
    std::size_t start;  // offset of the '=' or ',' before it
    std::size_t stop;   // offset of the D byte after it; the text's size at its end
    std::size_t size;
    std::uint64_t hash;
    std::uint64_t head;              // its first bytes, as a slot holds them
    bool plain_rule_holds;           // a name without a D byte would be accepted
    const NameKeyTable::Slot* slot;  // its key's slot of the first pieces, once found, or null
  };
  // The gene lines of a block gathered so far, each with its lookups.
  struct WindowLine {
    std::string_view raw;   // as read
    std::string_view text;  // up to a zero byte
    std::size_t lookups_begin;
    std::size_t lookups_end;
  };
  std::vector<WindowLine> window_lines;
  std::vector<TokenLookup> window_lookups;
  // How windows were settled, for tests: each time its lines, or its
  // lookups (a line then goes on in the next window), filled it; and how
  // many lines were handed to the engine to copy and confirm.
  struct WindowCounts {
    std::size_t full_of_lines = 0;
    std::size_t full_of_lookups = 0;
    std::size_t lines_offered = 0;
    std::size_t tokens_prefiltered = 0;  // told to be no key by the prefilter
  };
  WindowCounts window_counts;
};

// A window holds this many gene lines, and this many lookups, at most.
inline constexpr std::size_t WINDOW_LINES = 16;
inline constexpr std::size_t WINDOW_LOOKUPS = 64;

NameListSearch start_name_list_search(const std::vector<std::string_view>& names,
                                      GeneFieldSearchFn find_gene_field);

// Looks for the wanted names in `lines` (whole lines in file order, each
// with its newline; only the input's last may lack one), having `keeper`
// keep each matched line, its distinct names with it. Returns true when no
// name is wanted any more, or when memory for a copy ran out: the scan
// then ends there, as at a read failure, with what was found before.
bool take_name_list_lines(NameListSearch& search, std::string_view lines, LineKeeper& keeper);

// Forgets what the last take_name_list_lines call found.
void forget_last_name_list_lines(NameListSearch& search);

// The search as a reader's matcher; `search` must outlive it.
LineMatcher name_list_line_matcher(NameListSearch& search);

// The text of the first line that names the list's name at `position`
// (newline included when the line has one), or nullopt; `kept` is what the
// scan with the search kept.
std::optional<std::string_view> found_line(const NameListSearch& search, const KeptLines& kept,
                                           std::size_t position);

// For a writer that goes through the list in order, at `position`: fetches
// what found_line reads for later positions, a step of its chain of loads
// at a time, each far enough ahead that the step before it has arrived.
void fetch_found_lines_ahead(const NameListSearch& search, const KeptLines& kept,
                             std::size_t position);

}  // namespace gffgene
