// SPDX-License-Identifier: MIT
// The keys of a GFF3 feature line read in one walk: the ninth column found
// by counting tabs sixteen bytes at a time, each tag told from the few the
// index holds by its length and its bytes as two words, the values of the
// others passed over with one search for the next ';'. Gives what
// line_keys' column rules give; a column those rules would read as a bare
// token or as GTF is not walked here (the caller reads it by the rules).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "columns.h"
#include "extract.h"
#include "index_format.h"

namespace gffgene::index {

namespace gff3_keys_detail {

// What a tag is to the index: a name key, a Parent reference, or neither.
inline constexpr unsigned NAME = 1;
inline constexpr unsigned PARENT = 2;

struct HeldTag {
  std::size_t size;
  std::uint64_t low;
  std::uint64_t high;
  unsigned kind;
};

constexpr std::uint64_t word_of(std::string_view text, std::size_t from) {
  std::uint64_t word = 0;
  for (std::size_t byte = 0; byte < 8 && from + byte < text.size(); ++byte) {
    word |= std::uint64_t{static_cast<unsigned char>(text[from + byte])} << (8 * byte);
  }
  return word;
}

constexpr HeldTag held(std::string_view tag, unsigned kind) {
  return {tag.size(), word_of(tag, 0), word_of(tag, 8), kind};
}

inline constexpr std::size_t HELD_COUNT =
    std::size(extract::DEFAULT_ATTRIBUTES) + std::size(extract::SYNONYM_ATTRIBUTES) + 1;

constexpr std::array<HeldTag, HELD_COUNT> held_tags() {
  std::array<HeldTag, HELD_COUNT> tags{};
  std::size_t at = 0;
  for (const std::string_view tag : extract::DEFAULT_ATTRIBUTES) tags[at++] = held(tag, NAME);
  for (const std::string_view tag : extract::SYNONYM_ATTRIBUTES) tags[at++] = held(tag, NAME);
  tags[at++] = held("Parent", PARENT);
  return tags;
}
inline constexpr std::array<HeldTag, HELD_COUNT> HELD_TAGS = held_tags();

constexpr std::uint64_t held_lengths() {
  std::uint64_t lengths = 0;
  for (const HeldTag& tag : HELD_TAGS) lengths |= std::uint64_t{1} << tag.size;
  return lengths;
}
inline constexpr std::uint64_t HELD_LENGTHS = held_lengths();

// The kind of the tag at column[begin, begin + size).
inline unsigned tag_kind(const char* column, std::size_t column_size, std::size_t begin,
                         std::size_t size) {
  if (size > 16 || (HELD_LENGTHS >> size & 1) == 0) return 0;
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  if (column_size - begin >= 16) {
    std::memcpy(&low, column + begin, 8);
    std::memcpy(&high, column + begin + 8, 8);
    // Only the tag's own bytes count.
    if (size < 8) {
      low &= (std::uint64_t{1} << (8 * size)) - 1;
      high = 0;
    } else if (size < 16) {
      high &= size == 8 ? 0 : (std::uint64_t{1} << (8 * (size - 8))) - 1;
    }
  } else {
    char bytes[16] = {};
    std::memcpy(bytes, column + begin, size);
    std::memcpy(&low, bytes, 8);
    std::memcpy(&high, bytes + 8, 8);
  }
  unsigned kind = 0;
  for (const HeldTag& tag : HELD_TAGS) {
    if (tag.size == size && tag.low == low && tag.high == high) kind |= tag.kind;
  }
  return kind;
}

// Where the ninth column of `text` starts and ends (the next tab or the
// text's end); false when it has fewer than nine columns.
inline bool ninth_column(std::string_view text, std::size_t& begin, std::size_t& end) {
  const char* const bytes = text.data();
  const std::size_t size = text.size();
  unsigned tabs = 0;  // seen before `pos`
  std::size_t pos = 0;
#if defined(__SSE2__)
  const __m128i tab = _mm_set1_epi8('\t');
  for (; pos + 16 <= size; pos += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + pos));
    // Most blocks hold a tab or two: one step a tab.
    for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, tab)));
         mask != 0; mask &= mask - 1) {
      if (++tabs == 8) {
        pos += static_cast<std::size_t>(__builtin_ctz(mask));
        goto found;
      }
    }
  }
