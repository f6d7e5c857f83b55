// What the scanners share: how bytes come in and how a match goes out.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace gffgene {

// Fills up to `capacity` bytes at `destination`. Gives the number of bytes
// read (> 0), 0 at the end of the input, or -1 when reading failed.
using ReadFn = std::function<std::ptrdiff_t(char* destination, std::size_t capacity)>;

// Called at most once, with the matching line as read (newline included);
// the bytes stay valid only during the call.
using MatchHandler = std::function<void(std::string_view raw_line)>;

}  // namespace gffgene
