// SPDX-License-Identifier: MIT
// Arbitrary bytes and a list of names through gffgene-batch's tokeniser,
// against the per-name rules (name_match.h) line by line, as the tests'
// reference does:
//  - each line's names (names_of_line) are exactly those the rules accept;
//  - the search finds for each name the first line the rules accept, with
//    every gene-field search the CPU runs, the lines handed over in random
//    runs, some taken back and handed again; through the stream reader in
//    random read sizes and through the file reader (read, and in place at
//    small blocks).
// The hash keys come from the input (any keys must give the same answer,
// however the names collide). One run changes the bytes of matched lines
// just before and after the engine copies them, as a file written while it
// is scanned in place. Input: the file's bytes, then at the end the
// keys and the names, each a slice of the file's bytes, so that annotation
// files are seeds as they stand.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_scan.h"
#include "fuzz_support.h"
#include "gene_field_search.h"
#include "gene_line_search.h"
#include "name_list_matcher.h"
#include "name_match.h"
#include "scan_engine.h"
#include "stream_scan.h"
#include "test_io.h"

namespace {

// Runs of lines and read sizes, seeded by the input.
using Random = gffgene::fuzzing::SplitMix;

std::vector<std::string_view> lines_of(std::string_view bytes) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t newline = bytes.find('\n', at);
    const std::size_t end = newline == std::string_view::npos ? bytes.size() : newline + 1;
    lines.push_back(bytes.substr(at, end - at));
    at = end;
  }
  return lines;
}

// A search whose index is keyed by `keys`, not by a fresh draw.
gffgene::NameListSearch keyed_search(const std::vector<std::string_view>& names,
                                     const gffgene::NameHashKeys& keys,
                                     gffgene::GeneFieldSearchFn find) {
  gffgene::NameListSearch search = gffgene::start_name_list_search(names, find);
  search.index = gffgene::build_name_list_index(names, keys);
  return search;
}

void check_found(const gffgene::NameListSearch& search, const gffgene::KeptLines& kept,
                 const std::vector<std::optional<std::string_view>>& expected) {
  for (std::size_t position = 0; position < expected.size(); ++position) {
    const auto found = gffgene::found_line(search, kept, position);
    CHECK(found.has_value() == expected[position].has_value());
    if (found) CHECK(*found == gffgene::line_text(*expected[position]));
  }
}

struct Changes {
  Random& random;
  const std::vector<std::string_view>& names;
};

