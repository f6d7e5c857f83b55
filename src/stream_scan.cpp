#include "stream_scan.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "gene_line_search.h"

namespace gffgene {

bool scan_stream(const ReadFn& read_some, const NamePatterns& patterns,
                 GeneFieldSearchFn find_gene_field, const MatchHandler& on_match,
                 std::size_t block_size) {
  const std::size_t min_read = block_size / 2 > 0 ? block_size / 2 : 1;
  std::string buffer;
  // Invariants: [pending, held) is the start of a line whose newline has not
  // arrived yet; every line before `pending` has been searched.
  std::size_t pending = 0;
  std::size_t held = 0;
  try {
    buffer.resize(block_size);
    for (;;) {
      if (buffer.size() - held < min_read) {
        if (pending > 0) {
          std::memmove(buffer.data(), buffer.data() + pending, held - pending);
          held -= pending;
          pending = 0;
        }
        if (buffer.size() - held < min_read) {
          buffer.resize(std::max(2 * buffer.size(), held + min_read));
        }
      }
      const std::ptrdiff_t count = read_some(buffer.data() + held, buffer.size() - held);
      if (count < 0) {
        return false;
      }
      if (count == 0) {
        // The last line of the input may lack its newline; it is a line all
        // the same.
        const std::string_view tail(buffer.data() + pending, held - pending);
        const auto match = find_first_gene_line(tail, patterns, find_gene_field);
        if (match) {
          on_match(*match);
        }
        return match.has_value();
      }
      const char* fresh = buffer.data() + held;
      held += static_cast<std::size_t>(count);
      const void* last_newline = memrchr(fresh, '\n', static_cast<std::size_t>(count));
      if (last_newline == nullptr) {
        continue;
      }
      const auto lines_end =
          static_cast<std::size_t>(static_cast<const char*>(last_newline) - buffer.data()) + 1;
      const std::string_view lines(buffer.data() + pending, lines_end - pending);
      if (const auto match = find_first_gene_line(lines, patterns, find_gene_field)) {
        on_match(*match);
        return true;
      }
      pending = lines_end;
    }
  } catch (const std::bad_alloc&) {
    // A line too long for memory cannot be tested whole: a read failure.
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

}  // namespace gffgene
