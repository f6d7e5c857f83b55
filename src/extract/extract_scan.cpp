// SPDX-License-Identifier: MIT
#include "extract_scan.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

namespace gffgene::extract {

namespace {

constexpr std::string_view PARENT_LITERAL = "Parent=";
constexpr std::string_view GENE_ID_LITERAL = "gene_id";
// Every type the default selects ends in "gene", and its column in a tab.
constexpr std::string_view GENE_TYPE_LITERAL = "gene\t";
constexpr std::size_t PARENT_INDEX = 1;  // in `literals`, with --children
constexpr unsigned PARENT_BIT = 1u << PARENT_INDEX;
constexpr unsigned GENE_ID_BIT = 1u << 2;

void add_literal(LiteralScan& scan, std::string_view bytes, bool fold) {
  LiteralScan::Literal& literal = scan.literals[scan.literal_count++];
  literal.bytes.assign(bytes);
  literal.fold = fold;
  if (fold) {
    for (char& byte : literal.bytes) byte = fold_case(byte);
  }
}

// The one literal every line the types select holds, when there is one.
bool add_type_literal(ExtractScan& scan, const Selection& selection) {
  if (selection.default_types) {
    add_literal(scan.literals, GENE_TYPE_LITERAL, false);
    return true;
  }
  if (!selection.any_type && selection.types.size() == 1) {
    add_literal(scan.literals, "\t" + selection.types.front() + "\t", false);
    return true;
  }
  return false;
}

// Drops the names that already have their line (--first) and counts the
// rest as found.
void take_found(ExtractScan& scan, std::vector<std::uint32_t>& matched) {
  if (scan.options->first) {
    std::erase_if(matched, [&](std::uint32_t name) { return scan.found[name]; });
  }
  for (const std::uint32_t name : matched) {
    if (!scan.found[name]) {
      scan.found[name] = true;
      ++scan.names_found;
    }
  }
}

void merge_into(std::vector<std::uint32_t>& into, const std::vector<std::uint32_t>& names) {
  if (names.empty()) return;
  const std::size_t middle = into.size();
  into.insert(into.end(), names.begin(), names.end());
  std::inplace_merge(into.begin(), into.begin() + static_cast<std::ptrdiff_t>(middle), into.end());
  into.erase(std::unique(into.begin(), into.end()), into.end());
}

// The reference noted last, again, and of the same form (a GFF3 parent or
// a GTF gene_id: an ID outside the records may be a gene held, and the
// other way round): most lines repeat the line before's.
bool is_last_reference(const ExtractScan& scan, std::string_view reference, bool gtf) {
  if (!scan.has_last_reference || scan.last_reference_gtf != gtf ||
      reference.size() != scan.last_reference.size()) {
    return false;
  }
  for (std::size_t pos = 0; pos < reference.size(); ++pos) {
    if (reference[pos] != scan.last_reference[pos]) return false;
  }
  return true;
}

// A noted reference is compared with a value's bytes as they stand in a
// line, so only one those bytes cannot read otherwise is kept: a decoded
// value may hold a ',' (a list there), a '%' (an escape there) or a ';'
// (a shorter value there), a GTF one a quote, a backslash or a space.
bool reads_as_itself(std::string_view reference) {
  for (const char byte : reference) {
    switch (byte) {
      case '%':
      case ',':
      case ';':
      case '\t':
      case '\n':
      case '"':
      case '\\':
      case ' ':
        return false;
      default:
        break;
    }
  }
  return true;
}

void note_reference(ExtractScan& scan, std::string_view reference, std::uint64_t hash, bool gtf) {
  // Consecutive lines mostly share their parent: note it once.
  if (is_last_reference(scan, reference, gtf)) return;
  note_unplaced_reference(scan.records, hash);
  scan.has_last_reference = reads_as_itself(reference);
  if (!scan.has_last_reference) return;
  scan.last_reference.assign(reference);
  scan.last_reference_gtf = gtf;
}

void note_reference(ExtractScan& scan, std::string_view reference, bool gtf) {
  note_reference(scan, reference, reference_hash(scan.records, reference, gtf), gtf);
}

// Bytes that may stand before and after a whole value.
bool starts_value_after(char byte) {
  return byte == '=' || byte == ',' || byte == '"' || byte == ' ' || byte == '\t';
}
bool ends_value_before(char byte) {
  return byte == ';' || byte == ',' || byte == '"' || byte == ' ' || byte == '\t' || byte == '\r' ||
         byte == '\n';
}

// True when one of the search's name literals stands in `text` as a whole
// value would: most lines that hold a name's bytes hold them inside a
// longer value, and need no closer look.
bool holds_whole_name(const ExtractScan& scan, std::string_view text) {
  for (std::size_t index = 0; index < scan.literals.literal_count; ++index) {
    if (((scan.hint_hits >> index) & 1) == 0) continue;
    const LiteralScan::Literal& literal = scan.literals.literals[index];
    const std::string_view bytes = literal.bytes;
    for (std::size_t at = 0; at + bytes.size() <= text.size(); ++at) {
      if (literal.fold) {
        std::size_t same = 0;
        while (same < bytes.size() && fold_case(text[at + same]) == bytes[same]) ++same;
        if (same < bytes.size()) continue;
      } else {
        at = text.find(bytes, at);
        if (at == std::string_view::npos) break;
      }
      const std::size_t after = at + bytes.size();
      if ((at == 0 || starts_value_after(text[at - 1])) &&
          (after == text.size() || ends_value_before(text[after]))) {
        return true;
      }
    }
  }
  return false;
}

// On a line where the search saw a name's bytes as a whole value would
// stand, while a name has no line: what makes its values miss the names
// (a hint for status 1).
// A name's bytes inside longer values, line after line, tell nothing:
// past this many such lines a run looks no further, so that a name found
// in every line's values costs a constant.
constexpr unsigned HINT_MISSES = 4096;

void look_for_hints(ExtractScan& scan, std::string_view line,
                    const std::array<std::string_view, FEATURE_COLUMNS>& columns) {
  if (!scan.hint_line || scan.names_found == scan.selection->name_count ||
      scan.hint_misses >= HINT_MISSES) {
    return;
  }
  if (!holds_whole_name(scan, line)) {
    ++scan.hint_misses;
    return;
  }
  note_hints(*scan.selection, columns, scan.scratch, scan.hints);
}

// The line's names for the engine: the names it matches, then the names
// of the records it belongs to.
bool keep_with_names(const std::vector<std::uint32_t>& matched,
                     const std::vector<std::uint32_t>& records, LineNames& names) {
  names.names.insert(names.names.end(), matched.begin(), matched.end());
  names.names.insert(names.names.end(), records.begin(), records.end());
  names.own = static_cast<std::uint32_t>(matched.size());
  return true;
}

// The rules on `line`, the engine's copy of a line: true when it is to be
// kept, with its names.
bool evaluate_plain(ExtractScan& scan, std::string_view line, LineNames& names) {
  std::array<std::string_view, FEATURE_COLUMNS> columns;
  if (!split_columns(without_line_end(line), columns)) return false;
  match_columns(*scan.selection, columns, scan.scratch);
  take_found(scan, scan.scratch.matched);
  look_for_hints(scan, line, columns);
  if (scan.scratch.matched.empty()) return false;
  return keep_with_names(scan.scratch.matched, scan.scratch.matched, names);
}

// The whole rule with --children: is the line a match, or a descendant of
// a record held; if either, its own key joins the records. Every reference
// is noted, whether the line is placed or not: a key that turns up later,
// or gains names, sends the line round again (a line of two parents, one
// held and one to come, belongs to both records).
bool evaluate_with_children(ExtractScan& scan, std::string_view line, LineNames& line_names) {
  std::array<std::string_view, FEATURE_COLUMNS> columns;
  if (!split_columns(without_line_end(line), columns)) return false;
  match_columns(*scan.selection, columns, scan.scratch);
  std::vector<std::uint32_t>& matched = scan.scratch.matched;
  take_found(scan, matched);
  look_for_hints(scan, line, columns);
  const std::string_view column = columns[FEATURE_COLUMNS - 1];
  const std::string_view bare = bare_token(column);
  const Form form = attribute_form(column);
  std::vector<std::string>& references = scan.references_seen;
  std::size_t reference_count = 0;
  std::string own_key;
  bool has_key = false;
  std::string transcript_id;
  bool has_transcript = false;
  const auto take_value = [&](std::string_view value, bool encoded, std::string& into) {
    if (encoded) {
      percent_decode(value, into);
    } else {
      into.assign(value);
    }
  };
  if (!bare.empty()) {
    // One bare token stands for the line's ID, in either form.
    own_key.assign(bare);
    has_key = true;
  } else {
    for_each_value(column, form, [&](std::string_view tag, std::string_view value, bool encoded) {
      if (form == Form::gff3) {
        if (tag == "Parent") {
          if (reference_count == references.size()) references.emplace_back();
          take_value(value, encoded, references[reference_count++]);
        } else if (tag == "ID" && !has_key) {
          take_value(value, encoded, own_key);
          has_key = true;
        }
      } else if (tag == "gene_id" && !has_key) {
        own_key.assign(value);
        has_key = true;
      } else if (tag == "transcript_id" && !has_transcript) {
        transcript_id.assign(value);
        has_transcript = true;
      }
      return true;
    });
  }
  const bool gtf = form == Form::gtf && bare.empty();
  std::vector<std::uint32_t>& names = scan.record_names;
  names.clear();
  RecordSet& records = scan.records;
  std::string& transcript_key = scan.transcript_key;
  if (!gtf) {
    for (std::size_t index = 0; index < reference_count; ++index) {
      if (const auto* held = names_of(records, KeyKind::gff3_id, references[index])) {
        merge_into(names, *held);
      }
    }
  } else {
    if (has_key) {
      if (const auto* held = names_of(records, KeyKind::gtf_gene, own_key)) {
        merge_into(names, *held);
      }
      if (has_transcript) {
        transcript_key.assign(own_key).append(1, '\t').append(transcript_id);
        if (const auto* held = names_of(records, KeyKind::gtf_transcript, transcript_key)) {
          merge_into(names, *held);
        }
      }
    }
    if (has_transcript && records.transcript_only) {
      if (const auto* held = names_of(records, KeyKind::gtf_transcript_id, transcript_id)) {
        merge_into(names, *held);
      }
    }
  }
  if (matched.empty() && names.empty()) {
    if (!gtf) {
      for (std::size_t index = 0; index < reference_count; ++index) {
        note_reference(scan, references[index], false);
      }
    } else if (has_key) {
      note_reference(scan, own_key, true);
    }
    if (scan.gathering && !gtf) {
      note_line(scan.forward, has_key ? std::string_view(own_key) : std::string_view(),
                references.data(), reference_count, names);
    }
    return false;
  }
  merge_into(names, matched);
  // A key added may be the reference skipped as outside the records.
  scan.has_last_reference = false;
  if (has_key && !gtf) {
    add_key(records, KeyKind::gff3_id, own_key, names);
    // A bare token also names the gene of the GTF lines that follow it.
    if (!bare.empty() && !matched.empty()) add_key(records, KeyKind::gtf_gene, own_key, names);
  } else if (gtf && !matched.empty()) {
    // A GTF record is the lines that share the matching line's own keys,
    // under the names it matched: the records it stands in as a member do
    // not reach the other lines of its gene or transcript.
    if (has_transcript && (!has_key || !is_default_gene_type(columns[2]))) {
      if (has_key) {
        add_key(records, KeyKind::gtf_transcript, transcript_key, matched);
      } else {
        // No gene_id: the transcript's lines are those of its transcript_id.
        if (!names_of(records, KeyKind::gtf_transcript_id, transcript_id)) {
          records.transcript_only = true;
          records.child_before_parent = true;  // the lines before it were not all read
        }
        add_key(records, KeyKind::gtf_transcript_id, transcript_id, matched);
        scan.every_line = true;
      }
    } else if (has_key) {
      add_key(records, KeyKind::gtf_gene, own_key, matched);
    }
  }
  // Noted after the line's own key: a key the line names and that turns
  // up later (or gains names) sends it round again.
  if (!gtf) {
    for (std::size_t index = 0; index < reference_count; ++index) {
      note_placed_reference(records, KeyKind::gff3_id, references[index]);
    }
    if (scan.gathering) {
      note_line(scan.forward, has_key ? std::string_view(own_key) : std::string_view(),
                references.data(), reference_count, names);
    }
  } else if (has_key) {
    note_placed_reference(records, KeyKind::gtf_gene, own_key);
    if (has_transcript) note_placed_reference(records, KeyKind::gtf_transcript, transcript_key);
  }
  return keep_with_names(matched, names, line_names);
}

// Where a value that starts at `pos` ends: at `stop` (';' or '"'), or at
// its column's end (a tab, the line's "\n" or "\r\n"), or at `end`.
const char* value_end(const char* pos, const char* end, char stop) {
  while (pos < end && *pos != stop && *pos != '\t' && *pos != '\n') ++pos;
  if (pos < end && *pos == '\n' && pos[-1] == '\r') --pos;
  return pos;
}

// The value of a "gene_id" at `at` in GTF form, or false when the bytes
// after the tag are not a GTF value's.
bool gtf_gene_id_at(const char* at, const char* end, std::string_view& value) {
  const char* pos = at + GENE_ID_LITERAL.size();
  if (pos >= end || (*pos != ' ' && *pos != '"')) return false;
  while (pos < end && *pos == ' ') ++pos;
  const char* stop = nullptr;
  if (pos < end && *pos == '"') {
    ++pos;
    stop = value_end(pos, end, '"');
  } else {
    stop = value_end(pos, end, ';');
    while (stop > pos && stop[-1] == ' ') --stop;
  }
  value = {pos, static_cast<std::size_t>(stop - pos)};
  return true;
}

const char* line_end_from(const char* at, const char* end) {
  const void* newline = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
  return newline == nullptr ? end : static_cast<const char*>(newline) + 1;
}

void commit_deferred(ExtractScan& scan) {
  if (!scan.deferred.held) return;
  scan.deferred.held = false;
  note_reference(scan, scan.deferred.value, scan.deferred.hash, true);
}

// A reference the block search stopped at (a "Parent=" or a "gene_id" in
// a line): true when it may name a record held, or cannot be read without
// the whole rule (a list, an escape); the whole rule then decides. Else the
// reference is noted as one made by a line outside the records.
bool may_place(ExtractScan& scan, const char* at, unsigned kinds, const char* end) {
  if (kinds & PARENT_BIT) {
    const char* pos = at + PARENT_LITERAL.size();
    const char* stop = value_end(pos, end, ';');
    const std::string_view value(pos, static_cast<std::size_t>(stop - pos));
    // The same parent as the line before, known to be outside the records
    // and noted since the last key was added: nothing to look up again.
    if (is_last_reference(scan, value, false)) return false;
    for (const char byte : value) {
      if (byte == ',' || byte == '%') return true;  // a list, an escape: the rule reads it
    }
    const std::uint64_t hash = reference_hash(scan.records, value, false);
    if (may_hold(scan.records, hash) && names_of(scan.records, KeyKind::gff3_id, value)) {
      return true;
    }
    note_reference(scan, value, hash, false);
  }
  if (kinds & GENE_ID_BIT) {
    std::string_view value;
    if (gtf_gene_id_at(at, end, value)) {
      if (is_last_reference(scan, value, true)) return false;
      // A quote escaped in the value: the rule reads where it ends.
      if (std::memchr(value.data(), '\\', value.size()) != nullptr) return true;
      const std::uint64_t hash = reference_hash(scan.records, value, true);
      if (may_hold(scan.records, hash)) return true;
      commit_deferred(scan);
      scan.deferred.held = true;
      scan.deferred.line_end = line_end_from(at, end);
      scan.deferred.value.assign(value);
      scan.deferred.hash = hash;
    }
  }
  return false;
}

bool holds(std::string_view line, std::string_view bytes) {
  return line.find(bytes) != std::string_view::npos;
}

// Whether a line that matches no name may be passed by unread. With
// --children it must also make no reference and have no key a later line
// may name (no Parent, gene_id or transcript_id anywhere in it), and a
// settling pass reads every line's key.
bool may_pass_by(const ExtractScan& scan, std::string_view line) {
  if (!scan.options->children) return true;
  return !scan.gathering && !holds(line, "Parent") && !holds(line, GENE_ID_LITERAL) &&
         !holds(line, "transcript_id");
}

bool evaluate(ExtractScan& scan, std::string_view line, LineNames& names) {
  return scan.options->children ? evaluate_with_children(scan, line, names)
                                : evaluate_plain(scan, line, names);
}

// A line that starts with '#' is never a feature line; "##FASTA" ends the
// annotation. Returns the next line's start, or null at "##FASTA".
const char* past_comment(ExtractScan& scan, const char* line, const char* end) {
  const char* next = line_end_from(line, end);
  if (is_fasta_directive({line, static_cast<std::size_t>(next - line)})) {
    scan.fasta = true;
    return nullptr;
  }
  return next;
}

bool all_found(const ExtractScan& scan) {
  return scan.options->first && !scan.options->children &&
         scan.names_found == scan.selection->name_count;
}

// Runs the rules on the lines of `block` that may matter, in order, each
// on the engine's copy of it. The block search runs over the whole block,
// never over one line: a line with several references is met at each of
// them in turn.
void scan_block(ExtractScan& scan, std::string_view block, LineKeeper& keeper) {
  const char* const begin = block.data();
  const char* const end = begin + block.size();
  const char* pos = begin;         // where the search goes on
  const char* line_floor = begin;  // a line start at or before pos
  // The line that holds `at`, found only when its rule must run: most hits
  // are references that decide nothing.
  const auto evaluate_line_of = [&](const char* at) {
    const void* previous_newline =
        memrchr(line_floor, '\n', static_cast<std::size_t>(at - line_floor));
    const char* line =
        previous_newline == nullptr ? line_floor : static_cast<const char*>(previous_newline) + 1;
    const char* line_end = line_end_from(at, end);
    const std::string_view bytes(line, static_cast<std::size_t>(line_end - line));
    if (scan.pass_lines && may_pass_by(scan, bytes) &&
        !may_match_line(*scan.selection, bytes, scan.quick_walks)) {
      ++scan.lines_passed;
      pos = line_floor = line_end;
      return;
    }
    // The rule decides on this line's own gene_id; another line's is noted.
    if (scan.deferred.held && scan.deferred.line_end == line_end) scan.deferred.held = false;
    commit_deferred(scan);
    keeper.keep_if_confirmed(bytes, [&scan](std::string_view copy, LineNames& names) {
      return evaluate(scan, copy, names);
    });
    pos = line_floor = line_end;
  };
  while (pos < end && !all_found(scan) && !keeper.out_of_memory()) {
    if (pos == line_floor && *pos == '#') {
      pos = line_floor = past_comment(scan, pos, end);
      if (pos == nullptr) break;
      continue;
    }
    if (scan.every_line) {
      scan.hint_line = false;
      evaluate_line_of(pos);
      continue;
    }
    // The search passes by a parent noted last (is_last_reference) itself:
    // most lines share their parent with the line before. Not while a
    // gene_id is held back, whose noting comes first.
    LiteralScan::Literal& parent = scan.literals.literals[PARENT_INDEX];
    parent.pass = scan.reference_hits != 0 && scan.has_last_reference && !scan.last_reference_gtf &&
                  !scan.deferred.held;
    parent.pass_value = scan.last_reference;
    const ScanHit hit = scan.find_next(scan.literals, pos, end);
    ++scan.stops;
    if (scan.deferred.held && hit.at >= scan.deferred.line_end) commit_deferred(scan);
    if (hit.at == end) break;
    if ((hit.kinds & HIT_COMMENT) != 0) {
      // A comment line starts there, whatever else the search saw at its
      // '#' (a name that starts with '#'): it may be "##FASTA".
      pos = line_floor = hit.at;
      continue;
    }
    const unsigned kinds = hit.kinds;
    // A reference's value ends at the line's end at the latest: its ';',
    // tab or newline stops it, or the block's end.
    if ((kinds & scan.name_hits) != 0 ||
        may_place(scan, hit.at, kinds & scan.reference_hits, end)) {
      scan.hint_line = (kinds & scan.hint_hits) != 0;
      evaluate_line_of(hit.at);
      continue;
    }
    pos = hit.at + 1;
  }
  // A gene_id held back is noted once the search leaves its line, here at
  // the latest.
  commit_deferred(scan);
}

void set_mark(ExtractScan& scan) {
  ExtractScan::Mark& mark = scan.mark;
  mark.found = scan.found;
  mark.names_found = scan.names_found;
  mark.fasta = scan.fasta;
  scan.records.changes.clear();
  scan.records.logging = scan.options->children;
}

void back_to_mark(ExtractScan& scan) {
  const ExtractScan::Mark& mark = scan.mark;
  scan.found = mark.found;
  scan.names_found = mark.names_found;
  scan.fasta = mark.fasta;
  undo_changes(scan.records);
  scan.has_last_reference = false;
  if (scan.gathering) scan.forward.spoiled = true;  // its links may be the old bytes'
}

// Few names are searched for as literals, and only then does the search
// see the lines that make hints; more go through the name table.
bool names_are_literals(std::size_t distinct, const ExtractOptions& options) {
  return distinct <= (options.children ? 1 : MAX_SCAN_LITERALS);
}

}  // namespace

bool scan_gives_hints(const ExtractOptions& options) {
  return names_are_literals(make_selection(options).names.entries.size(), options);
}

bool start_scan(ExtractScan& scan, const Selection& selection, const ExtractOptions& options,
                const LineCallback& on_line) {
  scan.selection = &selection;
  scan.options = &options;
  scan.on_line = &on_line;
  scan.find_next = select_literal_scan().find_next;
  scan.found.assign(selection.name_count, false);
  scan.hints.assign(selection.name_count, {});
  scan.keep_all = options.children;
  LiteralScan& literals = scan.literals;
  literals = {};
  literals.comment_lines = true;
  if (names_are_literals(selection.names.entries.size(), options)) {
    // Every matching line holds one of the names, or an escape that may
    // spell it.
    for (const NameTable::Entry& entry : selection.names.entries) {
      add_literal(literals, entry.bytes, selection.names.fold);
      // A '%' whose escape spells no byte of any name cannot make a value
      // equal a name (NCBI escapes the commas and semicolons of its notes):
      // the search passes it by.
      for (const char byte : entry.bytes) {
        count_escapes_of(literals, static_cast<unsigned char>(byte));
        // Folded bytes are lower case: the escape may spell either.
        if (selection.names.fold && byte >= 'a' && byte <= 'z') {
          count_escapes_of(literals, static_cast<unsigned char>(byte - 'a' + 'A'));
        }
      }
    }
    literals.percent = true;
    scan.name_hits = ((1u << literals.literal_count) - 1) | HIT_PERCENT;
    scan.hint_hits = (1u << literals.literal_count) - 1;
  } else {
    if (add_type_literal(scan, selection)) {
      scan.name_hits = 1;
    } else {
      scan.every_line = true;
    }
    scan.pass_lines = true;
  }
  scan.every_line_always = scan.every_line;
  if (options.children && !scan.every_line) {
    add_literal(literals, PARENT_LITERAL, false);
    add_literal(literals, GENE_ID_LITERAL, false);
    scan.reference_hits = PARENT_BIT | GENE_ID_BIT;
  }
  if (options.children && !scan.records.bloom && !start_record_set(scan.records)) return false;
  return true;
}

LineMatcher extract_line_matcher(ExtractScan& scan) {
  return {[&scan](std::string_view lines, LineKeeper& keeper) {
            if (scan.stopped) return true;
            set_mark(scan);
            scan_block(scan, lines, keeper);
            return scan.fasta || all_found(scan);
          },
          [&scan] { back_to_mark(scan); },
          [&scan](KeptLines& kept) {
            if (!scan.keep_all) hand_out_kept(scan, kept);
          }};
}

void hand_out_kept(ExtractScan& scan, KeptLines& kept) {
  for (std::size_t index = 0; index < kept.size(); ++index) {
    if (scan.stopped) break;
    const KeptLines::Line& line = kept[index];
    const std::span<const std::uint32_t> names = kept.names(line);
    const ExtractedLine out{line.bytes, line.offset, names.first(line.own_names),
                            names.subspan(line.own_names)};
    if ((*scan.on_line)(out) == LineAction::stop) scan.stopped = true;
  }
  kept.clear();
}

bool restart_scan(ExtractScan& scan, KeptLines& kept) {
  scan.found.assign(scan.found.size(), false);
  scan.names_found = 0;
  scan.fasta = false;
  kept.clear();
  scan.has_last_reference = false;
  scan.every_line = scan.every_line_always || scan.records.transcript_only;
  return clear_references(scan.records);
}

bool start_gathering(ExtractScan& scan) {
  if (!start_forward_links(scan.forward, scan.records.hash_keys)) return false;
  scan.gathering = true;
  scan.every_line = true;
  return true;
}

bool end_gathering(ExtractScan& scan) {
  scan.gathering = false;
  const bool whole = !scan.forward.over_bound && !scan.forward.spoiled;
  settle_forward_links(scan.forward, scan.records);
  return whole;
}

}  // namespace gffgene::extract