#endif
  for (;; ++pos) {
    if (pos >= size) return false;
    if (bytes[pos] == '\t' && ++tabs == 8) break;
  }
#if defined(__SSE2__)
found:
#endif
  begin = pos + 1;
  const void* next_tab = std::memchr(bytes + begin, '\t', size - begin);
  end = next_tab == nullptr ? size
                            : static_cast<std::size_t>(static_cast<const char*>(next_tab) - bytes);
  return true;
}

// The column's '=', ';', ',' and '%' as bits, 64 bytes a window, each
// window found as the walk reaches it (it only goes forward): the walk
// then goes from one delimiter to the next by the bits alone.
class Delimiters {
 public:
  // `before`: how many bytes before `bytes` may be read (the line's).
  Delimiters(const char* bytes, std::size_t size, std::size_t before)
      : bytes_(bytes), size_(size), before_(before) {}

  // The first '=' or ';' at or after `pos`, or the column's size.
  std::size_t tag_end(std::size_t pos) {
    return next(pos, [](const Window& window) { return window.equals | window.semicolons; });
  }
  // The first ';' at or after `pos`, or the column's size.
  std::size_t semicolon(std::size_t pos) {
    return next(pos, [](const Window& window) { return window.semicolons; });
  }
  // The first ',' or ';' at or after `pos`, or the column's size; whether
  // a '%' comes before it.
  std::size_t element_end(std::size_t pos, bool& encoded) {
    std::uint64_t percents = 0;
    for (;;) {
      load(pos);
      const std::uint64_t from = ~std::uint64_t{0} << (pos - base_);
      const std::uint64_t ends = (window_.commas | window_.semicolons) & from;
      if (ends != 0) {
        const unsigned at = static_cast<unsigned>(__builtin_ctzll(ends));
        percents |= window_.percents & from & ((std::uint64_t{1} << at) - 1);
        encoded = percents != 0;
        return base_ + at;
      }
      percents |= window_.percents & from;
      if (base_ + 64 >= size_) {
        encoded = percents != 0;
        return size_;
      }
      pos = base_ + 64;
    }
  }

 private:
  struct Window {
    std::uint64_t equals = 0;
    std::uint64_t semicolons = 0;
    std::uint64_t commas = 0;
    std::uint64_t percents = 0;
  };

  template <typename Select>
  std::size_t next(std::size_t pos, Select&& select) {
    for (;;) {
      load(pos);
      const std::uint64_t found = select(window_) & (~std::uint64_t{0} << (pos - base_));
      if (found != 0) return base_ + static_cast<std::size_t>(__builtin_ctzll(found));
      if (base_ + 64 >= size_) return size_;
      pos = base_ + 64;
    }
  }

  // The window holding `pos` (below the column's size).
  void load(std::size_t pos) {
    const std::size_t base = pos & ~std::size_t{63};
    if (base == base_) return;
    base_ = base;
    if (size_ - base >= 64) {
      window_ = window_at(bytes_ + base);
      return;
    }
    // The last window: the 64 bytes that end where the column does (those
    // before its start are the line's first columns), shifted into place,
    // so that nothing past the column is read. A copy only for a line
    // shorter than that: stores of its bytes read back whole would stall.
    const std::size_t shift = base + 64 - size_;
    if (shift <= base + before_) {
      window_ = window_at(bytes_ + size_ - 64);
      window_.equals >>= shift;
      window_.semicolons >>= shift;
      window_.commas >>= shift;
      window_.percents >>= shift;
      return;
    }
    char tail[64] = {};
    std::memcpy(tail, bytes_ + base, size_ - base);
    window_ = window_at(tail);
  }

