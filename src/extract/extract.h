// SPDX-License-Identifier: MIT
// gffgene-extract's core: the lines of an annotation file (plain, gzip,
// BGZF; a file or a pipe) whose selected attributes name one of a list of
// names, whole values only, in GFF3 or GTF form, optionally with every
// descendant of each. It prints nothing and never exits: each output line
// goes to a callback, every failure comes back in the result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gffgene {
struct ScanOptions;  // scan_engine.h
}  // namespace gffgene

namespace gffgene::extract {

// The attributes compared when none are given, and what `synonyms` adds.
inline constexpr std::string_view DEFAULT_ATTRIBUTES[] = {"ID",        "Name",    "gene",
                                                          "gene_name", "gene_id", "locus_tag"};
inline constexpr std::string_view SYNONYM_ATTRIBUTES[] = {"Alias", "gene_synonym"};
// The type that selects every feature line.
inline constexpr std::string_view ANY_TYPE = "any";

struct ExtractOptions {
  // Byte strings compared whole with a value; duplicates allowed (each has
  // its own found flag). At least one is needed.
  std::vector<std::string> names;
  // Tags whose values are compared; empty: DEFAULT_ATTRIBUTES.
  std::vector<std::string> attributes;
  bool synonyms = false;  // adds SYNONYM_ATTRIBUTES to the attributes
  // Column-3 types a matching line may have, compared exactly; empty:
  // "gene", "pseudogene" and every type ending in "_gene". ANY_TYPE among
  // them: every feature line.
  std::vector<std::string> types;
  bool ignore_case = false;  // ASCII case folding of names and values
  bool first = false;        // only the first matching line of each name
  bool children = false;     // each matching line with all its descendants
};

// One output line.
struct ExtractedLine {
  std::string_view line;  // exactly as read, its newline included when it has one
  std::uint64_t offset;   // where it starts in the (decompressed) input
  // The names (indexes into ExtractOptions::names, ascending) the line
  // matches; empty for a line that is only a descendant.
  std::span<const std::uint32_t> matched;
  // With `children`: the names whose records the line belongs to
  // (ascending; for a matching line, `matched` and the records of its
  // ancestors). Without: `matched`.
  std::span<const std::uint32_t> records;
};

enum class LineAction { go_on, stop };

// Called for each output line in file order, each line once. Returning
// `stop` ends the run at once (the result says `stopped`). The views are
// valid only during the call.
using LineCallback = std::function<LineAction(const ExtractedLine&)>;

enum class FailureKind {
  none,
  bad_arguments,       // no name, an empty attribute or type name
  cannot_open,         // open() failed: error_number
  read_failed,         // a read failed part-way: error_number, offset
  damaged_compressed,  // bad gzip/BGZF data or cut short: offset (of the member at fault)
  // With `children` on an input that cannot be read again: a line named a
  // parent that only came after it.
  children_before_parent,
  out_of_memory,
  // xz, bzip2 or zstd data, or FASTA: a format this program does not read
  other_format,
};

// Why a name matched nothing, as far as the lines the search looked at
// tell (it looks at the lines that hold the name's bytes when there are
// few names; with many, these stay empty).
struct NameHint {
  // A value of Alias or gene_synonym equals it, on a line of a type
  // selected: --synonyms would find it.
  bool in_synonyms = false;
  // A compared attribute's value equals it, on lines of these types (the
  // first few), which the types do not select: -t any, or -t TYPE, would.
  std::vector<std::string> other_types;
  // It is the raw %XX form of a compared value, which decodes to these
  // (the first few): the decoded form would be found.
  std::vector<std::string> decoded_values;
  bool empty() const { return !in_synonyms && other_types.empty() && decoded_values.empty(); }
};
inline constexpr std::size_t HINTS_KEPT = 4;  // types or values a hint keeps at most

struct ExtractResult {
  FailureKind failure = FailureKind::none;
  int error_number = 0;                 // errno for cannot_open and read_failed
  std::optional<std::uint64_t> offset;  // where the failure was met, when known
  std::string message;                  // what happened, for "PROGRAM: FILE: message"
  // With other_format: what the input is and a command that reads it.
  const char* format = nullptr;
  const char* reader = nullptr;
  std::vector<bool> found;  // per name: matched at least one line
  bool stopped = false;     // the callback asked to stop
  // How many times the input was read: 1, or with `children` on a regular
  // file whose children come before their parents, 3 (a pass that finds
  // it, one that reads every line to settle the records, one that writes
  // them), rarely more.
  int passes = 0;
  // Per name (ExtractOptions::names), for the names not found: what the
  // search saw of them. Empty for a name found, when no cause was seen, and
  // always where scan_gives_hints is false.
  std::vector<NameHint> hints;
};

// True when a scan for `options` can give hints for the names it does not
// find (with few names only: see ExtractResult::hints).
bool scan_gives_hints(const ExtractOptions& options);

// Runs the extraction over the file at `path` ("/dev/stdin" and other
// pipes included). With `children`, a regular file may be read more than
// once (once more when a line comes before its parent); a pipe is read
// once. Lines reach `on_line` in file order; after a failure no further
// line is handed out.
ExtractResult extract_path(const std::string& path, const ExtractOptions& options,
                           const LineCallback& on_line);

// For tests: called between two passes over a regular file (with
// `children`), where another process could rewrite it.
struct PassHooks {
  void (*between_passes)(int fd, void* context) = nullptr;
  void* context = nullptr;
  // The bytes of links a settling pass keeps at most; 0: the programs'.
  std::size_t forward_links_bound = 0;
};

// The same over an open descriptor (not closed here).
ExtractResult extract_fd(int fd, const ExtractOptions& options, const LineCallback& on_line);
// The same, read as `scan` says (the tests' file settings and copy hooks);
// the formats refused are the extractor's own. `hooks`: for tests.
ExtractResult extract_fd(int fd, const ExtractOptions& options, const LineCallback& on_line,
                         const ScanOptions& scan, const PassHooks* hooks = nullptr);

// One feature line, parsed: its columns as they stand and its attributes.
struct Attribute {
  std::string tag;
  // GFF3: the value list split at unescaped commas, each element
  // percent-decoded; GTF: one value per occurrence of the tag, quotes
  // removed.
  std::vector<std::string> values;
};

enum class AttributeForm { gff3, gtf };

struct FeatureLine {
  std::string_view seqid, source, type, start, end, score, strand, phase;
  std::string_view attribute_column;                          // column 9 as it stands
  std::optional<std::uint64_t> start_position, end_position;  // when decimal
  AttributeForm form = AttributeForm::gff3;
  // In order of first appearance; a tag that repeats adds to its values.
  std::vector<Attribute> attributes;
};

// Parses `line` (its newline, or "\r\n", may be there). nullopt when it is
// not a feature line: empty, starting with '#', or fewer than 9
// tab-separated columns. Views point into `line`.
std::optional<FeatureLine> parse_feature_line(std::string_view line);

}  // namespace gffgene::extract