// Mostly a byte of a value (after an '=' or ','), made the byte another
// name has there, so that one name of the list turns into another; else
// any byte, made a delimiter, a newline or a tab.
void change_in_block(std::string_view text, void* context) {
  auto& changes = *static_cast<Changes*>(context);
  Random& random = changes.random;
  if (text.empty() || random.below(4) == 0) return;
  char* const bytes = const_cast<char*>(text.data());
  const std::string_view other = changes.names[random.below(changes.names.size())];
  std::vector<std::size_t> value_starts;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '=' || text[at] == ',') value_starts.push_back(at + 1);
  }
  if (!value_starts.empty() && !other.empty() && random.below(3) != 0) {
    const std::size_t start = value_starts[random.below(value_starts.size())];
    const std::size_t offset = random.below(other.size());
    if (start + offset < text.size()) bytes[start + offset] = other[offset];
    return;
  }
  // The line's own end a quarter of the time: a newline that goes.
  const std::size_t at = random.below(4) == 0 ? text.size() - 1 : random.below(text.size());
  bytes[at] = "=,;\n\t"[random.below(5)];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  gffgene::NameHashKeys keys{};
  keys.seed = provider.ConsumeIntegral<std::uint64_t>();
  keys.a = provider.ConsumeIntegral<std::uint64_t>();
  keys.b = provider.ConsumeIntegral<std::uint64_t>();
  Random random{provider.ConsumeIntegral<std::uint64_t>()};
  const int name_count = provider.ConsumeIntegralInRange<int>(1, 12);
  std::vector<std::pair<std::uint16_t, std::uint8_t>> slices;
  for (int i = 0; i < name_count; ++i) {
    slices.emplace_back(provider.ConsumeIntegral<std::uint16_t>(),
                        provider.ConsumeIntegral<std::uint8_t>());
  }
  const std::string bytes = provider.ConsumeRemainingBytesAsString();
  const std::string_view view(bytes);

  // Names as a list file gives them: no newline in one. A slice of the
  // file, or a copy of an earlier name.
  std::vector<std::string> held;
  for (const auto& [start, length] : slices) {
    if (length >= 240 && !held.empty()) {
      held.push_back(held[length % held.size()]);
      continue;
    }
    const std::size_t from = bytes.empty() ? 0 : start % bytes.size();
    std::string name(view.substr(from, length % 24));
    name = name.substr(0, name.find('\n'));
    held.push_back(std::move(name));
  }
  const std::vector<std::string_view> names(held.begin(), held.end());

  std::vector<std::string_view> lines = lines_of(view);
  std::vector<gffgene::NamePatterns> patterns;
  std::vector<std::optional<std::string_view>> expected;
  for (const std::string_view name : names) {
    patterns.push_back(gffgene::build_name_patterns(name));
    expected.push_back(gffgene::find_first_gene_line_per_line(view, patterns.back()));
  }

  const gffgene::NameListIndex index = gffgene::build_name_list_index(names, keys);
  for (const std::string_view line : lines) {
    const std::string_view text = gffgene::line_text(line);
    std::vector<std::uint32_t> want;
    for (std::size_t position = 0; position < names.size(); ++position) {
      const std::uint32_t name = index.distinct_of[position];
      if (gffgene::is_gene_feature_line(text) &&
          gffgene::line_names_gene(text, patterns[position]) &&
          std::find(want.begin(), want.end(), name) == want.end()) {
        want.push_back(name);
      }
    }
    std::vector<std::uint32_t> got = gffgene::names_of_line(index, line);
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    CHECK(got == want);
  }

  // Hands `lines` over in random runs, the input's unterminated last line
  // alone, some runs taken back and handed again.
  gffgene::LineAssembler own;  // stands for a reader's own buffer
  const auto take_in_runs = [&](const gffgene::BlockConsumer& consumer, bool take_back) {
    const std::size_t most_lines = 1 + random.below(8);
    for (std::size_t first = 0; first < lines.size();) {
      std::size_t count = std::min(1 + random.below(most_lines), lines.size() - first);
      if (first + count == lines.size() && count > 1 && lines.back().back() != '\n') --count;
      const std::string_view last = lines[first + count - 1];
      const std::string_view run(
          lines[first].data(),
          static_cast<std::size_t>(last.data() + last.size() - lines[first].data()));
      bool done = gffgene::fuzzing::hand_as_a_reader(consumer, run, own);
      if (take_back && random.below(3) == 0) {
        consumer.forget_last_lines();
        done = gffgene::fuzzing::hand_as_a_reader(consumer, run, own);
      }
      first += count;
      if (done) return true;
    }
    return false;
  };

  for (const gffgene::GeneFieldSearch& field_search :
       gffgene::gene_field_searches_this_cpu_runs()) {
    gffgene::NameListSearch search = keyed_search(names, keys, field_search.find);
    const gffgene::LineMatcher matcher = gffgene::name_list_line_matcher(search);
    gffgene::KeptLines kept;
    gffgene::LineEngine engine(matcher, kept);
    if (take_in_runs(engine.consumer(), random.below(2) == 0)) CHECK(search.names_wanted == 0);
    check_found(search, kept, expected);
  }

  // The search the program runs.
  const gffgene::GeneFieldSearchFn find = gffgene::select_gene_field_search().find_far;
  {
    // Bytes that change between the search and the copy, and after it, as
    // a file that is written while it is scanned in place: a byte of a
    // matched line becomes a byte of a name, or a delimiter. Whatever is
    // kept must be one whole line that names its name by the rules.
    std::string changing = bytes;
    lines = lines_of(changing);
    Changes changes{random, names};
    const gffgene::CopyHooks hooks{change_in_block, change_in_block, &changes};
    gffgene::NameListSearch search = keyed_search(names, keys, find);
    const gffgene::LineMatcher matcher = gffgene::name_list_line_matcher(search);
    gffgene::KeptLines kept;
    gffgene::LineEngine engine(matcher, kept, &hooks);
    take_in_runs(engine.consumer(), false);
    // A copy with no newline is kept only as the input's unterminated end.
    for (std::size_t i = 0; i < kept.size(); ++i) {
      CHECK(kept[i].bytes.ends_with('\n') ||
            (!bytes.ends_with('\n') && kept[i].offset + kept[i].bytes.size() == bytes.size()));
    }
    for (std::size_t position = 0; position < names.size(); ++position) {
      const auto found = gffgene::found_line(search, kept, position);
      if (!found) continue;
      const std::string_view text = gffgene::line_text(*found);
      // One whole line: a newline, if any, only at its end.
      const std::size_t newline = text.find('\n');
      CHECK(newline == std::string_view::npos || newline + 1 == text.size());
      CHECK(gffgene::is_gene_feature_line(text) &&
            gffgene::line_names_gene(text, patterns[position]));
    }
    lines = lines_of(view);
  }
  {
    gffgene::NameListSearch search = keyed_search(names, keys, find);
    const gffgene::LineMatcher matcher = gffgene::name_list_line_matcher(search);
    gffgene::KeptLines kept;
    gffgene::LineEngine engine(matcher, kept);
    CHECK(gffgene::scan_stream(gffgene::testing::read_in_pieces(bytes, 1 + random.below(64)),
                               engine.consumer(), 1 + random.below(200)));
    check_found(search, kept, expected);
  }
  const int fd = memfd_create("batch_fuzzer", MFD_CLOEXEC);
  CHECK(fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
  for (const bool in_place : {false, true}) {
    gffgene::FileScanSettings settings;
    settings.read_size = 4096;
    settings.in_place.block_size = 4096 * (1 + random.below(3));
    settings.in_place.huge_only = false;
    settings.min_mapped_size = in_place ? 0 : SIZE_MAX;
    gffgene::NameListSearch search = keyed_search(names, keys, find);
    const gffgene::LineMatcher matcher = gffgene::name_list_line_matcher(search);
    gffgene::KeptLines kept;
    gffgene::LineEngine engine(matcher, kept);
    CHECK(gffgene::scan_file(fd, engine.consumer(), settings));
    check_found(search, kept, expected);
  }
  close(fd);
  return 0;
}
