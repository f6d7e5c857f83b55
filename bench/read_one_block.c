// SPDX-License-Identifier: MIT
/* The floor for a lookup that ends on the first block: open the file, read
   one 256 KiB block, exit. */
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
  static char block[256 * 1024];
  if (argc < 2) return 1;
  int fd = open(argv[1], O_RDONLY);
  if (fd < 0) return 1;
  return read(fd, block, sizeof block) < 0;
}
