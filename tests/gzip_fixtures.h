// Gzip and BGZF copies of test inputs, made in memory with libdeflate.
#pragma once

#include <libdeflate.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace gffgene::testing {

inline void put_little_endian(std::string& out, std::uint32_t value, int count) {
  for (int i = 0; i < count; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

inline std::string raw_deflate(std::string_view plain) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
  std::string out(libdeflate_deflate_compress_bound(compressor, plain.size()), '\0');
  out.resize(
      libdeflate_deflate_compress(compressor, plain.data(), plain.size(), out.data(), out.size()));
  libdeflate_free_compressor(compressor);
  return out;
}

// One plain gzip member, as gzip writes it (no extra field).
inline std::string gzip_member(std::string_view plain) {
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  out += raw_deflate(plain);
  put_little_endian(out, libdeflate_crc32(0, plain.data(), plain.size()), 4);
  put_little_endian(out, static_cast<std::uint32_t>(plain.size()), 4);
  return out;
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
