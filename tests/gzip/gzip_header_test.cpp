// SPDX-License-Identifier: MIT
#include "gzip_header.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gzip_fixtures.h"

namespace gffgene {
namespace {

using testing::extra_subfield;
using testing::gzip_header;
using testing::GzipHeaderFields;
using testing::little_endian_16;

// What a parse ends with: its record and the bytes it took in all.
struct Parsed {
  GzipHeaderParse parse;
  // Summed here from the return values, to be held against the size the parse keeps itself.
  std::size_t taken = 0;
};

// Hands `bytes` to one parse cut at each of `cuts` (ascending offsets), as
// reads of those sizes would; stops handing over once the header has ended.
Parsed parse_cut_at(std::string_view bytes, const std::vector<std::size_t>& cuts) {
  Parsed result;
  std::size_t from = 0;
  // The end of the input closes the last piece, so an empty `cuts` means one piece with everything
  // in it.
  std::vector<std::size_t> ends = cuts;
  ends.push_back(bytes.size());
  for (const std::size_t to : ends) {
    if (result.parse.part == GzipHeaderPart::complete ||
        result.parse.part == GzipHeaderPart::invalid) {
      break;
    }
    // Ascending cuts keep to - from from wrapping; two equal cuts hand over an empty piece, which
    // the parse must bear.
    const std::size_t taken = parse_gzip_header(result.parse, bytes.substr(from, to - from));
    result.taken += taken;
    // Within one piece, a parse stops short only where the header ends.
    if (from + taken < to) {
      EXPECT_TRUE(result.parse.part == GzipHeaderPart::complete ||
                  result.parse.part == GzipHeaderPart::invalid);
    }
    // Moving on to `to` loses nothing: if the parse took less than the piece, the header has ended
    // and the next round breaks off.
    from = to;
  }
  return result;
}

// Piece 4 and size 10 give 4 and 8, and parse_cut_at adds the 10. `piece` must not be 0, or the
// loop would never end.
std::vector<std::size_t> cuts_every(std::size_t piece, std::size_t size) {
  std::vector<std::size_t> cuts;
  for (std::size_t at = piece; at < size; at += piece) cuts.push_back(at);
  return cuts;
}

// Replaces the whole flag byte, so the caller must repeat the bits of fields the header does have:
// 0x88 is the file name's 0x08 with reserved bit 7.
std::string with_flags(std::string header, int flags) {
  header[3] = static_cast<char>(flags);
  return header;
}

struct HeaderCase {
  const char* why;
  std::string header;
  bool valid;
  // 0 stands for a header without a usable BGZF subfield.
  std::uint32_t bgzf_member_size = 0;
};

std::vector<HeaderCase> header_cases() {
  // BGZF stores the member's size less one, so 0x1234 is expected back as 0x1235.
  const std::string bc = extra_subfield('B', 'C', little_endian_16(0x1234));
  GzipHeaderFields every_field;
  every_field.text = true;
  every_field.extra = extra_subfield('A', 'P', "apple") + bc;
  every_field.name = "annotation.gff3";
  // The gzip magic bytes inside a comment must not be taken for a new member.
  every_field.comment = "written \x1f\x8b by hand \xff";
  every_field.header_crc = true;
  GzipHeaderFields bad_low_crc = every_field;
  bad_low_crc.header_crc_error = 0x0001;
  GzipHeaderFields bad_high_crc = every_field;
  bad_high_crc.header_crc_error = 0x8000;
  // A malformed extra field leaves the header valid and only yields no BGZF size: bc.substr(0, 5)
  // has one of its two payload bytes, and "XY" claims 255 bytes where 3 follow. Literals with a
  // zero byte need their length given, and "abc" stands apart because \x00abc would read as one
  // hex escape.
  return {
      {"the fixed part alone", gzip_header({}), true},
      {"FTEXT changes nothing", gzip_header({.text = true}), true},
      {"a file name", gzip_header({.name = "annotation.gff3"}), true},
      {"a comment", gzip_header({.comment = "made by hand"}), true},
      {"an empty name and comment", gzip_header({.name = "", .comment = ""}), true},
      {"an empty extra field", gzip_header({.extra = ""}), true},
      {"BGZF's subfield", gzip_header({.extra = bc}), true, 0x1235},
      {"BGZF's subfield after another",
       gzip_header({.extra = extra_subfield('X', 'Y', "1234567") + bc}), true, 0x1235},
      {"the first of two BGZF subfields",
       gzip_header({.extra = bc + extra_subfield('B', 'C', little_endian_16(7))}), true, 0x1235},
      {"a BC subfield of another length is not BGZF's",
       gzip_header({.extra = extra_subfield('B', 'C', std::string_view("\x34\x12\x00", 3))}), true},
      {"a BC subfield cut short by the field's end", gzip_header({.extra = bc.substr(0, 5)}), true},
      {"a subfield longer than the field",
       gzip_header({.extra = std::string("XY\xff\x00"
                                         "abc",
                                         7)}),
       true},
      {"every field and a header CRC", gzip_header(every_field), true, 0x1235},
      {"a header CRC wrong in its low byte", gzip_header(bad_low_crc), false},
      {"a header CRC wrong in its high byte", gzip_header(bad_high_crc), false},
      {"a name of 1 MiB", gzip_header({.name = std::string(1 << 20, 'n')}), true},
      {"reserved flag bit 5", with_flags(gzip_header({}), 0x20), false},
      {"reserved flag bit 6", with_flags(gzip_header({}), 0x40), false},
      {"reserved flag bit 7", with_flags(gzip_header({.name = "n"}), 0x88), false},
      {"another method", "\x1f\x8b\x07" + gzip_header({}).substr(3), false},
      {"other magic bytes", "\x1f\x8c" + gzip_header({}).substr(2), false},
  };
}

// A valid header must be taken to its last byte and no further, though more input follows. For an
// invalid one the bytes taken are left open.
void expect_parsed(const HeaderCase& c, const Parsed& parsed, const std::string& how) {
  if (c.valid) {
    EXPECT_EQ(parsed.parse.part, GzipHeaderPart::complete) << c.why << how;
    EXPECT_EQ(parsed.taken, c.header.size()) << c.why << how;
    EXPECT_EQ(parsed.parse.size, c.header.size()) << c.why << how;
    EXPECT_EQ(parsed.parse.bgzf_member_size, c.bgzf_member_size) << c.why << how;
  } else {
    EXPECT_EQ(parsed.parse.part, GzipHeaderPart::invalid) << c.why << how;
  }
}

TEST(GzipHeader, ReadsEveryFieldInPiecesOfAnySize) {
  const std::string body = "\x03\x00 and the rest of the member";
  for (const HeaderCase& c : header_cases()) {
    const std::string bytes = c.header + body;
    // The cap keeps the header with the 1 MiB name from being parsed once for each of its million
    // possible piece sizes.
    const std::size_t largest_piece = std::min<std::size_t>(bytes.size(), 64);
    for (std::size_t piece = 1; piece <= largest_piece; ++piece) {
      expect_parsed(c, parse_cut_at(bytes, cuts_every(piece, bytes.size())),
                    " in pieces of " + std::to_string(piece));
    }
    // Pairs of cuts grow with the square of the length: 200 bytes already mean 20301 parses.
    if (bytes.size() > 200) continue;
    for (std::size_t first = 0; first <= bytes.size(); ++first) {
      // Starting at `first` and going up to the size brings in empty pieces at the front, in the
      // middle and at the end.
      for (std::size_t second = first; second <= bytes.size(); ++second) {
        expect_parsed(c, parse_cut_at(bytes, {first, second}),
                      " cut at " + std::to_string(first) + " and " + std::to_string(second));
      }
    }
  }
}

TEST(GzipHeader, WaitsForMoreWhileTheHeaderGoesOn) {
  for (const HeaderCase& c : header_cases()) {
    if (!c.valid) continue;
    // Nothing at all, less than the magic bytes, and one byte short of the end.
    for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, c.header.size() - 1}) {
      const Parsed parsed = parse_cut_at(c.header.substr(0, cut), {});
      EXPECT_NE(parsed.parse.part, GzipHeaderPart::complete) << c.why << " cut at " << cut;
      EXPECT_NE(parsed.parse.part, GzipHeaderPart::invalid) << c.why << " cut at " << cut;
      // A parse takes in all it is given while it waits, so a caller need not hand over any byte
      // twice.
      EXPECT_EQ(parsed.taken, cut) << c.why;
    }
  }
}

