// SPDX-License-Identifier: MIT
// The lines a lookup needs from a BGZF file, read ahead in parallel: one
// member inflated for each line found is what a large lookup spends its
// time on, so the offsets are cut into runs of members and each run read
// by a thread of its own, with its own reader, exactly as line_at reads
// them. Few members (a lookup of a name or two) are read in the caller's
// thread, as they are asked for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "text_reader.h"

namespace gffgene::index {

struct LineRead {
  LineAt result = LineAt::read_failed;
  std::string line;
};

struct LinesAhead {
  std::vector<LineRead> lines;  // one an offset, in order; empty: none read ahead
  unsigned threads = 0;         // that read them
};

// The lines at `offsets` (ascending, each once) of the BGZF text of `fd`
// (its `members`), each as line_at(reader, offset, text_end) gives it;
// nothing when they lie in fewer than `from_members` members.
LinesAhead read_lines_ahead(int fd, const std::vector<BgzfMember>& members,
                            const std::vector<std::uint64_t>& offsets, std::uint64_t text_end,
                            std::size_t from_members);

}  // namespace gffgene::index
