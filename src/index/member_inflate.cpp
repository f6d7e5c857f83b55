// SPDX-License-Identifier: MIT
#include "member_inflate.h"

#include <libdeflate.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>

#include "byte_source.h"
#include "gzip_header.h"
#include "index_format.h"
#include "isal_loader.h"

namespace gffgene::index {

namespace {

// Loads one BGZF member from its file offset, parses its header, inflates the deflate data between
// header and trailer in one call, and accepts the text only if the trailer agrees. Both entry
// points end in the same check of the held bytes and differ in where the sizes come from: the
// caller, or the member's own header and trailer. Each thread keeps its own decompressor, while
// the CRC routine is picked once and shared.
constexpr std::size_t TRAILER_SIZE = 8;
// A BGZF member's size subfield says 65536 bytes at most.
constexpr std::size_t MOST_MEMBER_SIZE = 65536;

struct FreeDecompressor {
  void operator()(libdeflate_decompressor* decompressor) const {
    libdeflate_free_decompressor(decompressor);
  }
};

// The thread keeps ownership: the pointer is reused by its later calls and freed when it exits.
libdeflate_decompressor* thread_decompressor() {
  thread_local std::unique_ptr<libdeflate_decompressor, FreeDecompressor> decompressor;
  if (decompressor == nullptr) {
    decompressor.reset(libdeflate_alloc_decompressor());
    if (decompressor == nullptr) throw std::bad_alloc();
  }
  return decompressor.get();
}

// The member in `compressed` (its `size` bytes) inflated into `text`.
bool inflate_held(const std::string& compressed, std::uint32_t size, std::uint32_t text_size,
                  char* text) {
  if (text_size > MEMBER_TEXT_ROOM || size < TRAILER_SIZE) return false;
  GzipHeaderParse header;
  parse_gzip_header(header, std::string_view(compressed.data(), size));
  // The last test keeps the subtraction below from wrapping: a member of 28 bytes with an 18-byte
  // header leaves 28 - 8 - 18 = 2 bytes of deflate data.
  if (header.part != GzipHeaderPart::complete || header.bgzf_member_size != size ||
      header.size + TRAILER_SIZE > size) {
    return false;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(compressed.data());
  const std::size_t deflate_size = size - TRAILER_SIZE - static_cast<std::size_t>(header.size);
  std::size_t consumed = 0;
  std::size_t produced = 0;
  // Success alone does not prove that the input was used up, so `consumed` must reach the trailer
  // exactly.
  if (libdeflate_deflate_decompress_ex(thread_decompressor(), bytes + header.size, deflate_size,
                                       text, text_size, &consumed,
                                       &produced) != LIBDEFLATE_SUCCESS ||
      consumed != deflate_size || produced != text_size) {
    return false;
  }
  // The trailer holds the CRC32, then the text's length.
  const unsigned char* trailer = bytes + size - TRAILER_SIZE;
  return get_u32(trailer + 4) == text_size && get_u32(trailer) == bulk_crc32(text, produced);
}

}  // namespace

std::uint32_t bulk_crc32(const void* bytes, std::size_t size) {
  static const IsalInflate isal = load_isal_inflate();
  if (isal.loaded()) return isal.crc32(0, static_cast<const unsigned char*>(bytes), size);
  return crc32_of(bytes, size);
}

bool inflate_member(int fd, std::uint64_t file_offset, std::uint32_t size, std::uint32_t text_size,
                    std::string& compressed, char* text) {
  if (size > MOST_MEMBER_SIZE) return false;
  compressed.resize(size);
  std::size_t got = 0;
  // A file that ends inside the member gives fewer bytes than `size`.
  return read_at(fd, compressed.data(), size, file_offset, got) && got == size &&
         inflate_held(compressed, size, text_size, text);
}

bool inflate_member_at(int fd, std::uint64_t file_offset, std::string& compressed,
                       std::string& text) {
  // The size is unknown until the header is parsed, so the largest is read; bytes of later members
  // may follow.
  compressed.resize(MOST_MEMBER_SIZE);
  std::size_t got = 0;
  if (!read_at(fd, compressed.data(), MOST_MEMBER_SIZE, file_offset, got)) return false;
  GzipHeaderParse header;
  parse_gzip_header(header, std::string_view(compressed.data(), got));
  const std::uint32_t size = header.bgzf_member_size;
  if (header.part != GzipHeaderPart::complete || size < TRAILER_SIZE || size > got) return false;
  const std::uint32_t text_size =
      get_u32(reinterpret_cast<const unsigned char*>(compressed.data()) + size - 4);
  // Checked before the resize, so that a damaged trailer cannot demand gigabytes.
  if (text_size > MEMBER_TEXT_ROOM) return false;
  text.resize(text_size);
  return inflate_held(compressed, size, text_size, text.data());
}

}  // namespace gffgene::index
