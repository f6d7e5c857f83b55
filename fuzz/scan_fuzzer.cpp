// SPDX-License-Identifier: MIT
// Arbitrary bytes and an arbitrary name through the whole scan, streamed
// and as a file (read, and scanned in place), at several block sizes and
// with every search path (the gene field's, and the name's bytes first),
// against the obvious line-by-line evaluation of the rules. Input: one byte
// of name length, the name, a byte choosing the block size, then the file's
// bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "file_scan.h"
#include "gene_field_search.h"
#include "gene_line_search.h"
#include "name_first_search.h"
#include "name_match.h"
#include "scan_engine.h"
#include "single_name_matcher.h"
#include "stream_scan.h"
#include "test_io.h"

namespace {

std::optional<std::string_view> line_by_line(std::string_view bytes,
                                             const gffgene::NamePatterns& patterns) {
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t newline = bytes.find('\n', start);
    const std::size_t end = newline == std::string_view::npos ? bytes.size() : newline + 1;
    const std::string_view text = gffgene::line_text(bytes.substr(start, end - start));
    if (gffgene::is_gene_feature_line(text) && gffgene::line_names_gene(text, patterns)) {
      return bytes.substr(start, end - start);
    }
    start = end;
  }
  return std::nullopt;
}

void check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t name_length = std::min<std::size_t>(data[0] % 48, size - 2);
  const std::string_view name = input.substr(1, name_length);
  const std::size_t block_size = 1 + data[1 + name_length] % 97;
  const std::string_view bytes = input.substr(2 + name_length);
  const gffgene::NamePatterns patterns = gffgene::build_name_patterns(name);
  const auto expected = line_by_line(bytes, patterns);

  for (const gffgene::GeneFieldSearch& search : gffgene::gene_field_searches_this_cpu_runs()) {
    check(gffgene::find_first_gene_line(bytes, patterns, search.find) == expected);
    check(gffgene::find_first_gene_line(bytes, patterns, search.find_far) == expected);
  }
  // By the name's bytes first, with the pair the bytes themselves choose.
  if (const auto pair =
          gffgene::rarest_name_pair(name, bytes, gffgene::select_pair_filtered_search().find)) {
    for (const gffgene::PairFilteredSearch& search :
         gffgene::pair_filtered_searches_this_cpu_runs()) {
      gffgene::NameFirstWork work;
      const gffgene::NameFirstResult result = gffgene::find_first_gene_line_name_first(
          bytes, patterns, pair->needle, search.find, SIZE_MAX, work);
      check(result.line == expected && result.stopped_at == nullptr);
    }
  }

  const std::string held(bytes);
  const gffgene::LineMatcher matcher =
      gffgene::first_line_matcher(patterns, gffgene::select_gene_field_search().find);
  // The first line the engine kept for the matcher: the answer.
  const auto first_kept = [](const gffgene::KeptLines& kept) {
    return kept.empty() ? std::nullopt : std::optional<std::string>(kept[0].bytes);
  };
  {
    gffgene::KeptLines kept;
    gffgene::LineEngine engine(matcher, kept);
    check(gffgene::scan_stream(gffgene::testing::read_in_pieces(held, block_size / 2 + 1),
                               engine.consumer(), block_size));
    const std::optional<std::string> streamed = first_kept(kept);
    check(streamed.has_value() == expected.has_value());
    check(!expected || streamed == std::string(*expected));
  }

  // The same bytes as a file, read and scanned in place at small blocks, so
  // that every line meets the block edges somewhere.
  const int fd = memfd_create("scan_fuzzer", MFD_CLOEXEC);
  check(fd >= 0 && write(fd, held.data(), held.size()) == static_cast<ssize_t>(held.size()));
  for (const bool in_place : {false, true}) {
    gffgene::FileScanSettings settings;
    settings.read_size = 4096;
    settings.in_place.block_size = 4096 * (1 + block_size % 3);
    settings.in_place.huge_only = false;
    settings.min_mapped_size = in_place ? 0 : SIZE_MAX;
    const gffgene::LineMatcher file_matcher =
        gffgene::first_line_matcher(patterns, gffgene::select_gene_field_search().find);
    gffgene::KeptLines kept;
    gffgene::LineEngine engine(file_matcher, kept);
    check(gffgene::scan_file(fd, engine.consumer(), settings));
    const std::optional<std::string> from_file = first_kept(kept);
    check(from_file.has_value() == expected.has_value());
    check(!expected || from_file == std::string(*expected));
  }
  close(fd);
  return 0;
}
