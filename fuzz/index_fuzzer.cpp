// SPDX-License-Identifier: MIT
// Arbitrary index bytes read beside a fixed annotation file: whatever they
// hold, a lookup ends served or declined, never crashes, never reads past
// the mapping, and every line it hands out is one the scan hands out, at
// the same offset, with the same bytes. The first byte of an input picks
// the way:
//  - even: the rest is a list of edits (two bytes of position, one of
//    value) to the file's valid index, after which every check value is
//    made right again, so that the edits reach the sections' parsing;
//  - odd: the rest is the index itself.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "build_index.h"
#include "extract.h"
#include "index_format.h"
#include "indexed_extract.h"
#include "test_io.h"

namespace {

using gffgene::extract::ExtractOptions;

std::string annotation_text() {
  std::string text = "##gff-version 3\n";
  for (int gene = 1; gene <= 30; ++gene) {
    const std::string name = "GN" + std::to_string(gene);
    text += "c1\ts\tgene\t1\t9\t.\t+\t.\tID=gene-" + name + ";Name=" + name + ";Alias=A%2C" +
            std::to_string(gene % 4) + "\n";
    text += "c1\ts\tmRNA\t1\t9\t.\t+\t.\tID=rna-" + name + ";Parent=gene-" + name + "\n";
    text += "c1\ts\texon\t1\t9\t.\t+\t.\tgene_id \"" + name + "\"; transcript_id \"t\";\n";
  }
  return text;
}

struct Fixture {
  std::string text = annotation_text();
  std::string path = gffgene::testing::unique_temp_path("index-fuzz.gff3");
  std::string index_path = gffgene::index::index_path_for(path);
  std::string valid;
  std::vector<ExtractOptions> asks;
  std::vector<std::map<std::uint64_t, std::string>> scanned;  // offset -> line, per ask

  Fixture() {
    std::ofstream(path, std::ios::binary) << text;
    if (!gffgene::index::build_index(path).written) std::abort();
    valid.resize(static_cast<std::size_t>(std::ifstream(index_path, std::ios::ate).tellg()));
    std::ifstream(index_path, std::ios::binary)
        .read(valid.data(), static_cast<std::streamsize>(valid.size()));
    ExtractOptions one;
    one.names = {"GN7", "gn12", "A,1"};
    one.synonyms = true;
    one.ignore_case = true;
    one.types = {"any"};
    ExtractOptions records;
    records.names = {"GN3", "GN21"};
    records.children = true;
    asks = {one, records};
    for (const ExtractOptions& options : asks) {
      auto& lines = scanned.emplace_back();
      gffgene::extract::extract_path(path, options, [&](const gffgene::extract::ExtractedLine& l) {
        lines.emplace(l.offset, std::string(l.line));
        return gffgene::extract::LineAction::go_on;
      });
    }
  }
};

// Every block's CRC, the table's and the header's, as the builder writes them.
void make_checks_right(std::string& bytes) {
  using namespace gffgene::index;
  if (bytes.size() < HEADER_SIZE) return;
  auto* data = reinterpret_cast<unsigned char*>(bytes.data());
  const std::uint64_t table = get_u64(data + HeaderField::crc_table_offset);
  if (table < HEADER_SIZE || table > bytes.size()) return;
  const std::uint64_t blocks = (table - HEADER_SIZE + BLOCK_SIZE - 1) / BLOCK_SIZE;
  if (table + blocks * 4 > bytes.size()) return;
  for (std::uint64_t block = 0; block < blocks; ++block) {
    const std::uint64_t start = HEADER_SIZE + block * BLOCK_SIZE;
    const std::uint64_t stop = std::min(start + BLOCK_SIZE, table);
    put_u32(data + table + 4 * block, crc32_of(data + start, stop - start));
  }
  put_u32(data + HeaderField::crc_table_crc,
          crc32_of(data + table, static_cast<std::size_t>(blocks * 4)));
  put_u32(data + HeaderField::header_crc, crc32_of(data, HeaderField::header_crc));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture fixture;
  if (size == 0) return 0;
  std::string bytes;
  if (data[0] % 2 == 0) {
    bytes = fixture.valid;
    for (std::size_t at = 1; at + 3 <= size; at += 3) {
      const std::size_t position =
          (static_cast<std::size_t>(data[at]) << 8 | data[at + 1]) % bytes.size();
      bytes[position] = static_cast<char>(data[at + 2]);
    }
    make_checks_right(bytes);
  } else {
    bytes.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  }
  {
    std::ofstream out(fixture.index_path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  for (std::size_t ask = 0; ask < fixture.asks.size(); ++ask) {
    const auto& want = fixture.scanned[ask];
    gffgene::index::extract_with_index(fixture.path, fixture.asks[ask],
                                       [&](const gffgene::extract::ExtractedLine& line) {
                                         const auto held = want.find(line.offset);
                                         if (held == want.end() || held->second != line.line)
                                           std::abort();
                                         return gffgene::extract::LineAction::go_on;
                                       },
                                       {.check_source = false});
  }
  return 0;
}
