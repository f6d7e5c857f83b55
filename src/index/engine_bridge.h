// SPDX-License-Identifier: MIT
// Where this layer meets the read layer and the extractor's pass: the one
// file that drives a LineMatcher. The build reads every line through the
// readers every program uses; a lookup runs the extractor's own pass over
// the lines it fetched, so that its answer is the scan's by construction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "extract.h"
#include "index_builder.h"

namespace gffgene::index {

// Hands the builder every line of the open input `fd` (plain, gzip, BGZF),
// until "##FASTA" or the end. False when a read failed or the compressed
// data is damaged (`problem` says how).
bool index_every_line(int fd, IndexBuilder& builder, std::string& problem);

// As many passes as the extractor makes before it gives up on records that
// keep growing.
inline constexpr int MOST_PASSES = 12;

// One line fetched at a recorded position.
struct FetchedLine {
  std::uint64_t offset;
  std::string bytes;  // the whole line, its newline included when it has one
};

// The extractor's pass over `lines` (ascending offsets, each once) as it
// would meet them in a scan of the whole file: the same rules, the same
// records and passes with `children`, the same lines handed out with the
// same names and found flags. nullopt, before any line is handed out, where
// the scan would fail (records that keep growing past its passes): the
// scan then answers.
std::optional<extract::ExtractResult> replay_lines(const std::vector<FetchedLine>& lines,
                                                   const extract::ExtractOptions& options,
                                                   const extract::LineCallback& on_line);

}  // namespace gffgene::index
