// TEMPORARY: stands in for the readers' scan_input(fd, LineMatcher) until
// it lands; reads blocks and hands over their whole lines.
#include <cstring>
#include <string>

#include "byte_source.h"
#include "gzip_reader.h"
#include "line_matcher.h"

namespace gffgene {

// Reads a descriptor in blocks of up to 1 MiB, through the gzip reader when the first two bytes
// are its magic, and offers the matcher whole lines until it returns true. An unfinished line
// waits at the front of a buffer that grows until its newline arrives.
bool scan_input(int fd, const LineMatcher& matcher);

bool scan_input(int fd, const LineMatcher& matcher) {
  const ReadFn from_fd = read_from_fd(fd);
  const auto first = read_first_bytes(from_fd, 2);
  if (!first) return false;
  ReadFn source = read_after_prefix(*first, from_fd);
  if (has_gzip_magic(*first)) source = read_gzip(std::move(source));
  constexpr std::size_t block = 1 << 20;
  std::string buffer;
  std::size_t held = 0;
  for (;;) {
    if (buffer.size() < held + block) buffer.resize(held + block);
    const auto got = source(buffer.data() + held, block);
    if (got <= 0) {
      return held != 0 && matcher.take_lines({buffer.data(), held});
    }
    const std::size_t old = held;
    held += static_cast<std::size_t>(got);
    // Only the new bytes are searched, as the held ones have no newline. With 10 held and "ab\ncd"
    // read, `whole` is 13 and 2 bytes move to the front.
    const void* last = memrchr(buffer.data() + old, '\n', held - old);
    if (last == nullptr) continue;
    const std::size_t whole =
        static_cast<std::size_t>(static_cast<const char*>(last) - buffer.data()) + 1;
    if (matcher.take_lines({buffer.data(), whole})) return true;
    std::memmove(buffer.data(), buffer.data() + whole, held - whole);
    held -= whole;
  }
}

}  // namespace gffgene