  static Window window_at(const char* from) {
    Window window;
#if defined(__SSE2__)
    // One delimiter at a time over the four blocks: few registers live,
    // so that no mask goes through the stack (a narrow store read back
    // wide would stall).
    const __m128i block0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i block1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
    const __m128i block2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 32));
    const __m128i block3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 48));
    const auto bits = [&](char byte) {
      const __m128i wanted = _mm_set1_epi8(byte);
      const auto part = [&](__m128i block) {
        return std::uint64_t{
            static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, wanted)))};
      };
      return part(block0) | part(block1) << 16 | part(block2) << 32 | part(block3) << 48;
    };
    window.equals = bits('=');
    window.semicolons = bits(';');
    window.commas = bits(',');
    window.percents = bits('%');
#else
    for (unsigned at = 0; at < 64; ++at) {
      const std::uint64_t bit = std::uint64_t{1} << at;
      window.equals |= from[at] == '=' ? bit : 0;
      window.semicolons |= from[at] == ';' ? bit : 0;
      window.commas |= from[at] == ',' ? bit : 0;
      window.percents |= from[at] == '%' ? bit : 0;
    }
#endif
    return window;
  }

  const char* bytes_;
  std::size_t size_;
  std::size_t before_;
  std::size_t base_ = ~std::size_t{0};
  Window window_;
};

}  // namespace gff3_keys_detail

// What a call of for_each_gff3_key did with its line.
enum class Gff3Walk {
  not_feature,  // empty, a comment, or fewer than nine columns
  walked,       // a GFF3 column: its keys were handed on
  other_form,   // a bare token, GTF, or a column of spaces: not walked
};

// Hands on_key(domain, value) each key of `text` (a line without its line
// end) when its ninth column is GFF3, as for_each_line_key would, except
// that name keys come as they stand (the caller folds them). `decoded` is
// the caller's buffer.
template <typename OnKey>
Gff3Walk for_each_gff3_key(std::string_view text, std::string& decoded, OnKey&& on_key) {
  using namespace gff3_keys_detail;
  if (text.empty() || text[0] == '#') return Gff3Walk::not_feature;
  std::size_t column_begin = 0;
  std::size_t column_end = 0;
  if (!ninth_column(text, column_begin, column_end)) return Gff3Walk::not_feature;
  const char* const bytes = text.data() + column_begin;
  const std::size_t size = column_end - column_begin;
  // The rules read the column as GFF3, and not as a bare token, exactly
  // when its first '=', ';', space or quote is '=' or ';'.
  {
    std::size_t at = 0;
    while (at < size && bytes[at] != '=' && bytes[at] != ';' && bytes[at] != ' ' &&
           bytes[at] != '"') {
      ++at;
    }
    if (at == size || bytes[at] == ' ' || bytes[at] == '"') return Gff3Walk::other_form;
  }
  Delimiters delimiters(bytes, size, column_begin);
  std::size_t pos = 0;
  while (pos < size) {
    while (pos < size && bytes[pos] == ' ') ++pos;
    if (pos >= size) break;
    const std::size_t tag_begin = pos;
    pos = delimiters.tag_end(pos);
    if (pos >= size) break;
    if (bytes[pos] == ';') {  // an attribute without '=' has no value
      ++pos;
      continue;
    }
    const unsigned kind = tag_kind(bytes, size, tag_begin, pos - tag_begin);
    ++pos;
    if (kind == 0) {
      if (pos >= size) break;
      pos = delimiters.semicolon(pos);
      if (pos >= size) break;
      ++pos;
      continue;
    }
    for (;;) {
      const std::size_t element_begin = pos;
      bool encoded = false;
      if (pos < size) pos = delimiters.element_end(pos, encoded);
      std::string_view value(bytes + element_begin, pos - element_begin);
      if (encoded) {
        extract::percent_decode(value, decoded);
        value = decoded;
      }
      if (!value.empty()) {
        if (kind & PARENT) on_key(KeyDomain::gff3_parent, value);
        if (kind & NAME) on_key(KeyDomain::name, value);
      }
      if (pos >= size) return Gff3Walk::walked;
      if (bytes[pos++] == ';') break;
    }
  }
  return Gff3Walk::walked;
}

}  // namespace gffgene::index
