// SPDX-License-Identifier: MIT
#include "file_scan.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <string_view>

#include "block_way_chooser.h"
#include "line_assembler.h"

namespace gffgene {

namespace {

std::ptrdiff_t read_at(int fd, char* destination, std::size_t count, std::size_t offset) {
  for (;;) {
    const ssize_t got = pread(fd, destination, count, static_cast<off_t>(offset));
    if (got >= 0 || errno != EINTR) return got;
  }
}

double now_seconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct FileScan {
  int fd;
  const BlockConsumer& consumer;
  const FileScanSettings& settings;
  LineAssembler lines;
  std::size_t offset = 0;  // the file offset of the byte at lines.held
  InPlaceBlocks in_place;
  ReadFailure* failure = nullptr;
  BlockWayChooser ways;
  // The block being timed: from `timed_start` until the scan's offset
  // reaches its end (a block scanned in place leaves the bytes after its
  // last newline to read(), which is part of its cost).
  bool timing = false;
  bool clocked = false;  // the clock was read at its start: the ways are being timed
  BlockWay timed_way = BlockWay::read;
  std::size_t timed_start = 0;
  double timed_since = 0;
  // While read is kept, blocks are looked at in place (whether the kernel
  // maps them by 2 MiB entries) one in `look_gap`: every block at first,
  // the gap doubling up to look_in_place_every while the looks find small
  // folios.
  std::size_t look_gap = 1;
  std::size_t blocks_to_look = 1;
  std::size_t first_blocks_left = 0;  // of the settings' first_read_blocks
  std::size_t file_size = 0;          // as fstat gave it at the start; 0: not known
};

// Whether the block about to be read is looked at in place first: every
// block read to be timed, and as the looks' gap says while read is kept.
bool look_due(FileScan& scan) {
  if (scan.settings.look_in_place_every == 0) return false;
  if (scan.ways.measuring()) {
    // A fresh choice: looks start again at every block.
    scan.look_gap = 1;
    scan.blocks_to_look = 1;
    return true;
  }
  return --scan.blocks_to_look == 0;
}

void note_look(FileScan& scan, bool in_2mib_pieces) {
  scan.look_gap =
      in_2mib_pieces ? 1 : std::min(2 * scan.look_gap, scan.settings.look_in_place_every);
  scan.blocks_to_look = scan.look_gap;
}

enum class Step { go_on, done, failed };

// The reads of the file's first block land in fresh pages: faulted in by
// one call ahead of each, for the bytes the file holds there, they cost a
// lookup that ends in the first block about 30 us less than one fault a
// page inside the read's copy (4% of such a run here). Only those bytes: a
// fresh page nothing is read into costs about 1 us to fault in, which a
// short file would pay for the whole buffer. Only a hint: a kernel without
// MADV_POPULATE_WRITE faults the pages in as they are read.
void populate_fresh_pages(FileScan& scan, std::size_t count) {
  if (scan.offset >= scan.settings.read_size || scan.file_size <= scan.offset) return;
  const std::size_t bytes = std::min(count, scan.file_size - scan.offset);
#if defined(MADV_POPULATE_WRITE)
  const std::uintptr_t page = 4096;
  const auto at = reinterpret_cast<std::uintptr_t>(free_space(scan.lines));
  const std::uintptr_t begin = at / page * page;
  const std::uintptr_t end = (at + bytes + page - 1) / page * page;
  if (madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE) == 0 &&
      scan.settings.stats != nullptr) {
    scan.settings.stats->bytes_populated += end - begin;
  }
#else
  static_cast<void>(bytes);
#endif
}

// How many of the `carried` bytes before the scan's offset the file still
// holds, or -1 when they are no longer the file's. A file cut under the
// scan, beneath the bytes already read, ends where it was cut: handed on
// whole, the line carried would be one the file never held. Where fstat
// says so, the line is read again, and what the file gives now decides
// (a size can lie: a /proc file's is 0, one of a network or FUSE
// filesystem can be stale). Asked only of a file whose size was known at
// the start.
std::ptrdiff_t bytes_still_held(const FileScan& scan, std::string_view carried) {
  struct stat status {};
  if (carried.empty() || scan.file_size == 0 || fstat(scan.fd, &status) != 0 ||
      static_cast<std::uint64_t>(status.st_size) >= scan.offset) {
    return static_cast<std::ptrdiff_t>(carried.size());
  }
  const std::size_t start = scan.offset - carried.size();
  std::string again;
  try {
    again.resize(carried.size());
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;  // a failed allocation ends as the read failure
    return -1;
  }
  std::size_t held = 0;
  while (held < again.size()) {
    const std::ptrdiff_t got =
        read_at(scan.fd, again.data() + held, again.size() - held, start + held);
    if (got < 0) return -1;
    if (got == 0) break;
    held += static_cast<std::size_t>(got);
  }
  if (carried.starts_with(std::string_view(again).substr(0, held))) {
    return static_cast<std::ptrdiff_t>(held);
  }
  errno = 0;  // no read failed: the bytes changed under the scan
  return -1;
}

// Reads at most `count` bytes at the scan's offset, into room for `room`
// bytes at least, and hands on the lines they complete.
Step read_lines(FileScan& scan, std::size_t count, std::size_t room = 0) {
  if (!make_room(scan.lines, std::max(count, room))) {
    note_failure(scan.failure, ReadFailure::Kind::out_of_memory, ENOMEM, -1);
    return Step::failed;
  }
  populate_fresh_pages(scan, count);
  const std::ptrdiff_t got = read_at(scan.fd, free_space(scan.lines), count, scan.offset);
  if (got < 0) {
    note_failure(scan.failure, ReadFailure::Kind::read_error, errno,
                 static_cast<std::int64_t>(scan.offset));
    return Step::failed;
  }
  if (got == 0) {
    // The last line of the file may lack its newline; it is a line all the
    // same.
    const std::string_view last = carried_line(scan.lines);
    const std::ptrdiff_t held = bytes_still_held(scan, last);
    if (held < 0) {
      note_failure(scan.failure, ReadFailure::Kind::read_error, errno,
                   static_cast<std::int64_t>(scan.offset - last.size()));
      return Step::failed;
    }
    if (held > 0)
      hand_block(scan.consumer, last.substr(0, static_cast<std::size_t>(held)), &scan.lines);
    return Step::done;
  }
  scan.offset += static_cast<std::size_t>(got);
  const std::string_view whole = add_read_bytes(scan.lines, static_cast<std::size_t>(got));
  return !whole.empty() && hand_block(scan.consumer, whole, &scan.lines) ? Step::done : Step::go_on;
}

// Scans the block at the scan's offset in place: its first line's end is
// read (it completes the line carried over, which is made of read bytes
// only), the whole lines after it are handed on from the mapping, and the
// scan's offset moves past them; the bytes after the block's last newline
// are left to read(). When the kernel no longer maps the whole block from
// the file after the scan (the file shrank or changed under it), what was
// found there is forgotten and the same bytes are read anew.
Step scan_in_place(FileScan& scan, std::string_view block) {
  const void* first_newline = std::memchr(block.data(), '\n', block.size());
  const void* last_newline = memrchr(block.data(), '\n', block.size());
  if (first_newline == nullptr) {
    // A line longer than the block: read() carries it.
    release_block(*scan.in_place, block);
    return read_lines(scan, block.size());
  }
  const auto head =
      static_cast<std::size_t>(static_cast<const char*>(first_newline) - block.data()) + 1;
  const std::size_t block_start = scan.offset;
  if (const Step step = read_lines(scan, head); step != Step::go_on) return step;
  if (scan.offset != block_start + head || !carried_line(scan.lines).empty()) {
    // The file changed: the bytes read are not the ones mapped.
    release_block(*scan.in_place, block);
    return Step::go_on;
  }
  const char* end = static_cast<const char*>(last_newline) + 1;
  const std::string_view body(block.data() + head,
                              static_cast<std::size_t>(end - (block.data() + head)));
  const bool wants_no_more = !body.empty() && hand_block(scan.consumer, body, nullptr);
  if (!still_in_place(*scan.in_place, block)) {
    scan.consumer.forget_last_lines();
    release_block(*scan.in_place, block);
    return Step::go_on;
  }
  release_block(*scan.in_place, block);
  scan.offset += body.size();
  return wants_no_more ? Step::done : Step::go_on;
}

}  // namespace

