#include "mapped_scan.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "gene_line_search.h"

#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif

namespace gffgene {

namespace {

// Chunks grow from 256 KiB to 16 MiB: a match near the top of the file is
// found after mapping little more than a block, and on a long scan pages
// behind it are dropped 16 MiB at a time, which bounds resident memory near
// two chunks while keeping madvise calls rare.
constexpr std::size_t FIRST_CHUNK_SIZE = 256 * 1024;
constexpr std::size_t CHUNK_SIZE = 16 * 1024 * 1024;

// A page of a mapping whose file was truncated raises SIGBUS on access. The
// handler maps a zero page in its place and lets the access go on, so the
// scan sees zero bytes where the file ended. It keeps no state; if it cannot
// map, the default action ends the process on the next fault.
void map_zero_page_on_fault(int /*signal*/, siginfo_t* info, void* /*context*/) {
  const auto page_size = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto page = reinterpret_cast<std::uintptr_t>(info->si_addr) & ~(page_size - 1);
  void* replaced = mmap(reinterpret_cast<void*>(page), page_size, PROT_READ,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  if (replaced == MAP_FAILED) {
    signal(SIGBUS, SIG_DFL);
  }
}

void survive_truncation() {
  struct sigaction action {};
  action.sa_sigaction = map_zero_page_on_fault;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, nullptr);
}

bool file_still_holds(int fd, std::size_t length) {
  struct stat status {};
  return fstat(fd, &status) == 0 && static_cast<std::size_t>(status.st_size) >= length;
}

std::uintptr_t page_floor(const char* address) {
  const auto page_size = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  return reinterpret_cast<std::uintptr_t>(address) & ~(page_size - 1);
}

// The end of the chunk that starts at `begin`: just past the last newline
// within `size` bytes, or past the first newline after that when a line is
// longer than a chunk.
const char* chunk_end(const char* begin, const char* end, std::size_t size) {
  if (static_cast<std::size_t>(end - begin) <= size) {
    return end;
  }
  const char* limit = begin + size;
  if (const void* newline = memrchr(begin, '\n', size)) {
    return static_cast<const char*>(newline) + 1;
  }
  const void* newline = std::memchr(limit, '\n', static_cast<std::size_t>(end - limit));
  return newline != nullptr ? static_cast<const char*>(newline) + 1 : end;
}

}  // namespace

FileMapping map_file(int fd, std::size_t size) {
  void* data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (data == MAP_FAILED) {
    return {};
  }
  madvise(data, size, MADV_SEQUENTIAL);
  return {static_cast<const char*>(data), size};
}

void unmap_file(FileMapping mapping) {
  if (mapping.data != nullptr) {
    munmap(const_cast<char*>(mapping.data), mapping.size);
  }
}

bool scan_mapped(int fd, FileMapping mapping, const NamePatterns& patterns,
                 GeneFieldSearchFn find_gene_field, const MatchHandler& on_match) {
  survive_truncation();
  const char* const end = mapping.data + mapping.size;
  std::size_t chunk_size = FIRST_CHUNK_SIZE;
  for (const char* begin = mapping.data; begin < end;) {
    const char* stop = chunk_end(begin, end, chunk_size);
    chunk_size = std::min(2 * chunk_size, CHUNK_SIZE);
    const std::string_view chunk(begin, static_cast<std::size_t>(stop - begin));
    // Mapping a chunk's pages in one call costs less than faulting them in
    // 64 KiB at a time (about 10% of a full scan).
    const std::uintptr_t chunk_pages = page_floor(begin);
    madvise(reinterpret_cast<void*>(chunk_pages),
            reinterpret_cast<std::uintptr_t>(stop) - chunk_pages, MADV_POPULATE_READ);
    if (const auto match = find_first_gene_line(chunk, patterns, find_gene_field)) {
      const auto line_end = static_cast<std::size_t>(match->data() + match->size() - mapping.data);
      if (!file_still_holds(fd, line_end)) {
        return false;
      }
      on_match(*match);
      return true;
    }
    const std::uintptr_t drop_end = page_floor(stop);
    if (drop_end > chunk_pages) {
      madvise(reinterpret_cast<void*>(chunk_pages), drop_end - chunk_pages, MADV_DONTNEED);
    }
    begin = stop;
  }
  return false;
}

}  // namespace gffgene
