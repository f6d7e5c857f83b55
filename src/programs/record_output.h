// SPDX-License-Identifier: MIT
// Writing the output record to standard output, and closing it so that a
// record that did not arrive is never reported as written.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace gffgene {

// Writes every byte of `bytes` to `fd`, going on after short and
// interrupted writes. Returns false when a write fails (errno says why).
bool write_all(int fd, std::string_view bytes);

// Writes NAME, a tab and `line` (the line's text exactly as the rules saw
// it: its own newline ends the record, a line without one gives a record
// without one) to standard output in one writev, so that records of
// lookups run in parallel into one pipe do not interleave (up to the
// pipe's atomic size). Returns whether every byte was written.
bool write_record(std::string_view name, std::string_view line);

// Many records to standard output, gathered and written a large block at a
// time: one write per RECORD_BUFFER_SIZE bytes, not one per record.
inline constexpr std::size_t RECORD_BUFFER_SIZE = 256 * 1024;

struct RecordBuffer {
  std::string pending;  // bytes not written yet; its capacity is taken up front
  bool failed = false;  // a write failed: nothing more is written
};

// A buffer whose memory is taken now, so that writing allocates nothing.
RecordBuffer make_record_buffer();

// Adds NAME, a tab and `line`, then a newline when `line` has none and
// `newline_if_missing` asks for one. A record larger than the buffer is
// written at once, in one writev as write_record writes it.
void add_record(RecordBuffer& buffer, std::string_view name, std::string_view line,
                bool newline_if_missing);

// Writes what is pending. Returns whether every record added so far was
// written.
bool flush_records(RecordBuffer& buffer);

// Closes standard output. A full disk or a closed descriptor may only show
// here; returns whether the output arrived.
bool close_output();

}  // namespace gffgene
