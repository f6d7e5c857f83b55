// SPDX-License-Identifier: MIT
// Arbitrary annotation bytes through gffgene-extract's core, against the
// plain reference the tests use (reference_extract.h):
//  - every line's parse: whether it is a feature line, its columns, its
//    form, every tag with its values in order, percent-decoded, and the
//    start and end as numbers;
//  - the whole run, with the passes --children asks for: the lines, their
//    offsets, the names each matches, the found flags, and the records
//    each line belongs to (the names it matches and those of every line it
//    descends from), handed over in blocks of random runs of lines, some
//    taken back and handed again; the same through the stream reader in
//    random read sizes, through the file reader (read, and in place at
//    small blocks), and from a memfd and a pipe as the program opens them.
//    Read once, --children may say that a parent came after its child; it
//    then hands out no line the reference does not;
//  - with bytes changed under the scan, before and after the engine copies
//    a line, as a file written while it is scanned in place: every line
//    handed out is one whole line that matches what it says.
// Input: the file's bytes, then at the end the options: flags, and the
// names, attributes and types as picks among the file's own tokens, so
// that annotation files are seeds as they stand.
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "columns.h"
#include "extract.h"
#include "extract_scan.h"
#include "file_scan.h"
#include "fuzz_support.h"
#include "line_selection.h"
#include "reference_extract.h"
#include "scan_engine.h"
#include "stream_scan.h"
#include "test_io.h"

namespace {

namespace extract = gffgene::extract;
namespace reference = gffgene::testing::reference;
using gffgene::testing::ReferenceLine;

// Runs of lines and read sizes, seeded by the input.
using Random = gffgene::fuzzing::SplitMix;

std::vector<std::string> lines_of(std::string_view bytes) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t newline = bytes.find('\n', at);
    const std::size_t end = newline == std::string_view::npos ? bytes.size() : newline + 1;
    lines.emplace_back(bytes.substr(at, end - at));
    at = end;
  }
  return lines;
}

// The file's pieces between the bytes that delimit columns, tags and values.
std::vector<std::string> tokens_of(std::string_view bytes) {
  std::vector<std::string> tokens;
  std::string token;
  for (const char byte : bytes) {
    if (std::string_view("\t\n\r;=,\" ").find(byte) != std::string_view::npos) {
      if (!token.empty()) tokens.push_back(std::move(token));
      token.clear();
    } else {
      token.push_back(byte);
    }
  }
  if (!token.empty()) tokens.push_back(std::move(token));
  if (tokens.empty()) tokens.emplace_back("A");
  return tokens;
}

std::optional<std::uint64_t> plain_decimal(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '9') return std::nullopt;
    const auto next = static_cast<std::uint64_t>(digit - '0');
    if (value > (UINT64_MAX - next) / 10) return std::nullopt;
    value = value * 10 + next;
  }
  return value;
}

void check_parse(const std::string& line) {
  const auto want = reference::parse(line);
  const auto got = extract::parse_feature_line(line);
  CHECK(got.has_value() == want.has_value());
  if (!want) return;
  std::string text = line;
  if (!text.empty() && text.back() == '\n') {
    text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
  }
  const std::vector<std::string> columns = reference::split(text, '\t');
  const std::string_view got_columns[] = {got->seqid,  got->source, got->type,
                                          got->start,  got->end,    got->score,
                                          got->strand, got->phase,  got->attribute_column};
  for (std::size_t column = 0; column < 9; ++column) CHECK(got_columns[column] == columns[column]);
  CHECK(got->type == want->type);
  CHECK((got->form == extract::AttributeForm::gtf) == want->gtf);
  CHECK(got->start_position == plain_decimal(columns[3]));
  CHECK(got->end_position == plain_decimal(columns[4]));
  // The reference's values in order, grouped by tag in order of first
  // appearance.
  std::vector<extract::Attribute> grouped;
  for (const auto& pair : want->values) {
    auto held = std::find_if(grouped.begin(), grouped.end(),
                             [&](const extract::Attribute& a) { return a.tag == pair.first; });
    if (held == grouped.end()) held = grouped.insert(grouped.end(), {pair.first, {}});
    held->values.push_back(pair.second);
  }
  CHECK(got->attributes.size() == grouped.size());
  for (std::size_t i = 0; i < grouped.size(); ++i) {
    CHECK(got->attributes[i].tag == grouped[i].tag);
    CHECK(got->attributes[i].values == grouped[i].values);
  }
}

