// SPDX-License-Identifier: MIT
#include "gzip_header.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>

namespace gffgene {

namespace {

// Parses a gzip member's header piece by piece. parse_gzip_header loops over read_part, which
// passes the remaining bytes to the reader for parse.part; that reader reports how many bytes it
// took and moves parse.part on when its part ends. All progress lives in the GzipHeaderParse
// record, so input may stop at any byte and the next call resumes there. Fixed-size items collect
// in parse.item through gather and item_complete, while names, comments and other subfield data
// are passed over unstored.
constexpr std::uint8_t FLAG_HEADER_CRC = 0x02;
constexpr std::uint8_t FLAG_EXTRA = 0x04;
constexpr std::uint8_t FLAG_NAME = 0x08;
constexpr std::uint8_t FLAG_COMMENT = 0x10;
// RFC 1952: a reader must give an error when a reserved bit is set.
constexpr std::uint8_t FLAGS_RESERVED = 0xe0;
constexpr std::uint8_t METHOD_DEFLATE = 8;

constexpr std::size_t FIXED_SIZE = 10;
constexpr std::size_t LENGTH_SIZE = 2;
constexpr std::size_t SUBFIELD_HEADER_SIZE = 4;  // SI1 SI2 LEN

std::uint32_t little_endian_16(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8;
}

// Adds bytes from the front of `bytes` to the item being gathered until it
// holds `wanted` bytes; gives how many it took.
std::size_t gather(GzipHeaderParse& parse, std::string_view bytes, std::size_t wanted) {
  // `wanted` must stay the same until the item is complete and fit the 10 bytes of `item`; were it
  // below `gathered`, the subtraction would wrap.
  const std::size_t count = std::min(wanted - parse.gathered, bytes.size());
  std::memcpy(parse.item + parse.gathered, bytes.data(), count);
  parse.gathered = static_cast<std::uint8_t>(parse.gathered + count);
  return count;
}

// Completion resets only the count, so the caller can still read the item's bytes until the next
// gather overwrites them.
bool item_complete(GzipHeaderParse& parse, std::size_t wanted) {
  if (parse.gathered < wanted) return false;
  parse.gathered = 0;
  return true;
}

// The part that follows `done`, skipping those the flags leave out.
GzipHeaderPart part_after(GzipHeaderPart done, std::uint8_t flags) {
  // The cases fall through in format order: with flags 0x12, `fixed` leads to `comment`, then
  // `header_crc`, then `complete`.
  switch (done) {
    case GzipHeaderPart::fixed:
      if ((flags & FLAG_EXTRA) != 0) return GzipHeaderPart::extra_length;
      [[fallthrough]];
    case GzipHeaderPart::extra_length:
    case GzipHeaderPart::extra:
      if ((flags & FLAG_NAME) != 0) return GzipHeaderPart::name;
      [[fallthrough]];
    case GzipHeaderPart::name:
      if ((flags & FLAG_COMMENT) != 0) return GzipHeaderPart::comment;
      [[fallthrough]];
    case GzipHeaderPart::comment:
      if ((flags & FLAG_HEADER_CRC) != 0) return GzipHeaderPart::header_crc;
      [[fallthrough]];
    default:
      return GzipHeaderPart::complete;
  }
}

std::size_t read_fixed_part(GzipHeaderParse& parse, std::string_view bytes) {
  const std::size_t taken = gather(parse, bytes, FIXED_SIZE);
  if (!item_complete(parse, FIXED_SIZE)) return taken;
  const unsigned char* fixed = parse.item;
  // Checked only once all ten bytes are held, so a wrong first byte is not reported before then.
  if (fixed[0] != 0x1f || fixed[1] != 0x8b || fixed[2] != METHOD_DEFLATE ||
      (fixed[3] & FLAGS_RESERVED) != 0) {
    parse.part = GzipHeaderPart::invalid;
    return taken;
  }
  parse.flags = fixed[3];
  // The flag that asks for a CRC is itself the fourth byte, so the sum starts here over all ten
  // bytes at once.
  if ((parse.flags & FLAG_HEADER_CRC) != 0) parse.crc = libdeflate_crc32(0, fixed, FIXED_SIZE);
  parse.part = part_after(GzipHeaderPart::fixed, parse.flags);
  return taken;
}

// Subfields are looked into only for BGZF's "BC"; like gzip, the parse does
// not require them to fill the field exactly.
std::size_t read_extra(GzipHeaderParse& parse, std::string_view bytes) {
  // Clipping to the extra field keeps a subfield whose length overstates it from eating into the
  // name that follows.
  bytes = bytes.substr(0, parse.extra_left);
  std::size_t taken;
  if (parse.subfield_left == 0) {
    taken = gather(parse, bytes, SUBFIELD_HEADER_SIZE);
    if (item_complete(parse, SUBFIELD_HEADER_SIZE)) {
      parse.subfield_left = little_endian_16(parse.item + 2);
      // A size already found is at least 1, so a later "BC" subfield is skipped as plain data.
      parse.in_bc_subfield = parse.item[0] == 'B' && parse.item[1] == 'C' &&
                             parse.subfield_left == LENGTH_SIZE && parse.bgzf_member_size == 0;
    }
  } else if (parse.in_bc_subfield) {
    taken = gather(parse, bytes, LENGTH_SIZE);
    parse.subfield_left -= static_cast<std::uint32_t>(taken);
    if (item_complete(parse, LENGTH_SIZE)) {
      // The field stores the size less one: bytes 1b 00 give 27 + 1 = 28, and ff ff gives 65536.
      parse.bgzf_member_size = little_endian_16(parse.item) + 1;
      parse.in_bc_subfield = false;
    }
  } else {
    taken = std::min<std::size_t>(parse.subfield_left, bytes.size());
    parse.subfield_left -= static_cast<std::uint32_t>(taken);
  }
  parse.extra_left -= static_cast<std::uint32_t>(taken);
  if (parse.extra_left == 0) {
    // A subfield cut short by the field's end is no subfield.
    parse.gathered = 0;
    parse.subfield_left = 0;
    parse.in_bc_subfield = false;
    parse.part = part_after(GzipHeaderPart::extra, parse.flags);
  }
  return taken;
}

std::size_t read_zero_terminated(GzipHeaderParse& parse, std::string_view bytes) {
  const void* zero = std::memchr(bytes.data(), 0, bytes.size());
  // Without a zero byte the part stays as it is, and the search goes on in the next piece.
  if (zero == nullptr) return bytes.size();
  parse.part = part_after(parse.part, parse.flags);
  return static_cast<std::size_t>(static_cast<const char*>(zero) - bytes.data()) + 1;
}

std::size_t read_part(GzipHeaderParse& parse, std::string_view bytes) {
  switch (parse.part) {
    case GzipHeaderPart::fixed:
      return read_fixed_part(parse, bytes);
    case GzipHeaderPart::extra_length: {
      const std::size_t taken = gather(parse, bytes, LENGTH_SIZE);
      if (item_complete(parse, LENGTH_SIZE)) {
        parse.extra_left = little_endian_16(parse.item);
        // An empty extra field is passed over at once; otherwise a header ending here would need
        // one more byte to become complete.
        parse.part = parse.extra_left > 0 ? GzipHeaderPart::extra
                                          : part_after(GzipHeaderPart::extra, parse.flags);
      }
      return taken;
    }
    case GzipHeaderPart::extra:
      return read_extra(parse, bytes);
    case GzipHeaderPart::name:
    case GzipHeaderPart::comment:
      return read_zero_terminated(parse, bytes);
    case GzipHeaderPart::header_crc: {
      const std::size_t taken = gather(parse, bytes, LENGTH_SIZE);
      if (item_complete(parse, LENGTH_SIZE)) {
        parse.part = little_endian_16(parse.item) == (parse.crc & 0xffff) ? GzipHeaderPart::complete
                                                                          : GzipHeaderPart::invalid;
      }
      return taken;
    }
    default:
      return 0;
  }
}

}  // namespace

std::size_t parse_gzip_header(GzipHeaderParse& parse, std::string_view bytes) {
  std::size_t at = 0;
  // Each pass takes at least one byte, so the loop ends.
  while (at < bytes.size() && parse.part != GzipHeaderPart::complete &&
         parse.part != GzipHeaderPart::invalid) {
    // Saved first because read_part may move parse.part on, while the bytes taken belong to the
    // part before.
    const GzipHeaderPart part = parse.part;
    const std::size_t taken = read_part(parse, bytes.substr(at));
    // The fixed part enters the CRC whole once the flags are known, and the
    // CRC field does not cover itself.
    if ((parse.flags & FLAG_HEADER_CRC) != 0 && part != GzipHeaderPart::fixed &&
        part != GzipHeaderPart::header_crc) {
      parse.crc = libdeflate_crc32(parse.crc, bytes.data() + at, taken);
    }
    at += taken;
  }
  // Adds up across calls, whereas the return value counts this piece alone.
  parse.size += at;
  return at;
}

}  // namespace gffgene
