// SPDX-License-Identifier: MIT
// The benchmark's two reference passes: the gene field search alone over a
// whole file, with nothing of the rules, the lines or the output. They show
// what the two ways of reading cost with the search on top.
//   reference_pass read FILE   read() into a 256 KiB buffer, the search over each block
//   reference_pass mmap FILE   one private mapping of the whole file, the search over it
// Prints the number of gene fields found; status 0, or 1 on any failure.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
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
  if (status != 0) return status;
  std::printf("%lu\n", fields);
  return 0;
}
