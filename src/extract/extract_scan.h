// SPDX-License-Identifier: MIT
// One pass of gffgene-extract over the lines a reader hands out: the block
// search for lines that may matter, the rules on those lines, the records
// of --children, and the lines kept until they are certain (a reader that
// scans in place may take a block back). Knows nothing of files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "extract.h"
#include "line_matcher.h"
#include "line_selection.h"
#include "literal_scan.h"
#include "record_set.h"

namespace gffgene::extract {

// Lines found and not yet handed to the callback.
struct KeptLines {
  struct Line {
    std::uint64_t offset;
    std::size_t bytes_begin, bytes_size;    // in `bytes`
    std::size_t names_begin, matched_size;  // in `names`: matched, then records
    std::size_t records_size;
  };
  std::string bytes;
  std::vector<std::uint32_t> names;
  std::vector<Line> lines;
};

struct ExtractScan {
  const Selection* selection = nullptr;
  const ExtractOptions* options = nullptr;
  const LineCallback* on_line = nullptr;
  LiteralScan literals;  // what the block search stops at
  LiteralScanFn find_next = nullptr;
  LiteralScan references;       // "Parent=" and "gene_id", for --children
  unsigned name_hits = 0;       // the kinds that ask for the whole rule
  unsigned reference_hits = 0;  // the kinds that are references only
  bool every_line = false;      // no literal every matching line holds

  // Found so far, and how many names have a line (for --first).
  std::vector<bool> found;
  std::size_t names_found = 0;
  std::uint64_t offset = 0;  // of the next line to be handed out
  bool fasta = false;        // "##FASTA" seen: nothing after it is annotation
  bool stopped = false;      // the callback asked to stop
  RecordSet records;         // with --children
  KeptLines kept;
  // With --children every line is kept until the pass ends (a later pass
  // may add lines before them); without, the last block's lines only.
  bool keep_all = false;

  // The state at the last block's start, for forget_last_lines.
  struct Mark {
    std::vector<bool> found;
    std::size_t names_found;
    std::uint64_t offset;
    bool fasta;
    std::size_t kept_lines, kept_bytes, kept_names;
  } mark;

  LineScratch scratch;
  std::vector<std::uint32_t> record_names;
  std::vector<std::string> references_seen;  // scratch: one line's references
  std::string last_reference;                // the previous unplaced one, noted once
};

// Prepares a pass. `records` carries over the keys of an earlier pass of
// the same run (empty at first). False when memory runs short.
bool start_scan(ExtractScan& scan, const Selection& selection, const ExtractOptions& options,
                const LineCallback& on_line);

// The matcher a reader drives.
LineMatcher extract_line_matcher(ExtractScan& scan);

// Hands the kept lines to the callback, in order; stops early when it asks.
void hand_out_kept(ExtractScan& scan);

// Clears what one pass found (found flags, kept lines, position) and keeps
// the record keys, for another pass over the same input.
void restart_scan(ExtractScan& scan);

}  // namespace gffgene::extract