bool scan_file(int fd, const BlockConsumer& consumer, const FileScanSettings& settings,
               ReadFailure* failure) {
  FileScan scan{fd, consumer, settings, {}, 0, nullptr, failure, {}};
  struct stat status {};
  std::size_t mapped_size = 0;
  const bool sized = fstat(fd, &status) == 0 && status.st_size > 0;
  if (sized) scan.file_size = static_cast<std::size_t>(status.st_size);
  if (sized && static_cast<std::size_t>(status.st_size) >= settings.min_mapped_size) {
    // Only whole blocks are scanned in place; the rest is read.
    const std::size_t block_size = settings.in_place.block_size;
    mapped_size = static_cast<std::size_t>(status.st_size) / block_size * block_size;
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  const std::size_t block_size = settings.in_place.block_size;
  const bool measure = settings.measure_ways && settings.in_place.huge_only;
  InPlaceSettings in_place_settings = settings.in_place;
  // Timed in place, a block of small pages is mapped whole: that is the
  // way it is weighed against read().
  if (measure) in_place_settings.huge_only = false;
  bool mapping_tried = false;
  if (settings.start_with_read_kept) {
    scan.ways.switch_to(BlockWay::read);
  } else {
    scan.first_blocks_left = settings.first_read_blocks;
  }
  for (;;) {
    Step step = Step::go_on;
    std::string_view block;
    if (scan.timing && scan.offset >= scan.timed_start + block_size) {
      scan.ways.record(scan.timed_way, scan.clocked ? now_seconds() - scan.timed_since : 0,
                       scan.offset - scan.timed_start);
      scan.timing = false;
    }
    // The first block is always read: a lookup that ends there never maps.
    // So is every block while a line longer than a block is carried: that
    // line is read whole anyway, and looking for its end in place first
    // cost more (a line of 1 GiB in 2 MiB folios: 1.13 s against 0.99 s).
    if (scan.offset % block_size == 0 && scan.offset > 0 && scan.offset < mapped_size &&
        carried_line(scan.lines).size() < block_size) {
      if (!mapping_tried) {
        mapping_tried = true;
        scan.in_place = map_in_place(fd, mapped_size, in_place_settings);
      }
      if (scan.in_place) {
        const bool first = measure && scan.first_blocks_left > 0;
        if (first) --scan.first_blocks_left;
        const BlockWay way = !measure ? BlockWay::in_place
                             : first  ? BlockWay::read
                                      : scan.ways.next_way();
        if (measure && !first) {
          scan.timing = true;
          scan.timed_start = scan.offset;
          scan.clocked = scan.ways.measuring();
          if (scan.clocked) scan.timed_since = now_seconds();
        }
        if (way == BlockWay::in_place) {
          block = in_place_block(*scan.in_place, scan.offset);
        } else if (first || (measure && look_due(scan))) {
          block = in_place_block_in_2mib_pieces(*scan.in_place, scan.offset);
          note_look(scan, !block.empty());
          if (settings.stats != nullptr) ++settings.stats->looks;
          if (!block.empty()) {
            scan.first_blocks_left = 0;
            // Where the kernel maps a block by 2 MiB entries, in place costs
            // least on every machine measured (by the reference passes,
            // 0.45x read() on this Xeon, 0.7x on Zen 3): it is kept without
            // timing read() there, which spares the 8 MiB blocks a 2 GiB
            // scan would read to time it, and whatever read() won on the
            // small folios before.
            if (scan.ways.measuring()) {
              scan.ways.keep(BlockWay::in_place);
            } else {
              scan.ways.switch_to(BlockWay::in_place);
            }
            scan.timing = false;
          }
        }
        scan.timed_way = block.empty() ? BlockWay::read : BlockWay::in_place;
        if (settings.stats != nullptr) {
          ++(block.empty() ? settings.stats->blocks_read : settings.stats->blocks_in_place);
        }
      }
    }
    if (!block.empty()) {
      step = scan_in_place(scan, block);
    } else {
      // Reads end on read-size boundaries, so that the scan meets each
      // block's start.
      const std::size_t to_boundary = settings.read_size - scan.offset % settings.read_size;
      // The first read is short, in room for a whole one: a lookup that
      // ends there copies and faults in less.
      const std::size_t count = scan.offset == 0 && settings.first_read_size > 0
                                    ? std::min(to_boundary, settings.first_read_size)
                                    : to_boundary;
      if (scan.offset == 0 && settings.stats != nullptr) settings.stats->first_read = count;
      step = read_lines(scan, count, to_boundary);
    }
    if (step != Step::go_on) return step == Step::done;
  }
}

}  // namespace gffgene
