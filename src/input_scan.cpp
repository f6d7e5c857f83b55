#include "input_scan.h"

#include <sys/stat.h>

#include "mapped_scan.h"
#include "stream_scan.h"

namespace gffgene {

bool scan_input(int fd, const NamePatterns& patterns, TagSearch search,
                const MatchHandler& on_match) {
  struct stat status {};
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
    const FileMapping mapping = map_file(fd, static_cast<std::size_t>(status.st_size));
    if (mapping.data != nullptr) {
      const bool found = scan_mapped(fd, mapping, patterns, search.find, on_match);
      unmap_file(mapping);
      return found;
    }
  }
  return scan_stream(read_from_fd(fd), patterns, search.find, on_match);
}

}  // namespace gffgene