struct Run {
  std::vector<ReferenceLine> lines;  // with the records each belongs to
  std::vector<bool> found;
  bool parent_came_later = false;  // read once, a line named a parent after it
};

extract::LineCallback collect(Run& run) {
  return [&run](const extract::ExtractedLine& line) {
    run.lines.push_back({line.offset, std::string(line.line),
                         std::vector<std::uint32_t>(line.matched.begin(), line.matched.end()),
                         std::vector<std::uint32_t>(line.records.begin(), line.records.end())});
    return extract::LineAction::go_on;
  };
}

// The passes of one run, each driven by `pass` over the engine's consumer;
// a source that cannot be read again stops after one.
template <typename Pass>
Run run_passes(const extract::Selection& selection, const extract::ExtractOptions& options,
               bool read_again, Pass&& pass) {
  Run run;
  const extract::LineCallback callback = collect(run);
  extract::ExtractScan scan;
  // Small filters: keys taken for references, and the passes they cost.
  scan.records.bloom_block_bits = 2;
  scan.forward.seen_block_bits = 2;
  CHECK(extract::start_scan(scan, selection, options, callback));
  gffgene::KeptLines kept;
  bool settled_whole = true;
  for (int passes = 1;; ++passes) {
    const bool gathering = scan.gathering;
    const gffgene::LineMatcher matcher = extract::extract_line_matcher(scan);
    gffgene::LineEngine engine(matcher, kept);
    CHECK(pass(engine.consumer()));
    if (gathering) settled_whole = extract::end_gathering(scan) && settled_whole;
    if (!options.children || (!gathering && !scan.records.child_before_parent)) break;
    if (!read_again) {
      run.parent_came_later = true;
      break;
    }
    CHECK(passes < 40);  // records that still grow: passes without end
    CHECK(extract::restart_scan(scan, kept));
    if (!gathering && settled_whole) CHECK(extract::start_gathering(scan));
  }
  extract::hand_out_kept(scan, kept);
  run.found = scan.found;
  return run;
}

void check_run(const Run& run, const gffgene::testing::ReferenceResult& expected) {
  if (run.parent_came_later) {
    // Whatever went out is a line of the answer, in order (its records may
    // be short: the run failed).
    std::size_t at = 0;
    for (const ReferenceLine& line : run.lines) {
      while (at < expected.lines.size() && expected.lines[at].offset != line.offset) ++at;
      CHECK(at < expected.lines.size() && expected.lines[at].line == line.line &&
            expected.lines[at].matched == line.matched);
    }
    return;
  }
  CHECK(run.found == expected.found);
  CHECK(run.lines == expected.lines);
}

std::string picked(const std::vector<std::string>& tokens, std::uint8_t how, std::uint16_t which) {
  std::string token = tokens[which % tokens.size()];
  switch (how % 8) {
    case 1: {
      std::string decoded;
      extract::percent_decode(token, decoded);
      return decoded.empty() ? token : decoded;
    }
    case 2:
      for (char& byte : token) byte = extract::fold_case(byte);
      return token;
    case 3:
      for (char& byte : token) {
        if (byte >= 'a' && byte <= 'z') byte = static_cast<char>(byte - 'a' + 'A');
      }
      return token;
    case 4:
      return token.size() > 1 ? token.substr(0, token.size() / 2) : token;
    case 5:
      return "#" + token;
    default:
      return token;
  }
}

// A byte of a line the engine is about to copy, or has just copied,
// changes: made a byte of a name, a delimiter, a newline or a tab.
struct Changes {
  Random& random;
  const std::vector<std::string>& names;
};

