// SPDX-License-Identifier: MIT
// parse_feature_line: the columns and every attribute of one line, as the
// rules read them, for callers that want the values themselves.
#include <charconv>

#include "columns.h"
#include "extract.h"

namespace gffgene::extract {

namespace {

// Splits one line into columns, then walks its attribute column and gathers the values by tag,
// percent-decoding those flagged as encoded. A line that does not split gives no result at all,
// while a start or end that is not wholly decimal only leaves its position empty: "12" gives 12,
// but "12a", "-1", "." and a number past 64 bits give nullopt.
std::optional<std::uint64_t> decimal(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<FeatureLine> parse_feature_line(std::string_view line) {
  std::array<std::string_view, FEATURE_COLUMNS> columns;
  if (!split_columns(without_line_end(line), columns)) return std::nullopt;
  FeatureLine feature;
  feature.seqid = columns[0];
  feature.source = columns[1];
  feature.type = columns[2];
  feature.start = columns[3];
  feature.end = columns[4];
  feature.score = columns[5];
  feature.strand = columns[6];
  feature.phase = columns[7];
  feature.attribute_column = columns[8];
  feature.start_position = decimal(columns[3]);
  feature.end_position = decimal(columns[4]);
  const Form form = attribute_form(columns[8]);
  feature.form = form;
  std::string decoded;
  for_each_value(columns[8], form, [&](std::string_view tag, std::string_view value, bool encoded) {
    Attribute* attribute = nullptr;
    // A tag that comes back adds to the entry it already has, so values a and b under one tag end
    // as one attribute holding both, in line order.
    for (Attribute& held : feature.attributes) {
      if (held.tag == tag) attribute = &held;
    }
    if (attribute == nullptr) {
      attribute = &feature.attributes.emplace_back();
      attribute->tag.assign(tag);
    }
    if (encoded) {
      percent_decode(value, decoded);
      attribute->values.push_back(decoded);
    } else {
      attribute->values.emplace_back(value);
    }
    return true;
  });
  return feature;
}

}  // namespace gffgene::extract
