// SPDX-License-Identifier: MIT
// Scanning a regular file's page cache in place where the kernel maps it in
// 2 MiB pieces (PMD mappings of large folios): there, a mapping costs one
// page-table entry per 2 MiB and beats copying the bytes out with read().
// Where the cache holds 4 KiB pages, mapping costs more than copying, so
// the caller reads those blocks instead.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace gffgene {

// 2 MiB: the size of a PMD mapping on x86-64 and on aarch64 with 4 KiB
// pages.
inline constexpr std::size_t IN_PLACE_BLOCK_SIZE = std::size_t{2} << 20;

struct InPlaceSettings {
  std::size_t block_size = IN_PLACE_BLOCK_SIZE;
  // True: only blocks the kernel maps whole in one PMD entry are scanned in
  // place. False (for the tests): every block is, with all its pages
  // mapped, so that the in-place path meets every edge on any filesystem.
  bool huge_only = true;
};

struct InPlaceMapping;  // the mapping, the page-map descriptor, the guard

// Deletes what map_in_place made: the mapping, its descriptor and guard.
struct InPlaceMappingDeleter {
  void operator()(InPlaceMapping* mapping) const;
};
using InPlaceBlocks = std::unique_ptr<InPlaceMapping, InPlaceMappingDeleter>;

// Maps the first `size` bytes of `fd` for scanning in place, block-aligned
// in memory as in the file. Null when the kernel cannot tell how blocks are
// mapped (no PAGEMAP_SCAN before Linux 6.7), when the file cannot be mapped
// (procfs, sysfs), or when memory is short: the caller then reads.
InPlaceBlocks map_in_place(int fd, std::size_t size, InPlaceSettings settings);

// The block at file offset `offset` (a multiple of the block size, within
// the mapped size) if it can be scanned in place now, else empty. A block
// that cannot is left unmapped; after several such blocks in a row, later
// ones are not even tried for a while, which keeps a file of 4 KiB pages at
// the speed of read().
std::string_view in_place_block(InPlaceMapping& mapping, std::size_t offset);

// The block at file offset `offset` if the kernel maps all of it by 2 MiB
// entries, else empty (and none of it left mapped), whatever the settings
// say: for a scan that reads while it looks whether the page cache now
// holds 2 MiB folios. Turning down a block of small folios costs a fault
// of one page (and its fault-around), a page-map check and a release:
// about 15 us for 4 KiB pages here, 2% of reading the 8 MiB block.
std::string_view in_place_block_in_2mib_pieces(InPlaceMapping& mapping, std::size_t offset);

// After a scan of `block`: true when the kernel still maps all of it from
// the file, so every byte read there was the file's. A file that shrank
// under the scan fails this (its lost pages were replaced by zero pages).
bool still_in_place(InPlaceMapping& mapping, std::string_view block);

// Unmaps the block's pages, so that resident memory stays near one block.
void release_block(InPlaceMapping& mapping, std::string_view block);

}  // namespace gffgene
