// SPDX-License-Identifier: MIT
// gffgene-extract's lookups served from the index beside FILE: the lines
// the index points at, each read and checked to hold its key still, then
// the extractor's own pass over them. The answer is the scan's: where the
// index cannot give it (an option it cannot serve, no index, an index that
// is stale or damaged) the caller scans. Prints nothing.
#pragma once

#include <cstdint>
#include <string>

#include "extract.h"

namespace gffgene::index {

struct IndexedLookup {
  bool served = false;  // the lines went to the callback: `result` is the answer
  // When not served though an index is there: one line for standard error
  // (stale, damaged, another version); empty otherwise.
  std::string note;
  extract::ExtractResult result;
  unsigned read_threads = 0;  // most threads that read a BGZF file's lines ahead (0: none)
};

struct IndexLookupSettings {
  // The tests turn this off to reach the check of each line read.
  bool check_source = true;
  // A BGZF file's lines are read ahead in parallel where they lie in this
  // many members (the tests lower it).
  std::size_t parallel_from_members = 64;
};

// True when every option can be served from an index (the attributes
// compared are among those it holds).
bool index_can_serve(const extract::ExtractOptions& options);

// True when looking up this many distinct (folded) names in an index of
// `text_size` bytes of text is faster than a scan; else a lookup is not
// served and the caller scans, with no note.
bool index_is_faster(std::size_t distinct_names, std::uint64_t text_size, bool children);

IndexedLookup extract_with_index(const std::string& path, const extract::ExtractOptions& options,
                                 const extract::LineCallback& on_line,
                                 const IndexLookupSettings& settings = {});

}  // namespace gffgene::index
