// SPDX-License-Identifier: MIT
#include "line_selection.h"

#include <algorithm>

namespace gffgene::extract {

namespace {

// Keeps the order of first appearance; the linear search suits short lists of tags and types, and
// a string is built just for an item that is new.
void add_unique(std::vector<std::string>& list, std::string_view item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.emplace_back(item);
}

}  // namespace

// Returns the first problem met, names before attributes before types. Empty lists of attributes
// or types pass, since make_selection reads them as a request for the defaults; an empty string
// inside a list does not.
std::string check_options(const ExtractOptions& options) {
  if (options.names.empty()) return "no name given";
  for (const std::string& name : options.names) {
    if (name.empty()) return "an empty name matches nothing";
  }
  for (const std::string& tag : options.attributes) {
    if (tag.empty()) return "empty attribute name";
  }
  for (const std::string& type : options.types) {
    if (type.empty()) return "empty type";
  }
  return {};
}

// Does not validate: check_options is the place for that. Tags given by the caller replace the
// default ones, while the synonyms are added to whichever set was chosen.
Selection make_selection(const ExtractOptions& options) {
  Selection selection;
  if (options.attributes.empty()) {
    for (const std::string_view tag : DEFAULT_ATTRIBUTES) add_unique(selection.attributes, tag);
  } else {
    for (const std::string& tag : options.attributes) add_unique(selection.attributes, tag);
  }
  if (options.synonyms) {
    for (const std::string_view tag : SYNONYM_ATTRIBUTES) add_unique(selection.attributes, tag);
  }
  // Runs after the synonyms are in, so that the size bits cover them too. With the tags "ID" and
  // "Name", bits 2 and 4 are set and attribute_sizes is 20.
  for (const std::string& tag : selection.attributes) {
    if (tag == "ID" || tag == "gene_id") selection.bare_tokens = true;
    // Shifting a 64-bit value by 64 or more is undefined, so longer tags share one flag instead of
    // a bit each.
    if (tag.size() < 64) {
      selection.attribute_sizes |= std::uint64_t{1} << tag.size();
    } else {
      selection.long_attributes = true;
    }
  }
  selection.default_types = options.types.empty();
  for (const std::string& type : options.types) {
    // The wildcard also lands in the list of types, without effect: type_selected tests any_type
    // before it looks there.
    if (type == ANY_TYPE) selection.any_type = true;
    add_unique(selection.types, type);
  }
  selection.names = make_name_table(options.names, options.ignore_case, random_name_hash_keys());
  // Counts repeated names as well: the table gives duplicates one entry but keeps each one's
  // position, and those positions index the caller's list.
  selection.name_count = options.names.size();
  return selection;
}

bool is_default_gene_type(std::string_view type) {
  // Case matters, and the suffix needs its underscore: "ncRNA_gene" passes, "Gene" and "mRNA" do
  // not.
  return type == "gene" || type == "pseudogene" || type.ends_with("_gene");
}

bool type_selected(const Selection& selection, std::string_view type) {
  if (selection.any_type) return true;
  if (selection.default_types) return is_default_gene_type(type);
  return std::find(selection.types.begin(), selection.types.end(), type) != selection.types.end();
}

namespace {

// Calls on_value(value, encoded) for each value of the line that the rule
// compares with the names (none when its type is not selected), until it
// returns false: one walk for the rule and for the check that passes lines
// by, so that the check sees every value the rule would look up.
template <typename OnValue>
void for_each_compared_value(const Selection& selection,
                             const std::array<std::string_view, FEATURE_COLUMNS>& columns,
                             OnValue&& on_value) {
  if (!type_selected(selection, columns[2])) return;
  const std::string_view column = columns[FEATURE_COLUMNS - 1];
  const auto wants_tag = [&](std::string_view tag) {
    // The size bits turn most foreign tags away without comparing strings: with attribute_sizes
    // 20, a 6-byte tag finds bit 6 clear. The test on 64 comes first because it keeps the shift in
    // range.
    if (tag.size() < 64 ? ((selection.attribute_sizes >> tag.size()) & 1) == 0
                        : !selection.long_attributes) {
      return false;
    }
    return std::find(selection.attributes.begin(), selection.attributes.end(), tag) !=
           selection.attributes.end();
  };
  if (const std::string_view token = bare_token(column); !token.empty()) {
    // There is one value at most here, so the callback's wish to go on or stop does not matter.
    if (selection.bare_tokens) on_value(token, false);
  } else {
    for_each_value_of(column, attribute_form(column), wants_tag,
                      [&](std::string_view, std::string_view value, bool encoded) {
                        return on_value(value, encoded);
                      });
  }
}

}  // namespace

void match_columns(const Selection& selection,
                   const std::array<std::string_view, FEATURE_COLUMNS>& columns,
                   LineScratch& scratch) {
  // Cleared before the walk, so a line whose type is not selected leaves no matches from the line
  // before.
  scratch.matched.clear();
  const NameTable& names = selection.names;
  for_each_compared_value(selection, columns, [&](std::string_view value, bool encoded) {
    // Decoding has to precede the length test, as it shortens the value: "%41BC" is 5 bytes raw
    // and 3 decoded.
    if (encoded) {
      percent_decode(value, scratch.decoded);
      value = scratch.decoded;
    }
    if (value.size() < names.shortest || value.size() > names.longest) return true;
    if (names.fold) {
      // A buffer apart from scratch.decoded, because value may be a view into that one.
      scratch.folded.assign(value);
      for (char& byte : scratch.folded) byte = fold_case(byte);
      value = scratch.folded;
    }
    if (const NameTable::Entry* entry = find_name(names, value)) {
      scratch.matched.insert(scratch.matched.end(), entry->positions.begin(),
                             entry->positions.end());
    }
    // Goes on after a hit, since a later value of the line may equal another name.
    return true;
  });
  // Two attributes may hold the same name, or their hits come out of order: 2, 0, 2 becomes 0, 2.
  if (scratch.matched.size() > 1) {
    std::sort(scratch.matched.begin(), scratch.matched.end());
    scratch.matched.erase(std::unique(scratch.matched.begin(), scratch.matched.end()),
                          scratch.matched.end());
  }
}

bool may_match_columns(const Selection& selection,
                       const std::array<std::string_view, FEATURE_COLUMNS>& columns) {
  bool may = false;
  for_each_compared_value(selection, columns, [&](std::string_view value, bool encoded) {
    // An escape may spell a name: only the rule's decoding tells.
    may = encoded || may_be_name(selection.names, value);
    // One possible name is enough to send the line to the full rule, so the walk ends there.
    return !may;
  });
  return may;
}

namespace {

// Once the list holds HINTS_KEPT items further ones are dropped, which bounds the memory however
// many lines give hints.
void add_once(std::vector<std::string>& list, std::string_view item) {
  if (list.size() < HINTS_KEPT && std::find(list.begin(), list.end(), item) == list.end()) {
    list.emplace_back(item);
  }
}

}  // namespace

// The positions found index hints unchecked, so it must hold an element for each name of the
// selection before the call.
void note_hints(const Selection& selection,
                const std::array<std::string_view, FEATURE_COLUMNS>& columns, LineScratch& scratch,
                std::vector<NameHint>& hints) {
  const bool type_ok = type_selected(selection, columns[2]);
  const NameTable& names = selection.names;
  const std::string_view column = columns[FEATURE_COLUMNS - 1];
  const auto compared = [&](std::string_view tag) {
    return std::find(selection.attributes.begin(), selection.attributes.end(), tag) !=
           selection.attributes.end();
  };
  const auto synonym = [](std::string_view tag) {
    return std::find(std::begin(SYNONYM_ATTRIBUTES), std::end(SYNONYM_ATTRIBUTES), tag) !=
           std::end(SYNONYM_ATTRIBUTES);
  };
  // Looks the value up exactly as passed, folding case if the table does; whether it is raw or
  // decoded is the caller's choice.
  const auto entry_of = [&](std::string_view value) -> const NameTable::Entry* {
    if (value.size() < names.shortest || value.size() > names.longest) return nullptr;
    if (names.fold) {
      scratch.folded.assign(value);
      for (char& byte : scratch.folded) byte = fold_case(byte);
      value = scratch.folded;
    }
    return find_name(names, value);
  };
  for_each_value(column, attribute_form(column),
                 [&](std::string_view tag, std::string_view value, bool encoded) {
                   const bool tag_compared = compared(tag);
                   // Must look up the raw bytes before value is replaced by its decoded form
                   // below. A name given as "a%20b" is found here, and the hint records "a b", the
                   // form match_columns compares.
                   if (encoded && tag_compared && type_ok) {
                     if (const NameTable::Entry* entry = entry_of(value)) {
                       percent_decode(value, scratch.decoded);
                       for (const std::uint32_t name : entry->positions) {
                         add_once(hints[name].decoded_values, scratch.decoded);
                       }
                     }
                   }
                   // The two cases exclude each other through type_ok, so a synonym on a line of
                   // an unselected type gives no hint.
                   const bool other_type = tag_compared && !type_ok;
                   const bool not_compared = type_ok && !tag_compared && synonym(tag);
                   if (!other_type && !not_compared) return true;
                   if (encoded) {
                     percent_decode(value, scratch.decoded);
                     value = scratch.decoded;
                   }
                   if (const NameTable::Entry* entry = entry_of(value)) {
                     for (const std::uint32_t name : entry->positions) {
                       if (other_type) add_once(hints[name].other_types, columns[2]);
                       if (not_compared) hints[name].in_synonyms = true;
                     }
                   }
                   return true;
                 });
}

}  // namespace gffgene::extract
