// SPDX-License-Identifier: MIT
// gffgene-extract's output formats, written to standard output a large
// block at a time: the lines as read (gff), NAME<TAB>line records
// (record), BED6 (bed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gffgene {

enum class ExtractFormat { gff, record, bed };

struct ExtractOutput {
  ExtractFormat format = ExtractFormat::gff;
  const std::vector<std::string>* names = nullptr;  // what record and bed name
  std::string pending;
  bool failed = false;
  int error_number = 0;
  std::size_t lines_without_positions = 0;  // left out of bed output
};

// Adds one output line (the line as read; the names of its records).
// Returns false once a write failed.
bool add_extracted(ExtractOutput& output, std::string_view line,
                   std::span<const std::uint32_t> record_names);

// Writes what is pending and closes standard output; false when any byte
// did not arrive (error_number says why).
bool finish_output(ExtractOutput& output);

}  // namespace gffgene
