// SPDX-License-Identifier: MIT
// gzip_read_tool FILE: writes what the gzip reader hands out for FILE and
// ends with 0 at its end, 255 on a failure. The reader alone, with no
// boundary around it, for the tests that run it under tight memory: an
// exception escaping it would end the tool with a message.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>

#include "byte_source.h"
#include "gzip_reader.h"

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  const gffgene::ReadFn reader = gffgene::read_gzip(gffgene::read_from_fd(fd));
  char buffer[65536];
  for (;;) {
    const std::ptrdiff_t count = reader(buffer, sizeof buffer);
    if (count <= 0) return count == 0 ? 0 : 255;
    for (std::ptrdiff_t done = 0; done < count;) {
      const ssize_t written =
          write(STDOUT_FILENO, buffer + done, static_cast<std::size_t>(count - done));
      if (written <= 0) return 2;
      done += written;
    }
  }
}
