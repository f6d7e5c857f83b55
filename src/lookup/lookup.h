// SPDX-License-Identifier: MIT
// A lookup from its path to its lines: what gffgene, gffgene-batch and the
// Python package share. Opening the input, building the matcher for one
// name or for a list, and the scan through the engine; writing and
// statuses stay with the programs, exceptions with the package.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kept_lines.h"
#include "name_list_matcher.h"
#include "scan_engine.h"

namespace gffgene {

// Opens `path` for reading as every program does. Returns the descriptor,
// or -1 with errno set.
int open_input(const char* path);

// Scans the open input `fd` for the first gene feature line that names
// `name` (gffgene's rules); the scan keeps it, as read, as the first line
// of `kept` (pass line_text() for the text the record holds). Stops there.
ScanEnd find_first_line(int fd, std::string_view name, KeptLines& kept, const StopCheck& stop = {});

// The search for every name of `names` (views into the caller's bytes,
// which must outlive it), with the fastest gene field search of this CPU.
NameListSearch start_names_search(const std::vector<std::string_view>& names);

// Scans the open input `fd` until every name of `search` is found or the
// input ends, keeping the lines in `kept`; found_line() then gives each
// name's line. Reads nothing when no name can be found.
ScanEnd find_names(int fd, NameListSearch& search, KeptLines& kept, const StopCheck& stop = {});

}  // namespace gffgene