void change_in_block(std::string_view line, void* context) {
  auto& changes = *static_cast<Changes*>(context);
  Random& random = changes.random;
  if (line.empty() || random.below(4) == 0) return;
  const std::string& name = changes.names[random.below(changes.names.size())];
  const std::size_t at = random.below(4) == 0 ? line.size() - 1 : random.below(line.size());
  const char byte =
      random.below(2) == 0 ? name[random.below(name.size())] : "=,;\n\t%"[random.below(6)];
  const_cast<char*>(line.data())[at] = byte;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  const std::uint8_t flags = provider.ConsumeIntegral<std::uint8_t>();
  const std::uint8_t attribute_way = provider.ConsumeIntegral<std::uint8_t>();
  const std::uint8_t type_way = provider.ConsumeIntegral<std::uint8_t>();
  const int name_count = provider.ConsumeIntegralInRange<int>(1, 4);
  std::vector<std::pair<std::uint8_t, std::uint16_t>> name_picks, tag_picks;
  for (int i = 0; i < name_count; ++i) {
    name_picks.emplace_back(provider.ConsumeIntegral<std::uint8_t>(),
                            provider.ConsumeIntegral<std::uint16_t>());
  }
  for (int i = 0; i < 2; ++i) {
    tag_picks.emplace_back(provider.ConsumeIntegral<std::uint8_t>(),
                           provider.ConsumeIntegral<std::uint16_t>());
  }
  Random random{provider.ConsumeIntegral<std::uint64_t>()};
  const std::string bytes = provider.ConsumeRemainingBytesAsString();
  if (bytes.size() > 60000) return 0;  // fits a pipe's buffer

  const std::vector<std::string> tokens = tokens_of(bytes);
  for (const std::string& line : lines_of(bytes)) check_parse(line);
  for (const std::string& token : tokens) {
    std::string decoded;
    extract::percent_decode(token, decoded);
    CHECK(decoded == reference::decode(token));
  }

  extract::ExtractOptions options;
  for (const auto& [how, which] : name_picks) options.names.push_back(picked(tokens, how, which));
  options.synonyms = flags & 1;
  options.ignore_case = flags & 2;
  options.first = flags & 4;
  options.children = flags & 8;
  switch (attribute_way % 4) {
    case 2:
      options.attributes = {"Parent"};
      break;
    case 3:
      for (const auto& [how, which] : tag_picks) {
        options.attributes.push_back(tokens[which % tokens.size()]);
        if (how & 1) break;
      }
      break;
    default:
      break;  // the default attributes
  }
  switch (type_way % 4) {
    case 2:
      options.types = {std::string(extract::ANY_TYPE)};
      break;
    case 3:
      options.types = {tokens[(type_way / 4) % tokens.size()], "mRNA"};
      break;
    default:
      break;  // gene, pseudogene, *_gene
  }
  CHECK(extract::check_options(options).empty());
  const extract::Selection selection = extract::make_selection(options);

  const gffgene::testing::ReferenceResult expected =
      gffgene::testing::reference_extract(bytes, options);

  // Blocks of whole lines, the unterminated last one alone, some taken back.
  const std::vector<std::string> lines = lines_of(bytes);
  const std::size_t most_lines = 1 + random.below(8);
  const std::size_t take_back = random.below(4);
  gffgene::LineAssembler own;  // stands for a reader's own buffer
  check_run(run_passes(selection, options, true,
                       [&](const gffgene::BlockConsumer& consumer) {
                         for (std::size_t first = 0; first < lines.size();) {
                           std::size_t count = 1 + random.below(most_lines);
                           count = std::min(count, lines.size() - first);
                           if (first + count == lines.size() && count > 1 &&
                               lines.back().back() != '\n') {
                             --count;
                           }
                           std::string block;
                           for (std::size_t i = first; i < first + count; ++i) block += lines[i];
                           bool done = gffgene::fuzzing::hand_as_a_reader(consumer, block, own);
                           if (take_back != 0 && random.below(take_back + 1) == 0) {
                             consumer.forget_last_lines();
                             done = gffgene::fuzzing::hand_as_a_reader(consumer, block, own);
                           }
                           if (done) break;
                           first += count;
                         }
                         return true;
                       }),
            expected);

  // Bytes that change under the scan, before and after the engine's copy,
  // as a file written while it is scanned in place: each line handed out
  // must be one whole line that matches what it says by the rules, as its
  // bytes stand (--first and --children aside, which hang on other lines).
  {
    extract::ExtractOptions alone = options;
    alone.first = alone.children = false;
    const extract::Selection alone_selection = extract::make_selection(alone);
    std::string changing = bytes;
    const std::vector<std::string> changing_lines = lines_of(changing);
    Changes changes{random, alone.names};
    const gffgene::CopyHooks hooks{change_in_block, change_in_block, &changes};
    Run run;
    const extract::LineCallback callback = collect(run);
    extract::ExtractScan scan;
    CHECK(extract::start_scan(scan, alone_selection, alone, callback));
    gffgene::KeptLines kept;
    const gffgene::LineMatcher matcher = extract::extract_line_matcher(scan);
    gffgene::LineEngine engine(matcher, kept, &hooks);
    const gffgene::BlockConsumer consumer = engine.consumer();
    // The block's bytes are `changing` itself, so that the hooks change them.
    std::size_t at = 0;
    for (std::size_t first = 0; first < changing_lines.size();) {
      std::size_t count = std::min(1 + random.below(4), changing_lines.size() - first);
      if (first + count == changing_lines.size() && count > 1 &&
          changing_lines.back().back() != '\n') {
        --count;
      }
      std::size_t run_size = 0;
      for (std::size_t i = first; i < first + count; ++i) run_size += changing_lines[i].size();
      if (gffgene::fuzzing::hand_as_a_reader(
              consumer, std::string_view(changing).substr(at, run_size), own)) {
        break;
      }
      at += run_size;
      first += count;
    }
    extract::hand_out_kept(scan, kept);
    for (const ReferenceLine& line : run.lines) {
      const std::size_t newline = line.line.find('\n');
      CHECK(newline == std::string::npos ? line.offset + line.line.size() == bytes.size()
                                         : newline + 1 == line.line.size());
      const auto by_itself = gffgene::testing::reference_extract(line.line, alone);
      CHECK(by_itself.lines.size() == 1 && by_itself.lines[0].matched == line.matched);
    }
  }

  // The stream reader, in random read sizes and blocks.
  const std::size_t piece = 1 + random.below(64);
  const std::size_t stream_block = 1 + random.below(200);
  check_run(run_passes(selection, options, false,
                       [&](const gffgene::BlockConsumer& consumer) {
                         return gffgene::scan_stream(gffgene::testing::read_in_pieces(bytes, piece),
                                                     consumer, stream_block);
                       }),
            expected);

  // The file reader, read and in place, at small blocks.
  const int fd = memfd_create("extract_fuzzer", MFD_CLOEXEC);
  CHECK(fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
  for (const bool in_place : {false, true}) {
    gffgene::FileScanSettings settings;
    settings.read_size = 4096;
    settings.in_place.block_size = 4096 * (1 + random.below(3));
    settings.in_place.huge_only = false;
    settings.min_mapped_size = in_place ? 0 : SIZE_MAX;
    check_run(run_passes(selection, options, true,
                         [&](const gffgene::BlockConsumer& consumer) {
                           return gffgene::scan_file(fd, consumer, settings);
                         }),
              expected);
  }

  // As the program opens them: compressed input aside, a regular file and
  // a pipe. Input that starts as another format does (xz, bzip2, zstd,
  // FASTA) is refused whole, whichever it is.
  if (bytes.size() < 2 || bytes[0] != '\x1f' || bytes[1] != '\x8b') {
    Run from_file;
    CHECK(lseek(fd, 0, SEEK_SET) == 0);
    const extract::ExtractResult file_result = extract::extract_fd(fd, options, collect(from_file));
    const bool refused = file_result.failure == extract::FailureKind::other_format;
    CHECK(file_result.failure == extract::FailureKind::none || refused);
    from_file.found = file_result.found;
    if (refused) {
      CHECK(from_file.lines.empty());
    } else {
      check_run(from_file, expected);
    }

    int ends[2];
    CHECK(pipe2(ends, O_CLOEXEC) == 0);
    CHECK(fcntl(ends[1], F_SETPIPE_SZ, 65536) >= 65536);
    CHECK(write(ends[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
    close(ends[1]);
    Run from_pipe;
    const extract::ExtractResult pipe_result =
        extract::extract_fd(ends[0], options, collect(from_pipe));
    close(ends[0]);
    from_pipe.found = pipe_result.found;
    from_pipe.parent_came_later =
        pipe_result.failure == extract::FailureKind::children_before_parent;
    if (refused) {
      CHECK(pipe_result.failure == extract::FailureKind::other_format && from_pipe.lines.empty());
    } else {
      CHECK(pipe_result.failure == extract::FailureKind::none ||
            (options.children && from_pipe.parent_came_later));
      check_run(from_pipe, expected);
    }
  }
  close(fd);
  return 0;
}
