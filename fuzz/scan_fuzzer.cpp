// Arbitrary bytes and an arbitrary name through the whole scan, at several
// block sizes and with every search path, against the obvious line-by-line
// evaluation of the rules. Input: one byte of name length, the name, a byte
// choosing the block size, then the file's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "gene_field_search.h"
#include "gene_line_search.h"
#include "name_match.h"
#include "single_name_matcher.h"
#include "stream_scan.h"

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

  for (const gffgene::GeneFieldSearchFn find :
       {gffgene::find_gene_field_memmem, gffgene::find_gene_field_sse2,
        gffgene::find_gene_field_avx2}) {
    if (find == gffgene::find_gene_field_avx2 && !__builtin_cpu_supports("avx2")) continue;
    check(gffgene::find_first_gene_line(bytes, patterns, find) == expected);
  }

  std::size_t offset = 0;
  const gffgene::ReadFn read_some = [&](char* out, std::size_t capacity) -> std::ptrdiff_t {
    const std::size_t count = std::min({capacity, bytes.size() - offset, block_size / 2 + 1});
    std::copy_n(bytes.data() + offset, count, out);
    offset += count;
    return static_cast<std::ptrdiff_t>(count);
  };
  std::optional<std::string> streamed;
  const bool read_to_end = gffgene::scan_stream(
      read_some,
      gffgene::first_line_matcher(patterns, gffgene::select_gene_field_search().find, streamed),
      block_size);
  check(read_to_end);
  check(streamed.has_value() == expected.has_value());
  check(!expected || streamed == std::string(*expected));
  return 0;
}
