// SPDX-License-Identifier: MIT
#include "line_assembler.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

namespace gffgene {

namespace {

// Reads land at the same page-aligned place each time: the kernel copies
// into it about 20% faster than into a place that moves with the carried
// line (which is copied to end just before it).
constexpr std::size_t READ_ALIGNMENT = 4096;

std::size_t read_start_for(std::size_t carried) {
  const std::size_t aligned = (carried + READ_ALIGNMENT - 1) / READ_ALIGNMENT * READ_ALIGNMENT;
  return aligned > READ_ALIGNMENT ? aligned : READ_ALIGNMENT;
}

std::size_t whole_pages(std::size_t size) {
  return (size + READ_ALIGNMENT - 1) / READ_ALIGNMENT * READ_ALIGNMENT;
}

}  // namespace

LineAssembler::~LineAssembler() {
  if (data != nullptr) munmap(data, capacity);
}

// Past this size the buffer holds one long line, and its fresh pages are
// faulted in ahead of each read, in one call, rather than one fault at a
// time inside the read's copy.
constexpr std::size_t POPULATED_SIZE = std::size_t{16} << 20;

void populate_next_read(LineAssembler& lines, std::size_t wanted) {
#if defined(MADV_POPULATE_WRITE)
  if (lines.capacity < POPULATED_SIZE) return;
  const std::size_t begin = lines.held / READ_ALIGNMENT * READ_ALIGNMENT;
  const std::size_t end = std::min(lines.capacity, whole_pages(lines.held + wanted));
  // Only a hint: a kernel without it faults the pages in as they are read.
  madvise(lines.data + begin, end - begin, MADV_POPULATE_WRITE);
#else
  static_cast<void>(lines);
  static_cast<void>(wanted);
#endif
}

bool make_room(LineAssembler& lines, std::size_t wanted) {
  if (lines.capacity - lines.held >= wanted) {
    populate_next_read(lines, wanted);
    return true;
  }
  const std::size_t carried = lines.held - lines.pending;
  const std::size_t read_start = read_start_for(carried);
  if (read_start < carried || read_start + wanted < read_start) {
    return false;  // the sizes wrapped: no such line fits in memory
  }
  if (lines.capacity >= read_start + wanted) {
    std::memmove(lines.data + read_start - carried, lines.data + lines.pending, carried);
    lines.pending = read_start - carried;
    lines.held = read_start;
    return true;
  }
  if (lines.data == nullptr) {
    // An anonymous mapping, not malloc: mremap grows it below without a
    // copy, and nothing here can throw under a tight memory limit.
    const std::size_t capacity = whole_pages(read_start + wanted);
    void* bytes =
        mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (bytes == MAP_FAILED) return false;
    lines.data = static_cast<char*>(bytes);
    lines.capacity = capacity;
    lines.pending = read_start;
    lines.held = read_start;
    return true;
  }
  // A line longer than the buffer. The kernel moves the pages of a grown
  // mapping, so the carried line stays where it is and is never copied:
  // doubling then costs nothing per byte already held. (Asking for 2 MiB
  // pages with MADV_HUGEPAGE measured slower for a line of 1 GiB, 1.5-2.6 s
  // against 1.1-1.7 s: zeroing the fresh pages dominates either way.)
  if (lines.held + wanted < lines.held) return false;
  std::size_t capacity = whole_pages(lines.held + wanted);
  if (capacity < 2 * lines.capacity) capacity = 2 * lines.capacity;
  if (capacity < lines.held + wanted) return false;
  void* grown = mremap(lines.data, lines.capacity, capacity, MREMAP_MAYMOVE);
  if (grown == MAP_FAILED) return false;
  lines.data = static_cast<char*>(grown);
  lines.capacity = capacity;
  populate_next_read(lines, wanted);
  return true;
}

char* free_space(LineAssembler& lines) { return lines.data + lines.held; }

std::size_t free_size(const LineAssembler& lines) { return lines.capacity - lines.held; }

std::string_view add_read_bytes(LineAssembler& lines, std::size_t count) {
  const char* fresh = lines.data + lines.held;
  lines.held += count;
  const void* last_newline = memrchr(fresh, '\n', count);
  if (last_newline == nullptr) {
    return {};
  }
  const char* start = lines.data + lines.pending;
  const char* end = static_cast<const char*>(last_newline) + 1;
  lines.pending = static_cast<std::size_t>(end - lines.data);
  return {start, static_cast<std::size_t>(end - start)};
}

std::string_view carried_line(const LineAssembler& lines) {
  return {lines.data + lines.pending, lines.held - lines.pending};
}

bool give_away_buffer(LineAssembler& lines, char*& data, std::size_t& capacity) {
  LineAssembler fresh;
  const std::string_view carried = carried_line(lines);
  if (!make_room(fresh, carried.size() + READ_ALIGNMENT)) return false;
  std::memcpy(free_space(fresh), carried.data(), carried.size());
  fresh.held += carried.size();
  data = lines.data;
  capacity = lines.capacity;
  lines.data = fresh.data;
  lines.capacity = fresh.capacity;
  lines.pending = fresh.pending;
  lines.held = fresh.held;
  fresh.data = nullptr;  // now `lines`'
  return true;
}

}  // namespace gffgene
