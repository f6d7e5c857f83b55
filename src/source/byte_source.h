// SPDX-License-Identifier: MIT
// Where bytes come from: a read function over a descriptor, a prefix put
// back in front of a source, and the first bytes of an input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace gffgene {

// Fills up to `capacity` bytes at `destination`. Gives the number of bytes
// read (> 0), 0 at the end of the input, or -1 when reading failed.
using ReadFn = std::function<std::ptrdiff_t(char* destination, std::size_t capacity)>;

// Why a scan ended before its input's end, for callers that tell failures
// apart (the programs tell them by status alone and pass none).
struct ReadFailure {
  enum class Kind {
    none,
    read_error,     // a read failed: error_number says why
    damaged_input,  // compressed data that cannot be decoded
    out_of_memory,  // a line or a buffer did not fit in memory
    other_format,   // the input is of a format the scan does not read: `format`
  };
  Kind kind = Kind::none;
  int error_number = 0;  // errno of the failed read, 0 when unknown
  // The byte offset in the input as opened (compressed bytes for a gzip
  // file) of the failed read, or of the gzip member (or trailing bytes)
  // found damaged; -1 when unknown.
  std::int64_t offset = -1;
  // With other_format: what the input is ("xz", "bzip2", "zstd", "FASTA")
  // and a command that reads it, as static strings.
  const char* format = nullptr;
  const char* reader = nullptr;
};

// Records the first failure only: later ones follow from it.
void note_failure(ReadFailure* failure, ReadFailure::Kind kind, int error_number,
                  std::int64_t offset);

// Asked when a read is interrupted by a signal: true ends the reading (the
// read gives -1 and notes no failure), false retries it.
using InterruptedFn = std::function<bool()>;

// Reads from a file descriptor, retrying interrupted reads (or asking
// `interrupted`, when given, whether to). A failed read is noted in
// `failure` when given, with its errno and the descriptor's offset (known
// for files, not for pipes).
ReadFn read_from_fd(int fd, ReadFailure* failure = nullptr,
                    const InterruptedFn* interrupted = nullptr);

// Gives `prefix` first, then what `rest` reads: for bytes already read to
// look at the input's start.
ReadFn read_after_prefix(std::string prefix, ReadFn rest);

// Up to `size` bytes of `fd` at `offset`, retrying interrupted reads;
// `got` is fewer than `size` only at the file's end. False, with errno set,
// when a read fails.
bool read_at(int fd, void* into, std::size_t size, std::uint64_t offset, std::size_t& got);

// All of `fd`'s bytes to its end (a list of names), or nullopt with errno
// set when a read fails: a list known only in part cannot be looked up.
std::optional<std::string> read_all(int fd);

// Reads the input's first `count` bytes (fewer only at its end); a failed
// read gives nullopt.
std::optional<std::string> read_first_bytes(const ReadFn& read_some, std::size_t count);

}  // namespace gffgene
