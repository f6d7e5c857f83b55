// SPDX-License-Identifier: MIT
// The keys of one feature line, read by the extractor's own column rules
// (columns.h): every value of the attributes a lookup may compare (ASCII-
// folded, percent-decoded) or the column's one bare token, and the
// references that make records (GFF3 Parent, GTF gene_id and
// transcript_id; exactly). The builder indexes them; a
// lookup checks with them that a line read at a recorded position still holds its key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "extract.h"
#include "index_format.h"

namespace gffgene::index {

// The tags whose values are name keys: the extractor's defaults and what
// --synonyms adds.
inline bool is_indexed_tag(std::string_view tag);

struct LineKeysScratch {
  std::string decoded;
  std::string folded;
  std::uint64_t gff3_walks = 0;  // lines for_each_line_key read by the GFF3 walk
};

// Calls on_key(domain, value) for each key of `line` (one line, its
// newline included or not), in column order, repeats included. False when
// the line is not a feature line (then nothing is called). GFF3 columns go
// through the walk of gff3_line_keys.h, the others through the rules.
template <typename OnKey>
bool for_each_line_key(std::string_view line, LineKeysScratch& scratch, OnKey&& on_key);

// The same by the extractor's column rules alone: what the walk must give.
template <typename OnKey>
bool for_each_line_key_by_rules(std::string_view line, LineKeysScratch& scratch, OnKey&& on_key);

// ASCII lower case of `value` into `out`.
void fold_into(std::string_view value, std::string& out);

}  // namespace gffgene::index

#include "columns.h"
#include "gff3_line_keys.h"

namespace gffgene::index {

namespace line_keys_detail {

// The lengths the indexed tags have, a bit each: most tags of a line are
// none of them, and most of those are told by their length alone.
constexpr std::uint64_t indexed_tag_lengths() {
  std::uint64_t lengths = 0;
  for (const std::string_view tag : extract::DEFAULT_ATTRIBUTES)
    lengths |= std::uint64_t{1} << tag.size();
  for (const std::string_view tag : extract::SYNONYM_ATTRIBUTES)
    lengths |= std::uint64_t{1} << tag.size();
  return lengths;
}
inline constexpr std::uint64_t INDEXED_TAG_LENGTHS = indexed_tag_lengths();

}  // namespace line_keys_detail

inline bool is_indexed_tag(std::string_view tag) {
  if (tag.size() >= 64 || (line_keys_detail::INDEXED_TAG_LENGTHS >> tag.size() & 1) == 0) {
    return false;
  }
  for (const std::string_view held : extract::DEFAULT_ATTRIBUTES) {
    if (tag == held) return true;
  }
  for (const std::string_view held : extract::SYNONYM_ATTRIBUTES) {
    if (tag == held) return true;
  }
  return false;
}

template <typename OnKey>
bool for_each_line_key(std::string_view line, LineKeysScratch& scratch, OnKey&& on_key) {
  const Gff3Walk walk = for_each_gff3_key(extract::without_line_end(line), scratch.decoded,
                                          [&](KeyDomain domain, std::string_view value) {
                                            if (domain == KeyDomain::name) {
                                              fold_into(value, scratch.folded);
                                              value = scratch.folded;
                                            }
                                            on_key(domain, value);
                                          });
  if (walk == Gff3Walk::walked) {
    ++scratch.gff3_walks;
    return true;
  }
  if (walk == Gff3Walk::not_feature) return false;
  return for_each_line_key_by_rules(line, scratch, on_key);
}

template <typename OnKey>
bool for_each_line_key_by_rules(std::string_view line, LineKeysScratch& scratch, OnKey&& on_key) {
  std::array<std::string_view, extract::FEATURE_COLUMNS> columns;
  if (!extract::split_columns(extract::without_line_end(line), columns)) return false;
  const std::string_view column = columns[extract::FEATURE_COLUMNS - 1];
  // A column of one bare token stands for the line's ID (and names
  // nothing else).
  if (const std::string_view token = extract::bare_token(column); !token.empty()) {
    fold_into(token, scratch.folded);
    on_key(KeyDomain::name, std::string_view(scratch.folded));
    return true;
  }
  const extract::Form form = extract::attribute_form(column);
  const std::string_view reference_tag = form == extract::Form::gff3 ? "Parent" : "gene_id";
  const KeyDomain reference_domain =
      form == extract::Form::gff3 ? KeyDomain::gff3_parent : KeyDomain::gtf_gene_id;
  const bool gtf = form == extract::Form::gtf;
  extract::for_each_value_of(
      column, form,
      [&](std::string_view tag) {
        return tag == reference_tag || is_indexed_tag(tag) || (gtf && tag == "transcript_id");
      },
      [&](std::string_view tag, std::string_view value, bool encoded) {
        if (encoded) {
          extract::percent_decode(value, scratch.decoded);
          value = scratch.decoded;
        }
        if (value.empty()) return true;
        if (tag == reference_tag) on_key(reference_domain, value);
        if (gtf && tag == "transcript_id") on_key(KeyDomain::gtf_transcript_id, value);
        if (is_indexed_tag(tag)) {
          fold_into(value, scratch.folded);
          on_key(KeyDomain::name, std::string_view(scratch.folded));
        }
        return true;
      });
  return true;
}

}  // namespace gffgene::index
