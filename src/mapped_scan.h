// Scanning a regular file through a memory mapping: no copy into a buffer,
// so the scan runs at the speed the page cache hands out pages.
#pragma once

#include <cstddef>
#include <string_view>

#include "gene_field_search.h"
#include "name_match.h"
#include "scan_types.h"

namespace gffgene {

// A read-only mapping of a whole file; empty when mapping failed.
struct FileMapping {
  const char* data = nullptr;
  std::size_t size = 0;
};

// Maps `size` bytes of `fd`. Returns an empty mapping on failure (for
// example under a tight address-space limit); the caller then reads.
FileMapping map_file(int fd, std::size_t size);
void unmap_file(FileMapping mapping);

// Scans the mapped bytes of `fd` as scan_stream scans a stream. Pages behind
// the scan are dropped as it goes, so resident memory stays bounded by one
// chunk and the longest line. A file that shrinks under the scan ends it as
// a read failure: its lost pages read as zero bytes, which no rule accepts,
// and a match is only reported when its line still lies within the file.
bool scan_mapped(int fd, FileMapping mapping, const NamePatterns& patterns,
                 GeneFieldSearchFn find_gene_field, const MatchHandler& on_match);

}  // namespace gffgene
