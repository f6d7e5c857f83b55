// SPDX-License-Identifier: MIT
#include "line_filter.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace gffgene::extract {

namespace {

#if defined(__SSE2__)
unsigned bytes_equal(__m128i chunk, char byte) {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(byte))));
}
#endif

// The first eight tabs of `text`; false when it has fewer.
bool eight_tabs(const char* text, std::size_t size, std::array<std::size_t, 8>& tabs) {
  unsigned count = 0;
  std::size_t pos = 0;
#if defined(__SSE2__)
  for (; pos + 16 <= size; pos += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + pos));
    for (unsigned mask = bytes_equal(chunk, '\t'); mask != 0; mask &= mask - 1) {
      tabs[count++] = pos + static_cast<std::size_t>(__builtin_ctz(mask));
      if (count == 8) return true;
    }
  }
#endif
  for (; pos < size; ++pos) {
    if (text[pos] == '\t') {
      tabs[count++] = pos;
      if (count == 8) return true;
    }
  }
  return false;
}

// What the quick walk makes of a column.
enum class Verdict { no_name, may, unknown };

// The most stretches open at once (each '=' of a value opens one more):
// past it the walk cannot tell.
constexpr unsigned MOST_OPEN = 4;
// Fingerprints held before their bits are read.
constexpr unsigned HELD_PRINTS = 8;

// A GFF3 column (it runs to the next tab or `size`) whose first tag ends
// at '=' or ';': every element the rule compares starts just after an '='
// or a ',' and ends at the first ',' or ';' after it, or at the column's
// end, and with no '%' it is compared as it stands. Each such stretch is
// checked, those of the tags not compared too, so none the rule would look
// up goes unchecked. A '%' leaves it to the rule's walk.
Verdict quick_gff3(const NameTable& names, const char* column, std::size_t size) {
  std::size_t starts[MOST_OPEN];
  unsigned open = 0;
  // The fingerprints of the stretches of a name's size, checked a few at a
  // time: the bitmap's words are fetched as each is found, so that their
  // misses (the block's bytes pass through the cache in between) overlap
  // with the walk and with each other.
  std::uint64_t prints[HELD_PRINTS];
  unsigned held = 0;
  const auto check_held = [&] {
    for (unsigned index = 0; index < held; ++index) {
      if (print_may_be_name(names, prints[index])) return true;
    }
    held = 0;
    return false;
  };
  // The stretches open end at `end`: true when one may be a name.
  const auto close = [&](std::size_t end) {
    for (unsigned index = 0; index < open; ++index) {
      if (!of_a_names_size(names, end - starts[index])) continue;
      if (held == HELD_PRINTS && check_held()) return true;
      const std::uint64_t print =
          name_filter::fingerprint({column + starts[index], end - starts[index]}, names.keys);
      __builtin_prefetch(first_word(names, print));
      prints[held++] = print;
    }
    open = 0;
    return false;
  };
  // One delimiter; `go_on` unless it settles the column.
  enum class Step { go_on, done };
  Verdict verdict = Verdict::no_name;
  const auto at = [&](std::size_t pos) {
    switch (column[pos]) {
      case '\t':
        verdict = close(pos) || check_held() ? Verdict::may : Verdict::no_name;
        return Step::done;
      case '%':
        verdict = Verdict::unknown;
        return Step::done;
      case '=':
        if (open == MOST_OPEN) {
          verdict = Verdict::unknown;
          return Step::done;
        }
        starts[open++] = pos + 1;
        return Step::go_on;
      case ',':
        if (close(pos)) {
          verdict = Verdict::may;
          return Step::done;
        }
        starts[open++] = pos + 1;
        return Step::go_on;
      case ';':
        if (close(pos)) {
          verdict = Verdict::may;
          return Step::done;
        }
        return Step::go_on;
      default:
        return Step::go_on;
    }
  };
  std::size_t pos = 0;
#if defined(__SSE2__)
  for (; pos + 16 <= size; pos += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(column + pos));
    unsigned mask = bytes_equal(chunk, '=') | bytes_equal(chunk, ',') | bytes_equal(chunk, ';') |
                    bytes_equal(chunk, '%') | bytes_equal(chunk, '\t');
    for (; mask != 0; mask &= mask - 1) {
      if (at(pos + static_cast<std::size_t>(__builtin_ctz(mask))) == Step::done) return verdict;
    }
  }
#endif
  for (; pos < size; ++pos) {
    if (at(pos) == Step::done) return verdict;
  }
  return close(size) || check_held() ? Verdict::may : Verdict::no_name;
}

// Whether the column's first tag (after leading spaces) ends at '=' or
// ';' within its column: GFF3 form and no bare token, as the rule reads it.
bool first_tag_is_gff3(const char* column, std::size_t size) {
  std::size_t pos = 0;
  while (pos < size && column[pos] == ' ') ++pos;
  for (; pos < size; ++pos) {
    const char byte = column[pos];
    if (byte == '=' || byte == ';') return true;
    if (byte == ' ' || byte == '"' || byte == '\t') return false;
  }
  return false;
}

}  // namespace

bool may_match_line(const Selection& selection, std::string_view line, std::size_t& quick_walks) {
  const std::string_view text = without_line_end(line);
  if (text.empty() || text[0] == '#') return false;
  std::array<std::size_t, 8> tabs;
  if (!eight_tabs(text.data(), text.size(), tabs)) return false;
  const std::string_view type = text.substr(tabs[1] + 1, tabs[2] - tabs[1] - 1);
  if (!type_selected(selection, type)) return false;
  const char* const column = text.data() + tabs[7] + 1;
  const std::size_t rest = text.size() - tabs[7] - 1;
  if (first_tag_is_gff3(column, rest)) {
    const Verdict verdict = quick_gff3(selection.names, column, rest);
    if (verdict != Verdict::unknown) {
      ++quick_walks;
      return verdict == Verdict::may;
    }
  }
  std::array<std::string_view, FEATURE_COLUMNS> columns;
  if (!split_columns(text, columns)) return false;
  return may_match_columns(selection, columns);
}

}  // namespace gffgene::extract
