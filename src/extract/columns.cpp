// SPDX-License-Identifier: MIT
#include "columns.h"

#include <cstring>

namespace gffgene::extract {

namespace {

// Cuts a feature line into columns and examines or decodes attribute text. The line end comes off
// before split_columns, or it would stay in the last column. Apart from percent_decode, which
// fills the caller's string, text results are views into the input and live only as long as its
// bytes.
int hex_digit(char byte) {
  if (byte >= '0' && byte <= '9') return byte - '0';
  if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
  if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
  return -1;
}

}  // namespace

std::string_view without_line_end(std::string_view line) {
  // A '\r' is dropped only before a '\n'; one that ends the input without a newline stays.
  if (!line.empty() && line.back() == '\n') {
    line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  return line;
}

bool is_fasta_directive(std::string_view text) { return text.starts_with("##FASTA"); }

bool split_columns(std::string_view text, std::array<std::string_view, FEATURE_COLUMNS>& columns) {
  if (text.empty() || text[0] == '#') return false;
  const char* pos = text.data();
  const char* const end = text.data() + text.size();
  for (std::size_t column = 0; column + 1 < FEATURE_COLUMNS; ++column) {
    const void* tab = std::memchr(pos, '\t', static_cast<std::size_t>(end - pos));
    // Columns before the missing tab are already overwritten, so the array is meaningful only
    // after true.
    if (tab == nullptr) return false;
    const char* stop = static_cast<const char*>(tab);
    columns[column] = {pos, static_cast<std::size_t>(stop - pos)};
    pos = stop + 1;
  }
  const void* tab = std::memchr(pos, '\t', static_cast<std::size_t>(end - pos));
  // Text from a ninth tab on is ignored. When the eighth tab ends the text, the ninth column is
  // empty and the line still counts.
  const char* stop = tab == nullptr ? end : static_cast<const char*>(tab);
  columns[FEATURE_COLUMNS - 1] = {pos, static_cast<std::size_t>(stop - pos)};
  return true;
}

Form attribute_form(std::string_view column) {
  std::size_t pos = 0;
  while (pos < column.size() && column[pos] == ' ') ++pos;
  // The first delimiter decides: `gene_id "a=b"` stops at the space and is GTF, `ID=a b` stops at
  // '=' and is GFF3.
  for (; pos < column.size(); ++pos) {
    const char byte = column[pos];
    if (byte == '=' || byte == ';') return Form::gff3;
    if (byte == ' ' || byte == '"') return Form::gtf;
  }
  return Form::gff3;
}

std::string_view bare_token(std::string_view column) {
  for (const char byte : column) {
    if (byte == '=' || byte == ';' || byte == ' ' || byte == '"') return {};
  }
  return column;
}

void percent_decode(std::string_view value, std::string& out) {
  // Cleared before value is read, so value must not view out's own bytes.
  out.clear();
  for (std::size_t pos = 0; pos < value.size(); ++pos) {
    if (value[pos] == '%' && pos + 2 < value.size()) {
      const int high = hex_digit(value[pos + 1]);
      const int low = hex_digit(value[pos + 2]);
      if (high >= 0 && low >= 0) {
        // "%3B" gives 3 * 16 + 11 = 59, a ';'. Decoded bytes are not read again, so "%2541"
        // becomes "%41".
        out.push_back(static_cast<char>(high * 16 + low));
        pos += 2;
        continue;
      }
    }
    out.push_back(value[pos]);
  }
}

}  // namespace gffgene::extract
