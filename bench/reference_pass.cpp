// SPDX-License-Identifier: MIT
// The benchmark's reference passes: the gene field search alone over a
// whole file, with nothing of the rules, the lines or the output. They show
// what the ways of reading cost with the search on top, and what the search
// costs with no reading at all.
//   reference_pass read FILE   read() into a 256 KiB buffer, the search over each block
//   reference_pass mmap FILE   one private mapping of the whole file, the search over it
//   reference_pass ram FILE    the file copied into anonymous huge pages first; only
//                              the search over the copy is timed, and its seconds go to
//                              standard error as "scan_seconds=S", with the KiB of the
//                              copy in huge pages as "anon_huge_kib=K"
// Prints the number of gene fields found; status 0, or 1 on any failure.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "gene_field_search.h"

namespace {

constexpr std::size_t READ_BLOCK = 256 * 1024;
// A field cut by a block's end is found once the next block arrives.
constexpr std::size_t CARRIED = gffgene::GENE_FIELD.size() - 1;
constexpr std::size_t READ_ALIGNMENT = 64;

unsigned long count_fields(gffgene::GeneFieldSearchFn find, const char* begin, const char* end) {
  unsigned long fields = 0;
  for (const char* at = find(begin, end); at != end; at = find(at + 1, end)) ++fields;
  return fields;
}

int read_pass(int fd, gffgene::GeneFieldSearchFn find, unsigned long& fields) {
  // The block is read to a 64-byte-aligned address, the carried bytes just
  // before it: a copy to a misaligned address took 4x as long here.
  std::vector<char> buffer(READ_ALIGNMENT + READ_BLOCK + READ_ALIGNMENT);
  char* block = buffer.data() + READ_ALIGNMENT;
  block +=
      (READ_ALIGNMENT - reinterpret_cast<std::uintptr_t>(block) % READ_ALIGNMENT) % READ_ALIGNMENT;
  std::size_t carried = 0;
  for (;;) {
    const ssize_t got = read(fd, block, READ_BLOCK);
    if (got < 0) return 1;
    if (got == 0) return 0;
    const char* end = block + got;
    fields += count_fields(find, block - carried, end);
    carried = std::min<std::size_t>(CARRIED, static_cast<std::size_t>(got) + carried);
    std::memmove(block - carried, end - carried, carried);
  }
}

int mmap_pass(int fd, gffgene::GeneFieldSearchFn find, unsigned long& fields) {
  struct stat status;
  if (fstat(fd, &status) != 0) return 1;
  const auto size = static_cast<std::size_t>(status.st_size);
  if (size == 0) return 0;
  void* view = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (view == MAP_FAILED) return 1;
  const char* begin = static_cast<const char*>(view);
  fields = count_fields(find, begin, begin + size);
  return 0;
}

// The KiB of this process's anonymous memory in huge pages.
long anon_huge_kib() {
  std::FILE* rollup = std::fopen("/proc/self/smaps_rollup", "r");
  if (rollup == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, rollup) != nullptr) {
    if (std::sscanf(line, "AnonHugePages: %ld kB", &kib) == 1) break;
  }
  std::fclose(rollup);
  return kib;
}

double now_seconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The best a scan of the file can do here: the bytes already in memory, in
// 2 MiB pages (no page-table walk per 4 KiB), only the search over them.
int ram_pass(int fd, gffgene::GeneFieldSearchFn find, unsigned long& fields) {
  constexpr std::size_t huge_page = std::size_t{2} << 20;
  struct stat status;
  if (fstat(fd, &status) != 0) return 1;
  const auto size = static_cast<std::size_t>(status.st_size);
  if (size == 0) return 0;
  const std::size_t reserved = (size + huge_page - 1) / huge_page * huge_page + huge_page;
  void* region =
      mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) return 1;
  char* copy = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(region) + huge_page - 1) &
                                       ~(huge_page - 1));
  madvise(copy, reserved - huge_page, MADV_HUGEPAGE);
  // read() touches every page of the copy.
  for (std::size_t done = 0; done < size;) {
    const ssize_t got = read(fd, copy + done, std::min(size - done, std::size_t{1} << 30));
    if (got <= 0) return 1;
    done += static_cast<std::size_t>(got);
  }
  const double start = now_seconds();
  fields = count_fields(find, copy, copy + size);
  const double seconds = now_seconds() - start;
  std::fprintf(stderr, "scan_seconds=%.6f anon_huge_kib=%ld\n", seconds, anon_huge_kib());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 1;
  const std::string_view mode = argv[1];
  const int fd = open(argv[2], O_RDONLY);
  if (fd < 0) return 1;
  const gffgene::GeneFieldSearchFn find = gffgene::select_gene_field_search().find;
  unsigned long fields = 0;
  int status = 1;
  if (mode == "read") status = read_pass(fd, find, fields);
  if (mode == "mmap") status = mmap_pass(fd, find, fields);
  if (mode == "ram") status = ram_pass(fd, find, fields);
  if (status != 0) return status;
  std::printf("%lu\n", fields);
  return 0;
}
