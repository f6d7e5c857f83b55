// SPDX-License-Identifier: MIT
// Which ways gffgene's scan of a plain file takes, for the benchmark's log:
// the same scan and matcher as `gffgene NAME FILE`, with their counts.
//   scan_ways [--read | --in-place] NAME FILE
// Prints "blocks_read=R blocks_in_place=P name_first_blocks=N
// gene_field_first_blocks=G name_candidates=C pair_changes=X found=0|1";
// status 0, or 1 when FILE cannot be opened or read. With --read every
// block is read, with --in-place every block after the first is scanned in
// place, whatever the page cache holds: the fixed ways that the scan's own
// choice is timed against.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "file_scan.h"
#include "gene_field_search.h"
#include "kept_lines.h"
#include "name_match.h"
#include "scan_engine.h"
#include "single_name_matcher.h"

int main(int argc, char** argv) {
  gffgene::ScanOptions scan_options;
  if (argc > 1 && std::strcmp(argv[1], "--read") == 0) {
    scan_options.file.min_mapped_size = SIZE_MAX;
    --argc, ++argv;
  } else if (argc > 1 && std::strcmp(argv[1], "--in-place") == 0) {
    scan_options.file.in_place.huge_only = false;
    scan_options.file.min_mapped_size = 0;
    --argc, ++argv;
  }
  if (argc < 3) return 1;
  const int fd = open(argv[2], O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  const gffgene::NamePatterns patterns = gffgene::build_name_patterns(argv[1]);
  gffgene::FirstLineSearchStats search_stats;
  gffgene::FirstLineSearchOptions options;
  options.stats = &search_stats;
  gffgene::FileScanStats scan_stats;
  scan_options.file.stats = &scan_stats;
  gffgene::KeptLines kept;
  const gffgene::ScanEnd end = gffgene::scan_input(
      fd, gffgene::first_line_matcher(patterns, gffgene::select_gene_field_search().find, options),
      kept, scan_options);
  close(fd);
  if (end.failed) return 1;
  std::printf(
      "blocks_read=%zu blocks_in_place=%zu name_first_blocks=%zu "
      "gene_field_first_blocks=%zu name_candidates=%zu pair_changes=%zu found=%d\n",
      scan_stats.blocks_read, scan_stats.blocks_in_place, search_stats.name_first_blocks,
      search_stats.gene_field_first_blocks, search_stats.name_candidates, search_stats.pair_changes,
      kept.empty() ? 0 : 1);
  return 0;
}
