// Scanning a byte stream (a pipe, a FIFO, decompressed data) block by block,
// carrying each partial line over to the next block.
#pragma once

#include <cstddef>

#include "byte_source.h"
#include "gene_field_search.h"
#include "name_match.h"
#include "scan_types.h"

namespace gffgene {

// 256 KiB reads: the block stays in L2 while it is searched; 4 MiB blocks
// measured 15-20% slower.
inline constexpr std::size_t STREAM_BLOCK_SIZE = 256 * 1024;

// Reads `read_some` to its end or to the first matching line, which goes to
// `on_match`. A read failure, or a line too long for memory, ends the scan
// as the end of the input does. Returns whether a line matched. Nothing
// after the matching line's block is read.
bool scan_stream(const ReadFn& read_some, const NamePatterns& patterns,
                 GeneFieldSearchFn find_gene_field, const MatchHandler& on_match,
                 std::size_t block_size = STREAM_BLOCK_SIZE);

}  // namespace gffgene
