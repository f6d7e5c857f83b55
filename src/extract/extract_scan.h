// SPDX-License-Identifier: MIT
// One pass of gffgene-extract over the lines the engine hands out: the
// block search for lines that may matter, the rules on the engine's copy of
// each, the records of --children, and the kept lines handed to the
// callback once they are certain (a reader that scans in place may take a
// block back). Knows nothing of files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "extract.h"
#include "forward_links.h"
#include "line_matcher.h"
#include "line_selection.h"
#include "literal_scan.h"
#include "record_set.h"

namespace gffgene::extract {

struct ExtractScan {
  const Selection* selection = nullptr;
  const ExtractOptions* options = nullptr;
  const LineCallback* on_line = nullptr;
  LiteralScan literals;  // what the block search stops at
  LiteralScanFn find_next = nullptr;
  std::size_t stops = 0;        // where the block search stopped, for the tests
  unsigned name_hits = 0;       // the kinds that ask for the whole rule
  unsigned reference_hits = 0;  // the kinds that are references only
  // The kinds that are a name's own bytes: a line met there is looked at
  // for hints too (hint_line), while a name has no line.
  unsigned hint_hits = 0;
  bool hint_line = false;
  unsigned hint_misses = 0;        // lines that held a name's bytes inside longer values
  std::vector<NameHint> hints;     // per name
  bool every_line = false;         // no literal every matching line holds
  bool every_line_always = false;  // so from the start

  // Found so far, and how many names have a line (for --first).
  std::vector<bool> found;
  std::size_t names_found = 0;
  bool fasta = false;    // "##FASTA" seen: nothing after it is annotation
  bool stopped = false;  // the callback asked to stop
  RecordSet records;     // with --children
  // With --children every line is kept until the pass ends (a later pass
  // may add lines before them); without, the last block's lines only.
  bool keep_all = false;

  // The state at the last block's start, for forget_last_lines (the
  // engine takes back the lines kept).
  struct Mark {
    std::vector<bool> found;
    std::size_t names_found;
    bool fasta;
  } mark;

  // A pass that reads every line to settle chains of children before
  // parents (forward_links.h).
  bool gathering = false;
  ForwardLinks forward;

  LineScratch scratch;
  std::string transcript_key;  // scratch: gene_id, a tab, transcript_id
  std::vector<std::uint32_t> record_names;
  std::vector<std::string> references_seen;  // scratch: one line's references
  // The last reference noted as outside the records, while no key has been
  // added since: lines that repeat it need no lookup.
  std::string last_reference;
  bool has_last_reference = false;
  bool last_reference_gtf = false;  // a GTF gene_id, else a GFF3 parent
  // A GTF gene_id the block search met before the rest of its line is
  // known: it is noted as a reference made outside the records only once
  // the search has passed that line without placing it, for a GTF line's
  // gene_id is its own key too (noted first, a line that matched later in
  // its own bytes would look like a child before its parent).
  struct DeferredReference {
    bool held = false;
    const char* line_end = nullptr;  // in the block being searched
    std::string value;
    std::uint64_t hash = 0;
  } deferred;
};

// Prepares a pass. `records` carries over the keys of an earlier pass of
// the same run (empty at first). False when memory runs short.
bool start_scan(ExtractScan& scan, const Selection& selection, const ExtractOptions& options,
                const LineCallback& on_line);

// The matcher a reader drives.
LineMatcher extract_line_matcher(ExtractScan& scan);

// Hands the kept lines to the callback, in order, and clears them; stops
// early when it asks.
void hand_out_kept(ExtractScan& scan, KeptLines& kept);

// Clears what one pass found (found flags, kept lines) and keeps the
// record keys, for another pass over the same input. False when memory
// runs short.
bool restart_scan(ExtractScan& scan, KeptLines& kept);

// Makes the next pass (after restart_scan) read every line and keep the
// links of the lines that come before their parents; false when memory
// runs short. end_gathering, after it, adds the keys those links give and
// says whether they were all kept (false: past the bound, or a block was
// taken back, and the records grow a pass at a time from there).
bool start_gathering(ExtractScan& scan);
bool end_gathering(ExtractScan& scan);

}  // namespace gffgene::extract
