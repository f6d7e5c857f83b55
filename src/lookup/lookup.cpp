// SPDX-License-Identifier: MIT
#include "lookup.h"

#include <fcntl.h>

#include "gene_field_search.h"
#include "name_match.h"
#include "single_name_matcher.h"

namespace gffgene {

int open_input(const char* path) { return open(path, O_RDONLY | O_CLOEXEC); }

// `patterns` lives in this frame until the scan returns, so a matcher that refers to it stays
// valid throughout.
ScanEnd find_first_line(int fd, std::string_view name, KeptLines& kept, const StopCheck& stop) {
  const NamePatterns patterns = build_name_patterns(name);
  ScanOptions options;
  options.stop = stop;
  return scan_input(fd, first_line_matcher(patterns, select_gene_field_search().find), kept,
                    options);
}

NameListSearch start_names_search(const std::vector<std::string_view>& names) {
  // The batch cuts and looks up every gene line it finds: the far search's
  // fetches keep the file coming meanwhile.
  return start_name_list_search(names, select_gene_field_search().find_far);
}

ScanEnd find_names(int fd, NameListSearch& search, KeptLines& kept, const StopCheck& stop) {
  if (search.names_wanted == 0) return {};
  // A kept line names at least one name not found before it.
  kept.reserve(search.names_wanted);
  ScanOptions options;
  options.stop = stop;
  return scan_input(fd, name_list_line_matcher(search), kept, options);
}

}  // namespace gffgene
