// SPDX-License-Identifier: MIT
// A lookup from its path to its lines: what the programs and the Python
// package share. Opening the input, building the matcher for one name or
// for a list, scanning, and how the scan ended; writing and statuses stay
// with the programs, exceptions with the package.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "byte_source.h"
#include "name_list_matcher.h"

namespace gffgene {

// Asked before each block of lines is searched; true ends the scan there
// (a caller's interrupt). Empty: never asked.
using StopCheck = std::function<bool()>;

// How a scan ended.
struct ScanEnd {
  bool failed = false;   // a read failed or memory ran out; `failure` says why
  bool stopped = false;  // the stop check ended it before the input's end
  ReadFailure failure;
};

// Opens `path` for reading as both programs do. Returns the descriptor, or
// -1 with errno set.
int open_input(const char* path);

// Scans the open input `fd` for the first gene feature line that names
// `name` (gffgene's rules) and keeps it as read in `found` (pass
// line_text() for the text the record holds). Stops at that line.
ScanEnd find_first_line(int fd, std::string_view name, std::optional<std::string>& found,
                        const StopCheck& stop = {});

// The search for every name of `names` (views into the caller's bytes,
// which must outlive it), with the fastest gene field search of this CPU.
NameListSearch start_names_search(const std::vector<std::string_view>& names);

// Scans the open input `fd` until every name of `search` is found or the
// input ends; found_line() then gives each name's line. Reads nothing when
// no name can be found.
ScanEnd find_names(int fd, NameListSearch& search, const StopCheck& stop = {});

}  // namespace gffgene
