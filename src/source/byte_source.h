// SPDX-License-Identifier: MIT
// Where bytes come from: a read function over a descriptor, a prefix put
// back in front of a source, and the first bytes of an input.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace gffgene {

// Fills up to `capacity` bytes at `destination`. Gives the number of bytes
// read (> 0), 0 at the end of the input, or -1 when reading failed.
using ReadFn = std::function<std::ptrdiff_t(char* destination, std::size_t capacity)>;

// Reads from a file descriptor, retrying interrupted reads.
ReadFn read_from_fd(int fd);

// Gives `prefix` first, then what `rest` reads: for bytes already read to
// look at the input's start.
ReadFn read_after_prefix(std::string prefix, ReadFn rest);

// Reads the input's first `count` bytes (fewer only at its end); a failed
// read gives nullopt.
std::optional<std::string> read_first_bytes(const ReadFn& read_some, std::size_t count);

}  // namespace gffgene
