// SPDX-License-Identifier: MIT
// gffgene-extract's outputs. Each format is a sink that receives every
// output line with the names of the records that hold it, and one row of
// the formats table, which -o and --help read: a new format is one sink
// and one row. Every sink writes into one buffer, which goes to standard
// output a large block at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gffgene {

// Bytes on their way to standard output.
struct OutputBuffer {
  std::string pending;
  bool failed = false;   // a write failed: nothing more is written
  int error_number = 0;  // why a write or the close failed
};

// Writes what is pending once it holds a block (with `everything`: at any
// size). False once a write failed.
bool flush_output(OutputBuffer& buffer, bool everything = false);

// Writes what is pending and closes standard output. False when any byte
// did not arrive (error_number says why).
bool finish_output(OutputBuffer& buffer);

// What a sink needs besides the lines.
struct SinkSettings {
  const std::vector<std::string>* names = nullptr;  // what NAME stands for
  bool line_ids = false;                            // bed: NAME:ID in column 4
};

class OutputSink {
 public:
  virtual ~OutputSink() = default;
  // One output line, exactly as read (its newline when it has one), and
  // the names (indexes into SinkSettings::names, ascending) of the records
  // that hold it.
  virtual void add(std::string_view line, std::span<const std::uint32_t> record_names) = 0;
  // What the sink has to tell on standard error at the end; empty for
  // nothing.
  virtual std::string note() const { return {}; }
};

struct OutputFormat {
  std::string_view name;  // as -o takes it
  // Its lines under -o in --help; a '\n' starts a line of its own.
  std::string_view help;
  std::unique_ptr<OutputSink> (*make)(OutputBuffer& out, const SinkSettings& settings);
};

// Every format; the first is the default.
std::span<const OutputFormat> output_formats();

// The format -o NAME names; nullptr when none does.
const OutputFormat* find_output_format(std::string_view name);

// "gff, record or bed": the formats' names for a message.
std::string output_format_names();

// The formats' lines of --help, each indented under -o.
std::string output_format_help();

}  // namespace gffgene
