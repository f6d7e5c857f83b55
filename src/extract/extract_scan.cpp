// SPDX-License-Identifier: MIT
#include "extract_scan.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace gffgene::extract {

namespace {

constexpr std::string_view PARENT_LITERAL = "Parent=";
constexpr std::string_view GENE_ID_LITERAL = "gene_id";
// Every type the default selects ends in "gene", and its column in a tab.
constexpr std::string_view GENE_TYPE_LITERAL = "gene\t";
constexpr unsigned PARENT_BIT = 1u << 1;  // in `literals`, with --children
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

void keep_line(ExtractScan& scan, std::string_view line, std::uint64_t offset,
               const std::vector<std::uint32_t>& matched,
               const std::vector<std::uint32_t>& records) {
  KeptLines& kept = scan.kept;
  kept.lines.push_back(
      {offset, kept.bytes.size(), line.size(), kept.names.size(), matched.size(), records.size()});
  kept.bytes.append(line);
  kept.names.insert(kept.names.end(), matched.begin(), matched.end());
  kept.names.insert(kept.names.end(), records.begin(), records.end());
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

void note_reference(ExtractScan& scan, std::string_view reference) {
  // Consecutive lines mostly share their parent: note it once.
  if (reference == scan.last_reference) return;
  note_unplaced_reference(scan.records, reference);
  scan.last_reference.assign(reference);
}

void evaluate_plain(ExtractScan& scan, std::string_view line, std::uint64_t offset) {
  std::array<std::string_view, FEATURE_COLUMNS> columns;
  if (!split_columns(line_text(line), columns)) return;
  match_columns(*scan.selection, columns, scan.scratch);
  take_found(scan, scan.scratch.matched);
  if (!scan.scratch.matched.empty()) {
    keep_line(scan, line, offset, scan.scratch.matched, scan.scratch.matched);
  }
}

// The whole rule with --children: is the line a match, or a descendant of
// a record held; if either, its own key joins the records.
void evaluate_with_children(ExtractScan& scan, std::string_view line, std::uint64_t offset) {
  std::array<std::string_view, FEATURE_COLUMNS> columns;
  if (!split_columns(line_text(line), columns)) return;
  match_columns(*scan.selection, columns, scan.scratch);
  std::vector<std::uint32_t>& matched = scan.scratch.matched;
  take_found(scan, matched);
  const std::string_view column = columns[FEATURE_COLUMNS - 1];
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
  std::vector<std::uint32_t>& names = scan.record_names;
  names.clear();
  const RecordSet& records = scan.records;
  if (form == Form::gff3) {
    for (std::size_t index = 0; index < reference_count; ++index) {
      if (const auto* held = names_of(records, KeyKind::gff3_id, references[index])) {
        merge_into(names, *held);
      }
    }
  } else if (has_key) {
    if (const auto* held = names_of(records, KeyKind::gtf_gene, own_key)) merge_into(names, *held);
    if (has_transcript) {
      const std::string key = own_key + '\t' + transcript_id;
      if (const auto* held = names_of(records, KeyKind::gtf_transcript, key)) {
        merge_into(names, *held);
      }
    }
  }
  if (matched.empty() && names.empty()) {
    if (form == Form::gff3) {
      for (std::size_t index = 0; index < reference_count; ++index) {
        note_reference(scan, references[index]);
      }
    } else if (has_key) {
      note_reference(scan, own_key);
    }
    return;
  }
  merge_into(names, matched);
  if (has_key && form == Form::gff3) {
    add_key(scan.records, KeyKind::gff3_id, own_key, names);
  } else if (has_key && !matched.empty()) {
    if (has_transcript && !is_default_gene_type(columns[2])) {
      add_key(scan.records, KeyKind::gtf_transcript, own_key + '\t' + transcript_id, names);
    } else {
      add_key(scan.records, KeyKind::gtf_gene, own_key, names);
    }
  }
  keep_line(scan, line, offset, matched, names);
}

// The value of a "gene_id" at `at` in GTF form, or nothing when the bytes
// after the tag are not a GTF value's.
bool gtf_gene_id_at(const char* at, const char* end, std::string_view& value) {
  const char* pos = at + GENE_ID_LITERAL.size();
  if (pos >= end || (*pos != ' ' && *pos != '"')) return false;
  while (pos < end && *pos == ' ') ++pos;
  const char* stop_at = nullptr;
  if (pos < end && *pos == '"') {
    ++pos;
    stop_at = static_cast<const char*>(std::memchr(pos, '"', static_cast<std::size_t>(end - pos)));
  } else {
    stop_at = static_cast<const char*>(std::memchr(pos, ';', static_cast<std::size_t>(end - pos)));
  }
  const char* stop = stop_at == nullptr ? end : stop_at;
  value = {pos, static_cast<std::size_t>(stop - pos)};
  return true;
}

// A line the block search stopped at for a reference only: true when one
// of its references may name a record held (the whole rule then decides),
// false when the line cannot belong to one; its references are noted then.
bool may_be_descendant(ExtractScan& scan, const char* at, unsigned kinds, const char* line_end) {
  const char* const end = line_end;
  for (;;) {
    if (kinds & PARENT_BIT) {
      const char* pos = at + PARENT_LITERAL.size();
      const char* stop = pos;
      while (stop < end && *stop != ';' && *stop != '\t' && *stop != '\r' && *stop != '\n') {
        if (*stop == ',' || *stop == '%') return true;  // a list or an escape: the rule reads it
        ++stop;
      }
      const std::string_view value(pos, static_cast<std::size_t>(stop - pos));
      if (may_hold(scan.records, value) && names_of(scan.records, KeyKind::gff3_id, value)) {
        return true;
      }
      note_reference(scan, value);
    }
    if (kinds & GENE_ID_BIT) {
      std::string_view value;
      if (gtf_gene_id_at(at, end, value)) {
        if (may_hold(scan.records, value)) return true;
        note_reference(scan, value);
      }
    }
    const ScanHit next = scan.find_next(scan.references, at + 1, end);
    if (next.at == end) return false;
    at = next.at;
    kinds = (next.kinds & 1u ? PARENT_BIT : 0u) | (next.kinds & 2u ? GENE_ID_BIT : 0u);
  }
}

void evaluate(ExtractScan& scan, std::string_view line, std::uint64_t offset) {
  if (scan.options->children) {
    evaluate_with_children(scan, line, offset);
  } else {
    evaluate_plain(scan, line, offset);
  }
}

const char* line_end_from(const char* at, const char* end) {
  const void* newline = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
  return newline == nullptr ? end : static_cast<const char*>(newline) + 1;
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

// Runs the rules on the lines of `block` that may matter, in order.
void scan_block(ExtractScan& scan, std::string_view block, std::uint64_t block_offset) {
  const char* const begin = block.data();
  const char* const end = begin + block.size();
  const char* pos = begin;
  const auto offset_of = [&](const char* at) {
    return block_offset + static_cast<std::uint64_t>(at - begin);
  };
  while (pos < end && !all_found(scan)) {
    if (*pos == '#') {
      pos = past_comment(scan, pos, end);
      if (pos == nullptr) return;
      continue;
    }
    if (scan.every_line) {
      const char* next = line_end_from(pos, end);
      evaluate(scan, {pos, static_cast<std::size_t>(next - pos)}, offset_of(pos));
      pos = next;
      continue;
    }
    const ScanHit hit = scan.find_next(scan.literals, pos, end);
    if (hit.at == end) return;
    if ((hit.kinds & ~HIT_COMMENT) == 0) {
      pos = hit.at + 1;  // a comment line starts there
      continue;
    }
    const void* previous_newline = memrchr(pos, '\n', static_cast<std::size_t>(hit.at - pos));
    const char* line =
        previous_newline == nullptr ? pos : static_cast<const char*>(previous_newline) + 1;
    const char* next = line_end_from(hit.at, end);
    const std::string_view text(line, static_cast<std::size_t>(next - line));
    if ((hit.kinds & scan.name_hits) != 0 ||
        may_be_descendant(scan, hit.at, hit.kinds & scan.reference_hits, next)) {
      evaluate(scan, text, offset_of(line));
    }
    pos = next;
  }
}

void set_mark(ExtractScan& scan) {
  ExtractScan::Mark& mark = scan.mark;
  mark.found = scan.found;
  mark.names_found = scan.names_found;
  mark.offset = scan.offset;
  mark.fasta = scan.fasta;
  mark.kept_lines = scan.kept.lines.size();
  mark.kept_bytes = scan.kept.bytes.size();
  mark.kept_names = scan.kept.names.size();
  scan.records.changes.clear();
  scan.records.logging = scan.options->children;
}

void back_to_mark(ExtractScan& scan) {
  const ExtractScan::Mark& mark = scan.mark;
  scan.found = mark.found;
  scan.names_found = mark.names_found;
  scan.offset = mark.offset;
  scan.fasta = mark.fasta;
  scan.kept.lines.resize(mark.kept_lines);
  scan.kept.bytes.resize(mark.kept_bytes);
  scan.kept.names.resize(mark.kept_names);
  undo_changes(scan.records);
  scan.last_reference.clear();
}

void clear_kept(KeptLines& kept) {
  kept.lines.clear();
  kept.bytes.clear();
  kept.names.clear();
}

}  // namespace

bool start_scan(ExtractScan& scan, const Selection& selection, const ExtractOptions& options,
                const LineCallback& on_line) {
  scan.selection = &selection;
  scan.options = &options;
  scan.on_line = &on_line;
  scan.find_next = select_literal_scan().find_next;
  scan.found.assign(selection.name_count, false);
  scan.keep_all = options.children;
  LiteralScan& literals = scan.literals;
  literals = {};
  literals.comment_lines = true;
  const std::size_t distinct = selection.names.entries.size();
  const std::size_t name_literals = options.children ? 1 : MAX_SCAN_LITERALS;
  if (distinct <= name_literals) {
    // Every matching line holds one of the names, or an escape that may
    // spell it.
    for (const NameTable::Entry& entry : selection.names.entries) {
      add_literal(literals, entry.bytes, selection.names.fold);
    }
    literals.percent = true;
    scan.name_hits = ((1u << literals.literal_count) - 1) | HIT_PERCENT;
  } else if (add_type_literal(scan, selection)) {
    scan.name_hits = 1;
  } else {
    scan.every_line = true;
  }
  if (options.children && !scan.every_line) {
    add_literal(literals, PARENT_LITERAL, false);
    add_literal(literals, GENE_ID_LITERAL, false);
    scan.reference_hits = PARENT_BIT | GENE_ID_BIT;
    scan.references = {};
    add_literal(scan.references, PARENT_LITERAL, false);
    add_literal(scan.references, GENE_ID_LITERAL, false);
  }
  if (options.children && !scan.records.bloom && !start_record_set(scan.records)) return false;
  return true;
}

LineMatcher extract_line_matcher(ExtractScan& scan) {
  return LineMatcher{[&scan](std::string_view lines) {
                       if (!scan.keep_all) hand_out_kept(scan);
                       if (scan.stopped) return true;
                       set_mark(scan);
                       scan_block(scan, lines, scan.offset);
                       scan.offset += lines.size();
                       return scan.fasta || all_found(scan);
                     },
                     [&scan] { back_to_mark(scan); }};
}

void hand_out_kept(ExtractScan& scan) {
  KeptLines& kept = scan.kept;
  for (const KeptLines::Line& line : kept.lines) {
    if (scan.stopped) break;
    const std::uint32_t* names = kept.names.data() + line.names_begin;
    const ExtractedLine out{std::string_view(kept.bytes).substr(line.bytes_begin, line.bytes_size),
                            line.offset,
                            {names, line.matched_size},
                            {names + line.matched_size, line.records_size}};
    if ((*scan.on_line)(out) == LineAction::stop) scan.stopped = true;
  }
  clear_kept(kept);
}

void restart_scan(ExtractScan& scan) {
  scan.found.assign(scan.found.size(), false);
  scan.names_found = 0;
  scan.offset = 0;
  scan.fasta = false;
  clear_kept(scan.kept);
  clear_references(scan.records);
  scan.last_reference.clear();
}

}  // namespace gffgene::extract
