// SPDX-License-Identifier: MIT
#include "bgzf_members.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "byte_source.h"
#include "gzip_header.h"

namespace gffgene::index {

namespace {

// bgzip writes 18-byte headers; a header longer than this is not its.
constexpr std::size_t MOST_HEADER = 1024;

}  // namespace

// Steps from header to header with positioned reads and inflates nothing: each header's size field
// gives the next member's offset, and each trailer the length of its text. When the walk ends as
// anything but bgzf, both lists still hold the members found before that point.
MemberWalk walk_bgzf_members(int fd, std::uint64_t size, std::vector<BgzfMember>& members,
                             std::string& problem, std::vector<MemberSpan>* every) {
  members.clear();
  if (every != nullptr) every->clear();
  unsigned char bytes[MOST_HEADER];
  std::uint64_t offset = 0;
  std::uint64_t text = 0;
  while (offset < size) {
    std::size_t got = 0;
    if (!read_at(fd, bytes, sizeof bytes, offset, got)) {
      problem =
          std::string("read error at byte ") + std::to_string(offset) + ": " + std::strerror(errno);
      return MemberWalk::read_failed;
    }
    // A gzip member opens with the byte 0x1f, so a block of zeros cannot start one.
    if (std::all_of(bytes, bytes + got, [](unsigned char byte) { return byte == 0; })) {
      // Padding, when every byte to the end is zero.
      std::uint64_t at = offset + got;
      bool zeros = true;
      while (zeros && at < size) {
        std::size_t more = 0;
        if (!read_at(fd, bytes, sizeof bytes, at, more)) return MemberWalk::read_failed;
        if (more == 0) break;
        zeros = std::all_of(bytes, bytes + more, [](unsigned char byte) { return byte == 0; });
        at += more;
      }
      if (zeros) return MemberWalk::bgzf;
    }
    GzipHeaderParse header;
    parse_gzip_header(header, {reinterpret_cast<const char*>(bytes), got});
    // The 8 bytes are the trailer, a CRC and a text length of four bytes each: after an 18-byte
    // header the smallest size accepted is 26. This also keeps the trailer read inside the file
    // and makes every step go forward, so the loop ends.
    if (header.part != GzipHeaderPart::complete || header.bgzf_member_size == 0 ||
        header.bgzf_member_size < header.size + 8 || offset + header.bgzf_member_size > size) {
      problem = "the gzip member at byte " + std::to_string(offset) +
                " does not say its size, as BGZF members do";
      return MemberWalk::not_bgzf;
    }
    unsigned char trailer[4];
    if (!read_at(fd, trailer, 4, offset + header.bgzf_member_size - 4, got) || got != 4) {
      problem = "read error at byte " + std::to_string(offset);
      return MemberWalk::read_failed;
    }
    const std::uint32_t text_size = get_u32(trailer);
    // An empty member would share its text start with the next one: text sizes of 100, 0 and 50
    // put starts 0 and 100 in `members`, but 0, 100 and 100 in `every`.
    if (text_size > 0) members.push_back({offset, text});
    if (every != nullptr) every->push_back({offset, header.bgzf_member_size, text_size, text});
    text += text_size;
    offset += header.bgzf_member_size;
  }
  return MemberWalk::bgzf;
}

}  // namespace gffgene::index
