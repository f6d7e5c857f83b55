// Choosing how to read the input: a mapping for regular files, reads for
// everything else (pipes, FIFOs, /dev/stdin, or when mapping fails).
#pragma once

#include "gene_field_search.h"
#include "name_match.h"
#include "scan_types.h"

namespace gffgene {

// Scans the open input `fd` for the first line of the gene and hands it to
// `on_match`. Returns whether a line matched; the end of the input and
// every kind of read failure give false alike.
bool scan_input(int fd, const NamePatterns& patterns, GeneFieldSearch search,
                const MatchHandler& on_match);

}  // namespace gffgene
