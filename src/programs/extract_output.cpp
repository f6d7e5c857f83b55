// SPDX-License-Identifier: MIT
#include "extract_output.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <optional>

#include "columns.h"
#include "record_output.h"

namespace gffgene {

namespace {

// One write per 256 KiB of output, as gffgene-batch's records.
constexpr std::size_t FLUSH_SIZE = RECORD_BUFFER_SIZE;

// Sends the collected bytes and empties the buffer whether or not the write worked: after a
// failure the rest is dropped, and the failed flag keeps later calls from writing out of sequence.
// errno is saved straight after the write, before another call can change it.
bool write_pending(OutputBuffer& out) {
  if (out.failed) return false;
  if (!write_all(STDOUT_FILENO, out.pending)) {
    out.failed = true;
    out.error_number = errno;
  }
  out.pending.clear();
  return !out.failed;
}

// Adds bytes to the output; a piece of a block or more (a huge line) goes
// out at once rather than through a copy.
void put(OutputBuffer& out, std::string_view bytes) {
  if (out.failed) return;
  // Small pieces are only appended, so pending can grow past a block here; it shrinks again when
  // the caller runs flush_output after the line.
  if (bytes.size() < FLUSH_SIZE) {
    out.pending.append(bytes);
    return;
  }
  // What is already pending must go out first, or the huge line would overtake earlier output. If
  // that write fails, the line is not attempted.
  if (write_pending(out) && !write_all(STDOUT_FILENO, bytes)) {
    out.failed = true;
    out.error_number = errno;
  }
}

class GffSink final : public OutputSink {
 public:
  explicit GffSink(OutputBuffer& out) : out_(out) {}
  // The record names are ignored, so a line held by several records is still written once.
  void add(std::string_view line, std::span<const std::uint32_t>) override { put(out_, line); }

 private:
  OutputBuffer& out_;
};

class RecordSink final : public OutputSink {
 public:
  RecordSink(OutputBuffer& out, const SinkSettings& settings) : out_(out), settings_(settings) {}
  void add(std::string_view line, std::span<const std::uint32_t> record_names) override {
    for (const std::uint32_t name : record_names) {
      put(out_, (*settings_.names)[name]);
      put(out_, "\t");
      put(out_, line);
      // Records stay apart: a line without its newline (the input's last)
      // gets one when more than one record holds it.
      if (record_names.size() > 1 && !line.ends_with('\n')) put(out_, "\n");
    }
  }

 private:
  OutputBuffer& out_;
  // The copy holds a pointer to the names, not the names themselves, so that vector must outlive
  // the sink.
  SinkSettings settings_;
};

// A GFF position: decimal digits only, within 64 bits.
std::optional<std::uint64_t> position(std::string_view column) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(column.data(), column.data() + column.size(), value);
  // from_chars stops at the first byte that is no digit, so "12.5" parses as 12 and is rejected
  // because the end was not reached. A sign, a leading space or a value over 64 bits is refused as
  // well.
  if (error != std::errc{} || end != column.data() + column.size() || column.empty()) {
    return std::nullopt;
  }
  return value;
}

// The line's own identifier, as written: GFF3 its ID value (the first ID
// attribute, whole); GTF its exon_id, else its transcript_id, else its
// gene_id. Empty when it has none.
std::string_view own_id(std::string_view column) {
  const extract::Form form = extract::attribute_form(column);
  if (form == extract::Form::gff3) {
    const char* begin = nullptr;
    const char* end = nullptr;
    // The values arrive one comma element at a time and are joined again by widening one view over
    // the line. For ID=a,b the first call sets begin and end around "a"; "b" starts at end + 1, so
    // end moves on and the result is "a,b".
    extract::for_each_value_of(
        column, form, [](std::string_view tag) { return tag == "ID"; },
        [&](std::string_view, std::string_view value, bool) {
          // The elements of one attribute lie one comma apart; a later
          // ID attribute is not this one.
          if (begin != nullptr && value.data() != end + 1) return false;
          if (begin == nullptr) begin = value.data();
          end = value.data() + value.size();
          return true;
        });
    return begin == nullptr ? std::string_view()
                            : std::string_view(begin, static_cast<std::size_t>(end - begin));
  }
  constexpr std::string_view BY_RANK[] = {"exon_id", "transcript_id", "gene_id"};
  // One slot per rank, filled by the first value of that tag that is not empty. The order in the
  // line does not matter: with gene_id "G1" before transcript_id "T1", the result is T1.
  std::array<std::string_view, 3> found;
  extract::for_each_value_of(
      column, form,
      [&](std::string_view tag) {
        return tag == BY_RANK[0] || tag == BY_RANK[1] || tag == BY_RANK[2];
      },
      [&](std::string_view tag, std::string_view value, bool) {
        for (std::size_t rank = 0; rank < found.size(); ++rank) {
          if (tag == BY_RANK[rank] && found[rank].empty()) found[rank] = value;
        }
        return true;
      });
  for (const std::string_view id : found) {
    if (!id.empty()) return id;
  }
  return {};
}

class BedSink final : public OutputSink {
 public:
  BedSink(OutputBuffer& out, const SinkSettings& settings) : out_(out), settings_(settings) {}

