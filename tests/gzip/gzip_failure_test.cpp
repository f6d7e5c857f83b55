// SPDX-License-Identifier: MIT
// What the gzip reader notes when it fails: damaged input at the offset of
// the member (or trailing bytes) at fault, or the source's own failure,
// whatever the size of the reads that fed it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gzip_fixtures.h"
#include "gzip_reader.h"
#include "test_io.h"

namespace gffgene {
namespace {

using testing::bgzf_member;
using testing::gzip_member;
using testing::read_in_pieces;
using Kind = ReadFailure::Kind;

// The running number makes each line differ. 100 lines come to 6290 bytes: 61 for each line's
// letters and newline, and 190 digits.
std::string lines(char letter, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += std::string(60, letter) + std::to_string(i) + "\n";
  return text;
}

// Drops the data and keeps the failure alone. The reader writes to `failure` through the pointer
// during the loop, so it is returned only once a read gives 0 or less.
ReadFailure read_all(const std::string& bytes, std::size_t piece, bool fail_at_end) {
  ReadFailure failure;
  const ReadFn read = read_gzip(read_in_pieces(bytes, piece, fail_at_end), &failure);
  std::vector<char> buffer(4096);
  while (read(buffer.data(), buffer.size()) > 0) {
  }
  return failure;
}

TEST(GzipFailure, SaysWhatFailedAndWhere) {
  const std::string first = gzip_member(lines('a', 2000));
  const std::string second = gzip_member(lines('b', 3000));
  std::string crc_broken = second;
  // A gzip member ends in a CRC-32 and a size of 4 bytes each, so this is the checksum's first
  // byte. XOR with a nonzero value is sure to change it.
  crc_broken[crc_broken.size() - 8] ^= 0x55;
  std::string reserved_flag = second;
  // Byte 3 holds the flags, and 0x20 is one of the three bits the format reserves.
  reserved_flag[3] = 0x20;
  const std::string bgzf_one = bgzf_member(lines('c', 100));
  std::string bgzf_broken = bgzf_member(lines('d', 100));
  bgzf_broken[bgzf_broken.size() - 8] ^= 0x55;
  std::string bgzf_size_lie = bgzf_member(lines('d', 100));
  // Only the lowest byte of the little-endian size changes: 6290 is 0x1892 and becomes 0x1803. The
  // checksum still fits the text, so the size alone must give the member away.
  bgzf_size_lie[bgzf_size_lie.size() - 4] = 3;  // ISIZE 3: what its text is not
  const std::string bgzf_whole = bgzf_member(lines('d', 100));
  const std::string bgzf_cut = bgzf_whole.substr(0, bgzf_whole.size() / 2);
  // The length of what comes before is the offset at which the next member starts.
  const auto at = [](const std::string& bytes) { return static_cast<std::int64_t>(bytes.size()); };
  struct Case {
    const char* why;
    std::string bytes;
    bool source_fails;
    Kind kind;
    std::int64_t offset;
  };
  // Damage is placed at the start of the member at fault, not at the bad byte. Zero padding is
  // passed over, so "junk" is reported 5 bytes after the member. A failing source is placed where
  // its bytes ran out, even inside a member.
  const Case cases[] = {
      {"whole", first + second, false, Kind::none, -1},
      {"a checksum that does not match", first + crc_broken, false, Kind::damaged_input, at(first)},
      {"cut inside a member", first + second.substr(0, second.size() - 3), false,
       Kind::damaged_input, at(first)},
      {"a reserved flag", first + reserved_flag, false, Kind::damaged_input, at(first)},
      {"a bad first header", reserved_flag, false, Kind::damaged_input, 0},
      {"bytes after the padding", first + std::string(5, '\0') + "junk", false, Kind::damaged_input,
       at(first) + 5},
      {"a BGZF member that does not verify", bgzf_one + bgzf_broken, false, Kind::damaged_input,
       at(bgzf_one)},
      {"a BGZF member whose size field lies", bgzf_one + bgzf_size_lie, false, Kind::damaged_input,
       at(bgzf_one)},
      {"a BGZF member cut short", bgzf_one + bgzf_cut, false, Kind::damaged_input, at(bgzf_one)},
      {"the source fails inside a BGZF member", bgzf_one + bgzf_cut, true, Kind::read_error,
       at(bgzf_one) + at(bgzf_cut)},
      {"the source fails after a member", first, true, Kind::read_error, at(first)},
  };
  for (const Case& c : cases) {
    // Reads of 1 and 7 bytes split headers and trailers across calls; the last size hands over the
    // whole input at once.
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{7}, std::size_t{4096}, c.bytes.size()}) {
      const ReadFailure failure = read_all(c.bytes, piece, c.source_fails);
      EXPECT_EQ(failure.kind, c.kind) << c.why << ", reads of " << piece;
      EXPECT_EQ(failure.offset, c.offset) << c.why << ", reads of " << piece;
    }
  }
}

}  // namespace
}  // namespace gffgene
