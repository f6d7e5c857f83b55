/*
 * Picks between two ways to scan an input for the first matching line. A non-empty regular file is
 * mapped and scanned in place unless it starts with the gzip magic; whatever is left goes through
 * a chain of read functions, with a gzip reader added when needed. Both ways hand the line to the
 * same handler.
 */
#include "input_scan.h"

#include <sys/stat.h>

#include "byte_source.h"
#include "gzip_reader.h"
#include "mapped_scan.h"
#include "stream_scan.h"

namespace gffgene {

namespace {

bool scan_read_input(int fd, const NamePatterns& patterns, GeneFieldSearch search,
                     const MatchHandler& on_match) {
  const ReadFn from_fd = read_from_fd(fd);
  const auto first = read_first_bytes(from_fd, 2);
  if (!first) {
    return false;
  }
  const bool compressed = has_gzip_magic(*first);
  // The two bytes taken for the magic test are put back in front, since a pipe cannot be rewound.
  ReadFn source = read_after_prefix(*first, from_fd);
  if (compressed) {
    source = read_gzip(std::move(source));
  }
  return scan_stream(source, patterns, search.find, on_match);
}

}  // namespace

bool scan_input(int fd, const NamePatterns& patterns, GeneFieldSearch search,
                const MatchHandler& on_match) {
  struct stat status {};
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
    const FileMapping mapping = map_file(fd, static_cast<std::size_t>(status.st_size));
    if (mapping.data != nullptr) {
      // Compressed files are read, not mapped: inflating, not moving bytes,
      // sets their pace.
      if (!has_gzip_magic({mapping.data, mapping.size})) {
        // The matched line views the mapping, so the handler runs inside this call, before the
        // unmap.
        const bool found = scan_mapped(fd, mapping, patterns, search.find, on_match);
        unmap_file(mapping);
        return found;
      }
      unmap_file(mapping);
    }
  }
  return scan_read_input(fd, patterns, search, on_match);
}

}  // namespace gffgene
