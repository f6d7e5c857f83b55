// SPDX-License-Identifier: MIT
// Gzip and BGZF copies of test inputs, made in memory with libdeflate, with
// any of the header's optional fields.
#pragma once

#include <libdeflate.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gffgene::testing {

inline void put_little_endian(std::string& out, std::uint32_t value, int count) {
  for (int i = 0; i < count; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

inline std::string little_endian_16(std::uint32_t value) {
  std::string out;
  put_little_endian(out, value, 2);
  return out;
}

inline std::string raw_deflate(std::string_view plain, int level = 6) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
  std::string out(libdeflate_deflate_compress_bound(compressor, plain.size()), '\0');
  out.resize(
      libdeflate_deflate_compress(compressor, plain.data(), plain.size(), out.data(), out.size()));
  libdeflate_free_compressor(compressor);
  return out;
}

inline std::string gzip_trailer(std::string_view plain) {
  std::string out;
  put_little_endian(out, libdeflate_crc32(0, plain.data(), plain.size()), 4);
  put_little_endian(out, static_cast<std::uint32_t>(plain.size()), 4);
  return out;
}

// One subfield of the extra field: its two ID bytes, length and data.
inline std::string extra_subfield(char id1, char id2, std::string_view data) {
  return std::string{id1, id2} + little_endian_16(static_cast<std::uint32_t>(data.size())) +
         std::string(data);
}

// The optional parts of a member's header; each present one sets its flag.
struct GzipHeaderFields {
  bool text = false;                                  // FTEXT
  std::optional<std::string> extra = std::nullopt;    // FEXTRA: the field's bytes, after XLEN
  std::optional<std::string> name = std::nullopt;     // FNAME, without its zero byte
  std::optional<std::string> comment = std::nullopt;  // FCOMMENT, likewise
  bool header_crc = false;                            // FHCRC
  std::uint16_t header_crc_error = 0;                 // XORed into the CRC16 written
};

inline std::string gzip_header(const GzipHeaderFields& fields) {
  const int flags = (fields.text ? 1 : 0) | (fields.header_crc ? 2 : 0) | (fields.extra ? 4 : 0) |
                    (fields.name ? 8 : 0) | (fields.comment ? 16 : 0);
  std::string out("\x1f\x8b\x08", 3);
  out += static_cast<char>(flags);
  out += std::string("\x12\x34\x56\x78\x00\x03", 6);  // MTIME, XFL, OS
  if (fields.extra) {
    out += little_endian_16(static_cast<std::uint32_t>(fields.extra->size())) + *fields.extra;
  }
  if (fields.name) out += *fields.name + '\0';
  if (fields.comment) out += *fields.comment + '\0';
  if (fields.header_crc) {
    const std::uint32_t crc = libdeflate_crc32(0, out.data(), out.size());
    out += little_endian_16((crc & 0xffff) ^ fields.header_crc_error);
  }
  return out;
}

// One plain gzip member, as gzip writes it (no extra field).
inline std::string gzip_member(std::string_view plain) {
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  return out + raw_deflate(plain) + gzip_trailer(plain);
}

inline std::string gzip_member(std::string_view plain, const GzipHeaderFields& fields,
                               int level = 6) {
  return gzip_header(fields) + raw_deflate(plain, level) + gzip_trailer(plain);
}

// One BGZF member: a gzip member whose extra field gives its size.
inline std::string bgzf_member(std::string_view plain) {
  const std::string deflated = raw_deflate(plain);
  std::string out("\x1f\x8b\x08\x04\x00\x00\x00\x00\x00\xff\x06\x00\x42\x43\x02\x00", 16);
  put_little_endian(out, static_cast<std::uint32_t>(18 + deflated.size() + 8 - 1), 2);
  out += deflated;
  put_little_endian(out, libdeflate_crc32(0, plain.data(), plain.size()), 4);
  put_little_endian(out, static_cast<std::uint32_t>(plain.size()), 4);
  return out;
}

// A member shaped like BGZF: `fields` plus a "BC" subfield (after `fields`'
// own extra bytes) that gives the member's size less one, plus `size_error`.
inline std::string bgzf_shaped_member(std::string_view plain, GzipHeaderFields fields,
                                      int size_error = 0) {
  const std::string deflated = raw_deflate(plain);
  const std::string before = fields.extra.value_or("");
  fields.extra = before + extra_subfield('B', 'C', little_endian_16(0));
  const std::size_t size = gzip_header(fields).size() + deflated.size() + 8;
  fields.extra = before + extra_subfield('B', 'C',
                                         little_endian_16(static_cast<std::uint32_t>(
                                             static_cast<int>(size) - 1 + size_error)));
  return gzip_header(fields) + deflated + gzip_trailer(plain);
}

// BGZF as bgzip writes it: members of `member_size` plain bytes (cutting
// lines anywhere), then the empty member that marks the end.
inline std::string bgzf_file(std::string_view plain, std::size_t member_size = 65280) {
  std::string out;
  for (std::size_t at = 0; at < plain.size(); at += member_size) {
    out += bgzf_member(plain.substr(at, member_size));
  }
  return out + bgzf_member("");
}

}  // namespace gffgene::testing