TEST(GzipHeader, ItsCrcCoversEveryByteBeforeIt) {
  GzipHeaderFields fields;
  fields.extra = extra_subfield('B', 'C', little_endian_16(99));
  fields.name = "name";
  fields.comment = "comment";
  fields.header_crc = true;
  const std::string header = gzip_header(fields);
  // The unchanged header must pass first, or the failures below would prove nothing about the
  // checksum.
  ASSERT_EQ(parse_cut_at(header, {}).parse.part, GzipHeaderPart::complete);
  // Every byte but the flags and XLEN, which change the layout, and the
  // zero bytes that end the name and the comment.
  for (std::size_t at = 4; at < header.size() - 2; ++at) {
    // Bytes 10 and 11 are XLEN. The zero test also skips zero bytes elsewhere, such as the high
    // byte of 99.
    if (at == 10 || at == 11 || header[at] == '\0') continue;
    std::string changed = header;
    // Flipping the lowest bit turns no letter of the name or comment into a zero byte, so the
    // fields keep their lengths and the checksum is what fails.
    changed[at] = static_cast<char>(changed[at] ^ 0x01);
    EXPECT_EQ(parse_cut_at(changed, {}).parse.part, GzipHeaderPart::invalid) << "byte " << at;
  }
}

}  // namespace
}  // namespace gffgene
