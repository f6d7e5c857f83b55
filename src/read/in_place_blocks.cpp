// SPDX-License-Identifier: MIT
#include "in_place_blocks.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>
#include <optional>

#include "mapping_fault_guard.h"

#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif

namespace gffgene {

namespace {

// The page-map scan of Linux 6.7 (<linux/fs.h>), spelled out for older
// headers; the ABI is fixed.
struct PageRegion {
  std::uint64_t start;
  std::uint64_t end;
  std::uint64_t categories;
};
struct PageMapScan {
  std::uint64_t size;
  std::uint64_t flags;
  std::uint64_t start;
  std::uint64_t end;
  std::uint64_t walk_end;
  std::uint64_t vec;
  std::uint64_t vec_len;
  std::uint64_t max_pages;
  std::uint64_t category_inverted;
  std::uint64_t category_mask;
  std::uint64_t category_anyof_mask;
  std::uint64_t return_mask;
};
constexpr std::uint64_t PAGE_IS_FILE = 1U << 2;
constexpr std::uint64_t PAGE_IS_PRESENT = 1U << 3;
constexpr std::uint64_t PAGE_IS_HUGE = 1U << 6;
constexpr unsigned long PAGEMAP_SCAN_REQUEST = _IOWR('f', 16, PageMapScan);

// After a block that cannot be scanned in place, the next this many blocks
// are read without asking; the gap doubles up to 32 blocks (64 MiB) while
// blocks keep failing. A file of 4 KiB pages then costs a few dozen probes
// (about 10 us each) in place of one per block.
constexpr std::size_t MAX_SKIPPED_BLOCKS = 32;

}  // namespace

struct InPlaceMapping {
  const char* data = nullptr;  // block-aligned; `size` bytes map the file
  std::size_t size = 0;
  void* reservation = nullptr;  // what was reserved to align `data`
  std::size_t reservation_size = 0;
  int page_map = -1;  // /proc/self/pagemap
  InPlaceSettings settings;
  std::size_t skip_until = 0;  // blocks before this offset are not tried
  std::size_t skip_gap = 1;
  std::optional<MappingFaultGuard> guard;
};

void InPlaceMappingDeleter::operator()(InPlaceMapping* mapping) const {
  mapping->guard.reset();
  if (mapping->reservation != nullptr) munmap(mapping->reservation, mapping->reservation_size);
  if (mapping->page_map >= 0) close(mapping->page_map);
  delete mapping;
}

namespace {

// True when every page of `block` has all the categories of `wanted`.
bool mapped_as(const InPlaceMapping& mapping, std::string_view block, std::uint64_t wanted) {
  PageRegion region{};
  PageMapScan scan{};
  scan.size = sizeof scan;
  scan.start = reinterpret_cast<std::uintptr_t>(block.data());
  scan.end = scan.start + block.size();
  scan.vec = reinterpret_cast<std::uintptr_t>(&region);
  scan.vec_len = 1;
  scan.category_mask = wanted;
  scan.return_mask = wanted;
  // One region back, covering the block: every page has all of `wanted`.
  return ioctl(mapping.page_map, PAGEMAP_SCAN_REQUEST, &scan) == 1 && region.start == scan.start &&
         region.end == scan.end;
}

// True when every page of `block` is mapped from the file (and, with
// `huge_only`, by PMD entries).
bool mapped_whole(const InPlaceMapping& mapping, std::string_view block) {
  return mapped_as(
      mapping, block,
      PAGE_IS_PRESENT | PAGE_IS_FILE | (mapping.settings.huge_only ? PAGE_IS_HUGE : 0));
}

}  // namespace

InPlaceBlocks map_in_place(int fd, std::size_t size, InPlaceSettings settings) {
  InPlaceBlocks mapping(new (std::nothrow) InPlaceMapping);
  if (!mapping) return nullptr;
  mapping->settings = settings;
  mapping->page_map = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  if (mapping->page_map < 0) return nullptr;
  // Reserve a block more than the file needs, then map the file over the
  // first block-aligned address in it: the kernel maps a 2 MiB folio with
  // one entry only where memory and file offsets are both 2 MiB-aligned.
  const std::size_t block_size = settings.block_size;
  mapping->reservation_size = size + block_size;
  mapping->reservation =
      mmap(nullptr, mapping->reservation_size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping->reservation == MAP_FAILED) {
    mapping->reservation = nullptr;
    return nullptr;
  }
  const auto reserved = reinterpret_cast<std::uintptr_t>(mapping->reservation);
  void* aligned = reinterpret_cast<void*>((reserved + block_size - 1) & ~(block_size - 1));
  if (mmap(aligned, size, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0) == MAP_FAILED) {
    return nullptr;
  }
  mapping->data = static_cast<const char*>(aligned);
  mapping->size = size;
  // Ask once whether the kernel answers page-map scans at all.
  PageMapScan probe{};
  probe.size = sizeof probe;
  probe.start = reinterpret_cast<std::uintptr_t>(aligned);
  probe.end = probe.start + block_size;
  if (ioctl(mapping->page_map, PAGEMAP_SCAN_REQUEST, &probe) < 0) return nullptr;
  // Every guard slot taken (scans in as many threads): read instead.
  mapping->guard.emplace(mapping->data, mapping->size);
  if (!mapping->guard->guarding()) return nullptr;
  return mapping;
}

namespace {

// Faults in every page of `block`. MADV_POPULATE_READ reports a page the
// file cannot give (an I/O error, a cut file) as an error where a touch
// would raise SIGBUS; read() then meets the same error and reports it as
// such.
bool populate(std::string_view block) {
  return madvise(const_cast<char*>(block.data()), block.size(), MADV_POPULATE_READ) == 0;
}

// True when the kernel maps all of `block` by PMD entries, after faulting
// in its first page alone and then, when that page's 2 MiB piece is mapped
// by one entry, the rest: a block of small folios costs one fault of a
// page (and its fault-around) to turn down, not one per page.
bool populate_in_2mib_pieces(const InPlaceMapping& mapping, std::string_view block) {
  constexpr std::uint64_t huge = PAGE_IS_PRESENT | PAGE_IS_FILE | PAGE_IS_HUGE;
  // A page mapped by a PMD entry says the same of its whole 2 MiB piece.
  const std::string_view first_page =
      block.substr(0, static_cast<std::size_t>(sysconf(_SC_PAGESIZE)));
  if (!populate(first_page) || !mapped_as(mapping, first_page, huge)) return false;
  return block.size() <= IN_PLACE_BLOCK_SIZE ||
         (populate(block) && mapped_as(mapping, block, huge));
}

}  // namespace

std::string_view in_place_block(InPlaceMapping& mapping, std::size_t offset) {
  const std::size_t block_size = mapping.settings.block_size;
  if (offset < mapping.skip_until || offset + block_size > mapping.size) {
    return {};
  }
  const std::string_view block(mapping.data + offset, block_size);
  // Once populated, every page of the block is mapped from the file (or
  // the populate failed); still_in_place checks it again after the scan,
  // which is the check that counts.
  if (mapping.settings.huge_only ? populate_in_2mib_pieces(mapping, block) : populate(block)) {
    mapping.skip_gap = 1;
    return block;
  }
  release_block(mapping, block);
  mapping.skip_until = offset + mapping.skip_gap * block_size;
  if (mapping.skip_gap < MAX_SKIPPED_BLOCKS) mapping.skip_gap *= 2;
  return {};
}

std::string_view in_place_block_in_2mib_pieces(InPlaceMapping& mapping, std::size_t offset) {
  const std::size_t block_size = mapping.settings.block_size;
  if (offset + block_size > mapping.size) return {};
  const std::string_view block(mapping.data + offset, block_size);
  if (populate_in_2mib_pieces(mapping, block)) return block;
  release_block(mapping, block);
  return {};
}

bool still_in_place(InPlaceMapping& mapping, std::string_view block) {
  return mapped_whole(mapping, block);
}

void release_block(InPlaceMapping& /*mapping*/, std::string_view block) {
  madvise(const_cast<char*>(block.data()), block.size(), MADV_DONTNEED);
}

}  // namespace gffgene
