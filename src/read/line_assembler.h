// SPDX-License-Identifier: MIT
// Turning reads of any size into blocks of whole lines: the bytes after the
// last newline are carried over to the next read, and the buffer grows only
// for a line longer than it.
#pragma once

#include <cstddef>
#include <string_view>

namespace gffgene {

// The buffer, as reads fill it:
//
//   data                 pending               held                capacity
//   |  handed out already  |  the start of a line  |  free: the next  |
//   |                      |  whose newline has    |  read goes here  |
//   |                      |  not arrived yet      |                  |
//
// Invariants: 0 <= pending <= held <= capacity; [pending, held) holds no
// newline. `data` is an anonymous mapping of `capacity` bytes (a whole
// number of pages), or null before the first make_room.
struct LineAssembler {
  LineAssembler() = default;
  LineAssembler(const LineAssembler&) = delete;
  LineAssembler& operator=(const LineAssembler&) = delete;
  ~LineAssembler();

  char* data = nullptr;
  std::size_t capacity = 0;
  std::size_t pending = 0;
  std::size_t held = 0;
};

// Makes room for a read of at least `wanted` bytes at `held`: moves the
// carried line to the front, and grows the buffer only when that is not
// enough. Returns false when the memory cannot be had; nothing changes then.
bool make_room(LineAssembler& lines, std::size_t wanted);

char* free_space(LineAssembler& lines);
std::size_t free_size(const LineAssembler& lines);

// Counts `count` bytes just read into the free space. Returns the lines they
// complete (from the carried line's start through the last new newline,
// empty when none arrived) and carries the bytes after it.
std::string_view add_read_bytes(LineAssembler& lines, std::size_t count);

// The carried bytes: at the end of the input, its last line, which lacks a
// newline. Empty when the input ended with one.
std::string_view carried_line(const LineAssembler& lines);

// Gives the buffer away (its mapping, of `capacity` bytes, becomes the
// caller's to munmap) and goes on in a fresh one that holds the carried
// bytes, so that a long line handed out need not be copied. False, with
// nothing changed, when the fresh buffer cannot be had.
bool give_away_buffer(LineAssembler& lines, char*& data, std::size_t& capacity);

}  // namespace gffgene
