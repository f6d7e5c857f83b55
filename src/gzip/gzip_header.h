// SPDX-License-Identifier: MIT
// The header of one gzip member (RFC 1952), read as its bytes arrive: a
// state machine that takes them in pieces of any size, down to one byte, and
// keeps its place between pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace gffgene {

// The part of the header the next byte belongs to, in the order of the
// format; `complete` and `invalid` are where a parse ends.
enum class GzipHeaderPart : std::uint8_t {
  fixed,         // ID1 ID2 CM FLG MTIME XFL OS: 10 bytes
  extra_length,  // XLEN, when FEXTRA is set
  extra,         // XLEN bytes of subfields
  name,          // FNAME: up to and including a zero byte
  comment,       // FCOMMENT: likewise
  header_crc,    // FHCRC: the low 16 bits of the CRC32 of the header before it
  complete,
  invalid,
};

// Where the parse of one header stands; a default-made record starts one.
struct GzipHeaderParse {
  GzipHeaderPart part = GzipHeaderPart::fixed;
  std::uint8_t flags = 0;
  // The bytes of the fixed-size item being gathered: the fixed part, XLEN,
  // the header CRC, or a subfield's ID and length. [0, gathered) are held.
  unsigned char item[10] = {};
  std::uint8_t gathered = 0;
  // Inside the extra field: bytes of it not yet read, and of the current
  // subfield's data (0 while its ID and length are being gathered).
  std::uint32_t extra_left = 0;
  std::uint32_t subfield_left = 0;
  bool in_bc_subfield = false;  // the current subfield is BGZF's "BC"
  // The CRC32 of the header bytes read so far; kept only under FHCRC.
  std::uint32_t crc = 0;
  // Bytes of the header read so far: its whole size once complete.
  std::uint64_t size = 0;
  // From the first "BC" subfield of length 2: the member's size as BGZF
  // gives it (BSIZE + 1). 0 when the header holds no such subfield.
  std::uint32_t bgzf_member_size = 0;
};

// Reads header bytes from the front of `bytes` and gives how many it took:
// all of them while the header goes on; once it ends, those up to its end,
// and `parse.part` says whether it is complete or invalid. A header is
// invalid when its magic bytes are not 1f 8b, its method is not deflate, a
// reserved flag bit is set, or its header CRC does not match.
std::size_t parse_gzip_header(GzipHeaderParse& parse, std::string_view bytes);

}  // namespace gffgene
