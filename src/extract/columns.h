// SPDX-License-Identifier: MIT
// The columns of a feature line and the attributes of its ninth column,
// walked in place: GFF3 (tag=v1,v2;...) or GTF (tag "value"; ...), the
// form decided from the column itself. No allocation; what needs decoding
// is decoded by the caller into its own buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "extract.h"

namespace gffgene::extract {

inline constexpr std::size_t FEATURE_COLUMNS = 9;

// `line` without its "\n" or "\r\n" (not the gene lookups' line_text, which
// ends a line's text at its first zero byte).
std::string_view without_line_end(std::string_view line);

// True when the text starts the way "##FASTA" does: the annotation ends there.
bool is_fasta_directive(std::string_view text);

// The nine columns of a line's text (without_line_end): the ninth ends at the next
// tab or the text's end. False when the text is empty, starts with '#', or
// has fewer than nine columns.
bool split_columns(std::string_view text, std::array<std::string_view, FEATURE_COLUMNS>& columns);

using Form = AttributeForm;

// The column when it is one bare token, as some gene finders write a gene
// line's (`g1`): not empty, with no '=', ';', space or quote. Such a token
// has no tag; it stands for the line's ID. Empty otherwise.
std::string_view bare_token(std::string_view column);

// GTF when the column's first tag (after leading spaces) ends at a space or
// a quote, GFF3 otherwise (it ends at '=', ';' or the column's end).
Form attribute_form(std::string_view column);

// Calls on_value(tag, value, encoded) for each value of each attribute, in
// order, until it returns false. GFF3: the column split at ';', a tag
// before '=' (spaces before it skipped; an attribute without '=' has no
// value), its value list split at ','; `encoded` tells that the element
// holds a '%' and must go through percent_decode. GTF: `tag value` pairs
// split at ';' outside quotes; a quoted value without its quotes (a quote
// escaped by a backslash is the value's, the backslash kept), an unquoted
// one without trailing spaces; never encoded.
template <typename OnValue>
void for_each_value(std::string_view column, Form form, OnValue&& on_value);

// The same, for the tags `wants_tag` accepts only (GTF: the others are
// still read, to find where they end).
template <typename WantsTag, typename OnValue>
void for_each_value_of(std::string_view column, Form form, WantsTag&& wants_tag,
                       OnValue&& on_value);

// Decodes every %XX (two hex digits) of `value` into `out`, replacing its
// contents; a '%' without two hex digits after it stays as it is.
void percent_decode(std::string_view value, std::string& out);

// ASCII lower case.
constexpr char fold_case(char byte) {
  return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte;
}

// ---- inline walkers ----

// The quote that ends a GTF value opened before `from`: the next '"' that
// no backslash escapes (an even run of them is escaped backslashes), or
// the column's size when none does.
inline std::size_t closing_quote(std::string_view column, std::size_t from) {
  for (std::size_t pos = from;; ++pos) {
    pos = column.find('"', pos);
    if (pos == std::string_view::npos) return column.size();
    std::size_t backslashes = 0;
    while (pos - backslashes > from && column[pos - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return pos;
  }
}

template <typename OnValue>
void for_each_value(std::string_view column, Form form, OnValue&& on_value) {
  for_each_value_of(
      column, form, [](std::string_view) { return true; }, on_value);
}

template <typename WantsTag, typename OnValue>
void for_each_value_of(std::string_view column, Form form, WantsTag&& wants_tag,
                       OnValue&& on_value) {
  std::size_t pos = 0;
  const std::size_t size = column.size();
  if (form == Form::gff3) {
    // One walk over the bytes: the values of a tag not wanted are passed
    // over with one search for the next ';'.
    const char* const bytes = column.data();
    while (pos < size) {
      while (pos < size && bytes[pos] == ' ') ++pos;
      const std::size_t tag_begin = pos;
      while (pos < size && bytes[pos] != '=' && bytes[pos] != ';') ++pos;
      if (pos >= size) return;
      if (bytes[pos] == ';') {  // an attribute without '=' has no value
        ++pos;
        continue;
      }
      const std::string_view tag(bytes + tag_begin, pos - tag_begin);
      ++pos;
      if (!wants_tag(tag)) {
        const void* semicolon = std::memchr(bytes + pos, ';', size - pos);
        if (semicolon == nullptr) return;
        pos = static_cast<std::size_t>(static_cast<const char*>(semicolon) - bytes) + 1;
        continue;
      }
      for (;;) {
        const std::size_t element_begin = pos;
        bool encoded = false;
        while (pos < size && bytes[pos] != ',' && bytes[pos] != ';') {
          encoded |= bytes[pos] == '%';
          ++pos;
        }
        const std::string_view element(bytes + element_begin, pos - element_begin);
        if (!on_value(tag, element, encoded)) return;
        if (pos >= size) return;
        if (bytes[pos++] == ';') break;
      }
    }
    return;
  }
  while (pos < size) {
    while (pos < size && (column[pos] == ' ' || column[pos] == ';')) ++pos;
    if (pos >= size) return;
    const std::size_t tag_begin = pos;
    while (pos < size && column[pos] != ' ' && column[pos] != ';' && column[pos] != '"') ++pos;
    const std::string_view tag = column.substr(tag_begin, pos - tag_begin);
    while (pos < size && column[pos] == ' ') ++pos;
    if (pos >= size || column[pos] == ';') continue;  // a tag without a value
    std::string_view value;
    if (column[pos] == '"') {
      const std::size_t value_end = closing_quote(column, pos + 1);
      value = column.substr(pos + 1, value_end - pos - 1);
      pos = value_end;
      const std::size_t semicolon = column.find(';', pos);
      pos = semicolon == std::string_view::npos ? size : semicolon + 1;
    } else {
      std::size_t semicolon = column.find(';', pos);
      if (semicolon == std::string_view::npos) semicolon = size;
      std::size_t value_end = semicolon;
      while (value_end > pos && column[value_end - 1] == ' ') --value_end;
      value = column.substr(pos, value_end - pos);
      pos = semicolon + 1;
    }
    if (wants_tag(tag) && !on_value(tag, value, false)) return;
  }
}

}  // namespace gffgene::extract
