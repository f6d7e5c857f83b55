// SPDX-License-Identifier: MIT
// The name index's file layout (docs/index-format.md): a fixed header, then
// a body of sections checked in 4 KiB blocks. Every integer little-endian,
// whatever the machine. Also the key hash, which is part of the format.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "word_loads.h"

namespace gffgene::index {

// Beside FILE, as FILE.ggi.
inline constexpr std::string_view INDEX_SUFFIX = ".ggi";
inline constexpr char MAGIC[8] = {'G', 'F', 'F', 'G', 'I', 'D', 'X', '\n'};
inline constexpr std::uint32_t FORMAT_VERSION = 1;
// The body starts at the first page after the header, so that its blocks
// are the mapping's pages.
inline constexpr std::uint64_t HEADER_SIZE = 4096;
inline constexpr std::uint64_t BLOCK_SIZE = 4096;
inline constexpr std::uint64_t KEY_ENTRY_SIZE = 16;  // hash, postings offset
inline constexpr std::uint64_t KEYS_PER_BLOCK = BLOCK_SIZE / KEY_ENTRY_SIZE;
inline constexpr std::uint64_t MEMBER_ENTRY_SIZE = 16;  // file offset, text offset
// The first and last bytes of the source checked at every use.
inline constexpr std::uint64_t CHECKED_EDGE = 64 * 1024;

enum class SourceForm : std::uint32_t { plain = 0, bgzf = 1 };

// What a key's hash is over: one byte of domain, then the value.
enum class KeyDomain : std::uint8_t {
  name = 1,               // an ID, Name, gene, ... value, ASCII-folded
  gff3_parent = 2,        // a GFF3 Parent value, exactly
  gtf_gene_id = 3,        // a GTF gene_id value, exactly
  gtf_transcript_id = 4,  // a GTF transcript_id value, exactly
};

// The header's fields, at these byte offsets.
struct HeaderField {
  static constexpr std::size_t magic = 0, version = 8, header_size = 12, source_size = 16,
                               source_mtime_ns = 24, source_ctime_ns = 32, source_dev = 40,
                               source_inode = 48, first_crc = 56, last_crc = 60, form = 64,
                               block_size = 68, text_size = 72, line_count = 80, key_count = 88,
                               member_count = 96, postings_offset = 104, postings_size = 112,
                               keys_offset = 120, directory_offset = 128, directory_count = 136,
                               members_offset = 144, crc_table_offset = 152, file_size = 160,
                               crc_table_crc = 168, header_crc = 172, end = 176;
};

// What the index was built from; compared whole at every use.
struct SourceIdentity {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  std::uint64_t dev = 0;
  std::uint64_t inode = 0;
  std::uint32_t first_crc = 0;  // CRC-32 of the first CHECKED_EDGE bytes (all, when fewer)
  std::uint32_t last_crc = 0;   // and of the last
  bool operator==(const SourceIdentity&) const = default;
};

inline void put_u32(unsigned char* at, std::uint32_t value) {
  for (int byte = 0; byte < 4; ++byte) at[byte] = static_cast<unsigned char>(value >> (8 * byte));
}
inline void put_u64(unsigned char* at, std::uint64_t value) {
  for (int byte = 0; byte < 8; ++byte) at[byte] = static_cast<unsigned char>(value >> (8 * byte));
}
inline std::uint32_t get_u32(const unsigned char* at) {
  std::uint32_t value = 0;
  for (int byte = 3; byte >= 0; --byte) value = (value << 8) | at[byte];
  return value;
}
inline std::uint64_t get_u64(const unsigned char* at) {
  std::uint64_t value = 0;
  for (int byte = 7; byte >= 0; --byte) value = (value << 8) | at[byte];
  return value;
}

// The key hash: 64 bits over the domain, then the value 8 bytes at a
// time (the last word zero-padded), then the value's length, each a step, with
// splitmix64's finaliser (docs/index-format.md spells it out).
inline std::uint64_t key_hash(KeyDomain domain, std::string_view value);

// CRC-32 (the gzip polynomial).
std::uint32_t crc32_of(const void* bytes, std::size_t size);

// A posting list: each offset as the difference from the one before (the
// first from 0), in 7-bit groups, low first, the high bit set on all but
// the last byte of each number.
inline void put_varint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

// Reads one number from [*pos, end); false when it runs past the end or
// past 64 bits.
inline bool get_varint(const unsigned char*& pos, const unsigned char* end, std::uint64_t& value) {
  value = 0;
  for (unsigned shift = 0; shift < 64; shift += 7) {
    if (pos == end) return false;
    const unsigned char byte = *pos++;
    if (shift == 63 && byte > 1) return false;
    value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

namespace hash_detail {

// One load each on a little-endian machine: GCC leaves get_u64's byte
// loop as eight loads and shifts, in the hash of every key.
inline std::uint64_t load_u64(const char* at) {
  if constexpr (std::endian::native == std::endian::little) {
    return load_8(at);
  }
  return get_u64(reinterpret_cast<const unsigned char*>(at));
}
inline std::uint64_t load_u32(const char* at) {
  if constexpr (std::endian::native == std::endian::little) {
    return load_4(at);
  }
  return get_u32(reinterpret_cast<const unsigned char*>(at));
}

// The `size` (1-7) bytes at `at` as the low bytes of a word, the rest
// zero: from loads that overlap rather than byte by byte.
inline std::uint64_t load_tail(const char* at, std::size_t size) {
  if (size >= 4) return load_u32(at) | load_u32(at + size - 4) << (8 * (size - 4));
  const auto byte = [at](std::size_t pos) {
    return static_cast<std::uint64_t>(static_cast<unsigned char>(at[pos]));
  };
  return byte(0) | byte(size / 2) << (8 * (size / 2)) | byte(size - 1) << (8 * (size - 1));
}

}  // namespace hash_detail

inline std::uint64_t key_hash(KeyDomain domain, std::string_view value) {
  std::uint64_t hash = 0x9e3779b97f4a7c15;
  const auto step = [&hash](std::uint64_t word) {
    hash = (hash ^ word) * 0x9fb21c651e98df25;
    hash ^= hash >> 29;
  };
  // Domain, words and length each a step of their own: no two of them
  // can cancel each other's bits.
  step(static_cast<std::uint64_t>(domain));
  const char* const bytes = value.data();
  const std::size_t size = value.size();
  std::size_t pos = 0;
  for (; pos + 8 <= size; pos += 8) step(hash_detail::load_u64(bytes + pos));
  if (pos < size) {
    // The last word zero-padded: the value's last 8 bytes shifted down
    // where there are 8, else its few bytes.
    step(size >= 8 ? hash_detail::load_u64(bytes + size - 8) >> (8 * (8 - (size - pos)))
                   : hash_detail::load_tail(bytes + pos, size - pos));
  }
  // The length last, after the words are mixed: a padded word and a
  // longer value then never cancel.
  step(static_cast<std::uint64_t>(size));
  std::uint64_t z = hash;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
  z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
  return z ^ (z >> 31);
}

// FILE.ggi.
inline std::string index_path_for(const std::string& file) {
  return file + std::string(INDEX_SUFFIX);
}

}  // namespace gffgene::index
