// SPDX-License-Identifier: MIT
#include "line_assembler.h"

#include <cstdlib>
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

}  // namespace

void PageAlignedDelete::operator()(char* bytes) const { std::free(bytes); }

bool make_room(LineAssembler& lines, std::size_t wanted) {
  if (lines.capacity - lines.held >= wanted) {
    return true;
  }
  const std::size_t carried = lines.held - lines.pending;
  const std::size_t read_start = read_start_for(carried);
  if (read_start < carried || read_start + wanted < read_start) {
    return false;  // the sizes wrapped: no such line fits in memory
  }
  if (lines.capacity >= read_start + wanted) {
    std::memmove(lines.data.get() + read_start - carried, lines.data.get() + lines.pending,
                 carried);
  } else {
    // Doubling keeps a long line's cost linear in its length.
    std::size_t capacity = read_start + wanted;
    if (capacity < 2 * lines.capacity) capacity = 2 * lines.capacity;
    // malloc, not new: under a tight memory limit the runtime may have no
    // room to throw, and even nothrow new fails by throwing inside.
    const std::size_t rounded = (capacity + READ_ALIGNMENT - 1) / READ_ALIGNMENT * READ_ALIGNMENT;
    if (rounded < capacity) return false;
    std::unique_ptr<char[], PageAlignedDelete> grown(
        static_cast<char*>(std::aligned_alloc(READ_ALIGNMENT, rounded)));
    if (!grown) return false;
    if (carried > 0) {
      std::memcpy(grown.get() + read_start - carried, lines.data.get() + lines.pending, carried);
    }
    lines.data = std::move(grown);
    lines.capacity = capacity;
  }
  lines.pending = read_start - carried;
  lines.held = read_start;
  return true;
}

char* free_space(LineAssembler& lines) { return lines.data.get() + lines.held; }

std::size_t free_size(const LineAssembler& lines) { return lines.capacity - lines.held; }

std::string_view add_read_bytes(LineAssembler& lines, std::size_t count) {
  const char* fresh = lines.data.get() + lines.held;
  lines.held += count;
  const void* last_newline = memrchr(fresh, '\n', count);
  if (last_newline == nullptr) {
    return {};
  }
  const char* start = lines.data.get() + lines.pending;
  const char* end = static_cast<const char*>(last_newline) + 1;
  lines.pending = static_cast<std::size_t>(end - lines.data.get());
  return {start, static_cast<std::size_t>(end - start)};
}

std::string_view carried_line(const LineAssembler& lines) {
  return {lines.data.get() + lines.pending, lines.held - lines.pending};
}

}  // namespace gffgene
