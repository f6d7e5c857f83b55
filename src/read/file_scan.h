// SPDX-License-Identifier: MIT
// Reading a regular file into blocks of whole lines for a consumer: each
// block copied out with read() or scanned in place, whichever the scan
// measures to cost less on this machine and this file, and on to the file's
// end as it is when the scan gets there.
#pragma once

#include <cstddef>

#include "block_consumer.h"
#include "byte_source.h"
#include "in_place_blocks.h"

namespace gffgene {

// Which way the blocks of a scan went (for the tests and the benchmark; the
// lines handed out are the same either way).
struct FileScanStats {
  std::size_t blocks_read = 0;      // blocks after the first, read
  std::size_t blocks_in_place = 0;  // blocks scanned in place
  std::size_t looks = 0;            // of those, blocks looked at in place before the way was set
  std::size_t bytes_populated = 0;  // of the first block's fresh pages, faulted in ahead of reads
  std::size_t first_read = 0;       // bytes the first read asked for
};

// Blocks in place of four 2 MiB mappings: the system calls of a block (its
// populate, two page-map checks and release, the reads of its edge lines)
// are then paid a quarter as often, 5% of a full scan of 2 MiB folios here
// and 1.5% of one of 4 KiB pages; resident memory stays near 10 MiB.
inline constexpr std::size_t IN_PLACE_SCAN_SIZE = 4 * IN_PLACE_BLOCK_SIZE;

struct FileScanSettings {
  // 256 KiB reads, as for streams; they divide the in-place block, so that
  // reads from the file's start meet every block edge.
  std::size_t read_size = std::size_t{256} << 10;
  // The first read asks for this much of it (0: a whole one): a lookup
  // whose gene stands near the top copies and faults in a quarter as much
  // (0.07 ms less, 9% of such a run here); any other pays one read call
  // more.
  std::size_t first_read_size = std::size_t{64} << 10;
  // With in_place.huge_only (the default) and measure_ways, the blocks are
  // read or scanned in place (small pages too) as the scan times them to
  // cost less (block_way_chooser.h); without measure_ways, only blocks the
  // kernel maps in 2 MiB pieces are scanned in place. Without huge_only
  // (the tests), every block is.
  InPlaceSettings in_place{IN_PLACE_SCAN_SIZE};
  bool measure_ways = true;
  // Blocks about to be read are looked at in place all the same (a fault
  // of one page, a page-map check), and one the kernel maps by 2 MiB
  // entries is scanned in place from then on: readahead grows the page
  // cache's folios past a file's first blocks, where read() won, and such
  // a block costs least in place on every machine measured. Every block
  // read to be timed is looked at; while read is kept, the next one, then
  // one in 2, 4, ... up to one in this many while the looks find small
  // folios. 0: never.
  std::size_t look_in_place_every = 8;
  // With measure_ways, this many blocks after the first are read, each
  // looked at in place first, before the ways are timed: a file's first
  // megabytes lie in the small folios of readahead's first rounds (46 MiB
  // of a 2 GiB file read back in order here), where read() costs least
  // and a block timed in place cost 1.8x as much; the first block mapped
  // by 2 MiB entries ends the stretch, and the scan goes on in place.
  std::size_t first_read_blocks = 8;
  // For tests: the scan starts as where read() won the first timings
  // (without the first blocks read above).
  bool start_with_read_kept = false;
  FileScanStats* stats = nullptr;  // filled in when given
  // Files shorter than this are only read: mapping them costs more than
  // the blocks it could save (and a lookup that stops near the top of a
  // file never maps).
  std::size_t min_mapped_size = std::size_t{4} << 20;
};

// Hands the consumer every line of the regular file `fd` in order, from
// offset 0, until the file's end or until the consumer wants no more. A read
// error ends the scan: returns false then, after the lines before it (the
// unfinished one excepted); true otherwise. A file that grows is read to
// its new end; one that shrinks ends where read() finds its end. The cause
// of a failure (errno and file offset of the read) is noted in `failure`
// when given.
bool scan_file(int fd, const BlockConsumer& consumer, const FileScanSettings& settings = {},
               ReadFailure* failure = nullptr);

}  // namespace gffgene
