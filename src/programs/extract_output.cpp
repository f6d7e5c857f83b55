// SPDX-License-Identifier: MIT
#include "extract_output.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>

#include "columns.h"

namespace gffgene {

namespace {

// One write per 256 KiB of output, as gffgene-batch's records.
constexpr std::size_t FLUSH_SIZE = 256 * 1024;

bool write_bytes(ExtractOutput& output, std::string_view bytes) {
  const char* pos = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t wrote = write(STDOUT_FILENO, pos, left);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      output.failed = true;
      output.error_number = errno;
      return false;
    }
    pos += wrote;
    left -= static_cast<std::size_t>(wrote);
  }
  return true;
}

bool write_all(ExtractOutput& output) {
  if (!write_bytes(output, output.pending)) return false;
  output.pending.clear();
  return true;
}

// A line longer than a flush goes out as it is, after what is pending: a
// line of 1 GiB is never copied into the output.
void add_line(ExtractOutput& output, std::string_view line) {
  if (line.size() < FLUSH_SIZE) {
    output.pending.append(line);
  } else if (write_all(output)) {
    write_bytes(output, line);
  }
}

void add_line_end(std::string& out, std::string_view line) {
  if (line.empty() || line.back() != '\n') out.push_back('\n');
}

bool add_bed(ExtractOutput& output, std::string_view line,
             std::span<const std::uint32_t> record_names) {
  std::array<std::string_view, extract::FEATURE_COLUMNS> columns;
  std::uint64_t start = 0;
  const std::string_view text = extract::line_text(line);
  if (!extract::split_columns(text, columns)) return true;
  const auto [start_end, start_error] =
      std::from_chars(columns[3].data(), columns[3].data() + columns[3].size(), start);
  if (start_error != std::errc{} || start_end != columns[3].data() + columns[3].size() ||
      start == 0 || columns[4].empty()) {
    ++output.lines_without_positions;
    return true;
  }
  const std::string_view score = columns[5] == "." ? "0" : columns[5];
  const std::string_view strand = columns[6] == "+" || columns[6] == "-" ? columns[6] : ".";
  for (const std::uint32_t name : record_names) {
    std::string& out = output.pending;
    out.append(columns[0]).push_back('\t');
    out.append(std::to_string(start - 1)).push_back('\t');
    out.append(columns[4]).push_back('\t');
    out.append((*output.names)[name]).push_back('\t');
    out.append(score).push_back('\t');
    out.append(strand).push_back('\n');
  }
  return true;
}

}  // namespace

bool add_extracted(ExtractOutput& output, std::string_view line,
                   std::span<const std::uint32_t> record_names) {
  if (output.failed) return false;
  switch (output.format) {
    case ExtractFormat::gff:
      add_line(output, line);
      break;
    case ExtractFormat::record:
      for (const std::uint32_t name : record_names) {
        output.pending.append((*output.names)[name]).push_back('\t');
        add_line(output, line);
        // Records stay apart: a line without its newline (the input's
        // last) gets one when more than one record holds it.
        if (record_names.size() > 1) add_line_end(output.pending, line);
      }
      break;
    case ExtractFormat::bed:
      add_bed(output, line, record_names);
      break;
  }
  if (output.failed) return false;
  return output.pending.size() < FLUSH_SIZE || write_all(output);
}

bool finish_output(ExtractOutput& output) {
  if (output.failed || !write_all(output)) return false;
  if (close(STDOUT_FILENO) != 0 && errno != EINTR) {
    output.failed = true;
    output.error_number = errno;
    return false;
  }
  return true;
}

}  // namespace gffgene
