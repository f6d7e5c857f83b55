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
// A name that holds a byte of D spans several tokens: it is indexed by its
// first piece (the bytes before its first D byte, perhaps none) and tested
// in place wherever that piece stands as a token.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gene_field_search.h"
#include "line_matcher.h"

namespace gffgene {

inline constexpr std::uint32_t NO_NAME = UINT32_MAX;

// The distinct names of a list, keyed by the token a rule meets first.
// Views point into the caller's names, which must outlive the index.
struct NameListIndex {
  // A name without a D byte, or the first piece shared by names with one.
  // Its first 8 bytes are held here, so that a hit on a key of a gene
  // name's usual length reads one cache line, not also the list's bytes.
  struct alignas(32) Key {
    std::uint64_t head;  // the first bytes, at most 8, zero-padded
    std::uint32_t size;
    std::uint32_t plain_name;  // distinct name that is the whole key, or NO_NAME
    const char* data;
    std::uint32_t split_begin;  // [split_begin, split_end) of split_names
    std::uint32_t split_end;
  };
  // A name that holds a D byte.
  struct SplitName {
    std::string_view bytes;
    char first_delimiter;  // the byte that ends its first piece
    std::uint32_t name;    // its distinct name
  };
  // Open addressing with linear probing: a slot is 8 bytes so that a miss,
  // the common case, costs one cache line.
  struct Slot {
    std::uint32_t tag = 0;  // the hash's high half
    std::uint32_t key = 0;  // index into keys plus one; 0 when the slot is empty
  };

  std::size_t distinct_names = 0;
  std::vector<std::uint32_t> distinct_of;  // list position -> distinct name
  std::vector<Key> keys;
  std::vector<SplitName> split_names;  // grouped by key
  std::vector<Slot> slots;             // a power of two in size, at most half full
  std::size_t longest_key = 0;         // longer tokens are never looked up
  std::size_t findable_names = 0;      // distinct names without a zero byte
};

// Bit i set when bytes[i] is one of D ('=', ',' or ';'), for 64 bytes from
// `bytes`: how a line is cut into tokens. The vector path of the target's
// baseline (SSE2 on x86-64, NEON on aarch64) is the one used, unless the
// build asks for the portable paths (GFFGENE_PORTABLE_SEARCH); each is
// tested against the scalar one.
std::uint64_t delimiter_bits_scalar(const char* bytes);
#if defined(__SSE2__)
std::uint64_t delimiter_bits_sse2(const char* bytes);
#endif
#if defined(__aarch64__)
std::uint64_t delimiter_bits_neon(const char* bytes);
#endif

// Indexes `names` (duplicates allowed). A name holding a zero byte can never
// be found (a line's text ends before any), so it is not indexed.
NameListIndex build_name_list_index(const std::vector<std::string_view>& names);

// The distinct names that `raw_line` (one line as read) names: its text
// passes is_gene_feature_line and line_names_gene for each of them. Each
// appears once, in no particular order.
std::vector<std::uint32_t> names_of_line(const NameListIndex& index, std::string_view raw_line);

// Copies of the matched lines, packed into chunks that never move: a view
// of a copy stays valid, there is one allocation per MiB rather than per
// line, and the copies of the last call are dropped by winding back.
struct LineCopies {
  struct Chunk {
    std::unique_ptr<char[]> bytes;
    std::size_t size;
  };
  std::vector<Chunk> chunks;
  std::size_t last_chunk_used = 0;  // bytes in use of chunks.back()
  std::vector<std::string_view> lines;
};

// A search in progress: for each distinct name, the first line found so far.
struct NameListSearch {
  NameListIndex index;
  GeneFieldSearchFn find_gene_field;
  std::vector<std::uint32_t> line_of;  // per distinct name: index into copies.lines plus one, or 0
  LineCopies copies;                   // the matched lines' texts, in file order
  std::size_t names_wanted = 0;        // findable names not found yet
  // What the last take_name_list_lines call found, to forget it on demand:
  // its names, and the copies as they stood before it.
  std::vector<std::uint32_t> found_in_last_take;
  std::size_t chunks_before_last_take = 0;
  std::size_t chunk_used_before_last_take = 0;
  std::size_t lines_before_last_take = 0;
  bool out_of_memory = false;  // a line could not be copied: nothing more is taken
};

NameListSearch start_name_list_search(const std::vector<std::string_view>& names,
                                      GeneFieldSearchFn find_gene_field);

// Looks for the wanted names in `lines` (whole lines in file order, each
// with its newline; only the input's last may lack one), copying each
// matched line's text. Returns true when no name is wanted any more, or
// when memory for a copy ran out: the scan then ends there, as at a read
// failure, with what was found before. Never throws.
bool take_name_list_lines(NameListSearch& search, std::string_view lines);

// Forgets what the last take_name_list_lines call found.
void forget_last_name_list_lines(NameListSearch& search);

// The search as a reader's matcher; `search` must outlive it.
LineMatcher name_list_line_matcher(NameListSearch& search);

// The text of the first line that names the list's name at `position`
// (newline included when the line has one), or nullopt.
std::optional<std::string_view> found_line(const NameListSearch& search, std::size_t position);

}  // namespace gffgene
