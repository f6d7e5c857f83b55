// SPDX-License-Identifier: MIT
// The columns of a feature line and the attributes of its ninth column,
// walked in place: GFF3 (tag=v1,v2;...) or GTF (tag "value"; ...), the
// form decided from the column itself. No allocation; what needs decoding
// is decoded by the caller into its own buffer.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace gffgene::extract {

inline constexpr std::size_t FEATURE_COLUMNS = 9;

// `line` without its "\n" or "\r\n".
std::string_view line_text(std::string_view line);

// True when the text starts the way "##FASTA" does: the annotation ends there.
bool is_fasta_directive(std::string_view text);

// The nine columns of a line's text (line_text): the ninth ends at the next
// tab or the text's end. False when the text is empty, starts with '#', or
// has fewer than nine columns.
bool split_columns(std::string_view text, std::array<std::string_view, FEATURE_COLUMNS>& columns);

enum class Form { gff3, gtf };

// GTF when the column's first tag (after leading spaces) ends at a space or
// a quote, GFF3 otherwise (it ends at '=', ';' or the column's end).
Form attribute_form(std::string_view column);

// Calls on_value(tag, value, encoded) for each value of each attribute, in
// order, until it returns false. GFF3: the column split at ';', a tag
// before '=' (spaces before it skipped; an attribute without '=' has no
// value), its value list split at ','; `encoded` tells that the element
// holds a '%' and must go through percent_decode. GTF: `tag value` pairs
// split at ';' outside quotes; a quoted value without its quotes, an
// unquoted one without trailing spaces; never encoded.
template <typename OnValue>
void for_each_value(std::string_view column, Form form, OnValue&& on_value);

// Decodes every %XX (two hex digits) of `value` into `out`, replacing its
// contents; a '%' without two hex digits after it stays as it is.
void percent_decode(std::string_view value, std::string& out);

// ASCII lower case.
constexpr char fold_case(char byte) {
  return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte;
}

// ---- inline walkers ----

template <typename OnValue>
void for_each_value(std::string_view column, Form form, OnValue&& on_value) {
  std::size_t pos = 0;
  const std::size_t size = column.size();
  if (form == Form::gff3) {
    while (pos < size) {
      std::size_t stop = column.find(';', pos);
      if (stop == std::string_view::npos) stop = size;
      std::size_t begin = pos;
      while (begin < stop && column[begin] == ' ') ++begin;
      const std::string_view piece = column.substr(begin, stop - begin);
      pos = stop + 1;
      const std::size_t equals = piece.find('=');
      if (equals == std::string_view::npos) continue;
      const std::string_view tag = piece.substr(0, equals);
      std::string_view rest = piece.substr(equals + 1);
      for (;;) {
        const std::size_t comma = rest.find(',');
        const std::string_view element = rest.substr(0, comma);
        if (!on_value(tag, element, element.find('%') != std::string_view::npos)) return;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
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
      const std::size_t close = column.find('"', pos + 1);
      const std::size_t value_end = close == std::string_view::npos ? size : close;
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
    if (!on_value(tag, value, false)) return;
  }
}

}  // namespace gffgene::extract
