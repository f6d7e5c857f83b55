// SPDX-License-Identifier: MIT
// One BGZF member inflated whole (libdeflate) and checked as the gzip
// reader checks one: its header complete with BGZF's size subfield, its
// deflate data ending where its trailer starts, its text no more than a
// BGZF member holds, its size and CRC32 those of the trailer. Anything
// else is left to the gzip reader, which streams what it must and says
// what is wrong.
#pragma once

#include <cstdint>
#include <string>

namespace gffgene::index {

// BGZF members hold 64 KiB of text at most.
inline constexpr std::size_t MEMBER_TEXT_ROOM = 65536;

// CRC-32 of `size` bytes by ISA-L where it loads (over twice libdeflate's
// speed here), else libdeflate: for many bytes, as loading costs a
// millisecond or so once.
std::uint32_t bulk_crc32(const void* bytes, std::size_t size);

// The member of `size` bytes at `file_offset`, whose trailer says
// `text_size`, into `text` (room for text_size bytes); `compressed` is
// scratch. False where it does not check.
bool inflate_member(int fd, std::uint64_t file_offset, std::uint32_t size, std::uint32_t text_size,
                    std::string& compressed, char* text);

// The same for a member known by its offset alone: its size read from its
// header, its text size from its trailer; `text` resized to the text.
bool inflate_member_at(int fd, std::uint64_t file_offset, std::string& compressed,
                       std::string& text);

}  // namespace gffgene::index
