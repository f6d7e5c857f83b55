// Writing the output record to standard output, and closing it so that a
// record that did not arrive is never reported as written.
#pragma once

#include <string_view>

namespace gffgene {

// Writes NAME, a tab and `line` (the line's text exactly as the rules saw
// it: its own newline ends the record, a line without one gives a record
// without one) to standard output in one writev, so that records of
// lookups run in parallel into one pipe do not interleave (up to the
// pipe's atomic size). Returns whether every byte was written.
bool write_record(std::string_view name, std::string_view line);

// Closes standard output. A full disk or a closed descriptor may only show
// here; returns whether the output arrived.
bool close_output();

}  // namespace gffgene