  void add(std::string_view line, std::span<const std::uint32_t> record_names) override {
    std::array<std::string_view, extract::FEATURE_COLUMNS> columns;
    // The line end is cut off first, so that it cannot end up in the last column, which own_id
    // reads.
    if (!extract::split_columns(extract::without_line_end(line), columns)) return;
    // BED cannot hold a feature without a place: a position that is no
    // number, a start of 0 or after the end.
    const auto start = position(columns[3]);
    const auto end = position(columns[4]);
    // Refusing 0 also keeps the unsigned start - 1 below from wrapping around to a huge number.
    if (!start || !end || *start == 0 || *start > *end) {
      // Counts lines, not records: a line held by three records adds one.
      ++left_out_;
      return;
    }
    const std::string_view score = columns[5] == "." ? "0" : columns[5];
    const std::string_view strand = columns[6] == "+" || columns[6] == "-" ? columns[6] : ".";
    const std::string_view id = settings_.line_ids ? own_id(columns[8]) : std::string_view();
    // "\tSTART\tEND\t", written once for all the records.
    char place[2 * 21 + 3];
    // BED starts count from 0 and ends are exclusive, so only the start shifts: 100 and 200 become
    // 99 and 200. A 64-bit number has at most 20 digits, so the 21 bytes set aside for each
    // suffice and the to_chars results need no check.
    place[0] = '\t';
    char* at = std::to_chars(place + 1, place + 22, *start - 1).ptr;
    *at++ = '\t';
    at = std::to_chars(at, at + 21, *end).ptr;
    *at++ = '\t';
    const std::string_view place_text(place, static_cast<std::size_t>(at - place));
    for (const std::uint32_t name : record_names) {
      // Appends straight to the buffer without put, so nothing is written inside this loop; the
      // flush_output that follows the line does that.
      std::string& text = out_.pending;
      text.append(columns[0]).append(place_text).append((*settings_.names)[name]);
      if (!id.empty()) text.append(1, ':').append(id);
      text.append(1, '\t').append(score).append(1, '\t').append(strand).append(1, '\n');
    }
  }

  std::string note() const override {
    if (left_out_ == 0) return {};
    return std::to_string(left_out_) + (left_out_ == 1 ? " matching line" : " matching lines") +
           " without valid positions (decimal, start from 1 and not after the end) left out of "
           "the BED output";
  }

 private:
  OutputBuffer& out_;
  SinkSettings settings_;
  std::size_t left_out_ = 0;
};

template <typename Sink>
std::unique_ptr<OutputSink> make(OutputBuffer& out, const SinkSettings& settings) {
  // Gives sinks with different constructors the one function type the table stores. GffSink takes
  // no settings and uses the second branch.
  if constexpr (std::is_constructible_v<Sink, OutputBuffer&, const SinkSettings&>) {
    return std::make_unique<Sink>(out, settings);
  } else {
    return std::make_unique<Sink>(out);
  }
}

// Order and names matter to the main program: it takes the first row as default and compares the
// name with "bed" to accept --line-ids.
constexpr OutputFormat FORMATS[] = {
    {"gff", "the lines as read (the default)", make<GffSink>},
    {"record", "NAME<TAB>line, once for each record that holds it", make<RecordSink>},
    {"bed",
     "BED6: sequence, start - 1, end, NAME, score (0 for\n"
     "'.'), strand; with -c one BED line for each record\n"
     "that holds the line, column 4 the record's NAME\n"
     "(NAME:ID with --line-ids)",
     make<BedSink>},
};

}  // namespace

bool flush_output(OutputBuffer& buffer, bool everything) {
  if (buffer.failed) return false;
  return (!everything && buffer.pending.size() < FLUSH_SIZE) || write_pending(buffer);
}

bool finish_output(OutputBuffer& buffer) {
  // If this flush fails, standard output is left unclosed and the first error number is kept.
  if (!flush_output(buffer, true)) return false;
  if (!close_output()) {
    buffer.failed = true;
    buffer.error_number = errno;
    return false;
  }
  return true;
}

std::span<const OutputFormat> output_formats() { return FORMATS; }

const OutputFormat* find_output_format(std::string_view name) {
  for (const OutputFormat& format : FORMATS) {
    if (format.name == name) return &format;
  }
  return nullptr;
}

std::string output_format_names() {
  std::string names;
  const std::size_t count = std::size(FORMATS);
  for (std::size_t index = 0; index < count; ++index) {
    // The last name gets " or " and the ones between get ", ", as in "gff, record or bed".
    if (index > 0) names += index + 1 == count ? " or " : ", ";
    names += FORMATS[index].name;
  }
  return names;
}

std::string output_format_help() {
  constexpr std::size_t NAME_COLUMN = 8, HELP_COLUMN = 25;
  std::string help;
  for (const OutputFormat& format : FORMATS) {
    std::string_view text = format.help;
    std::string lead = std::string(NAME_COLUMN, ' ') + std::string(format.name);
    // Pads the name to the help column: "record" ends at 14 and is filled to 25. A name too long
    // for that still gets one space.
    lead.resize(std::max(HELP_COLUMN, lead.size() + 1), ' ');
    for (;;) {
      const std::size_t newline = text.find('\n');
      help += lead;
      help += text.substr(0, newline);
      help += '\n';
      if (newline == std::string_view::npos) break;
      text.remove_prefix(newline + 1);
      // Later lines of the same help text start with blanks instead of the name.
      lead.assign(HELP_COLUMN, ' ');
    }
  }
  return help;
}

}  // namespace gffgene
