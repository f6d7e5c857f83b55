// SPDX-License-Identifier: MIT
// The benchmark's reference passes for compressed input: inflating alone,
// with nothing of lines, rules or output, by the fastest library for each
// format. They show what decompression costs before any search.
//   inflate_pass isal FILE        ISA-L's streaming inflate of every gzip member
//                                 (header, CRC32 and size checked by ISA-L),
//                                 256 KiB reads, into a 256 KiB buffer
//   inflate_pass libdeflate FILE  each BGZF member inflated whole by libdeflate
//                                 into a 64 KiB buffer, and its CRC32 checked
//                                 by libdeflate
//   inflate_pass libdeflate-isal-crc FILE
//                                 the same, the CRC32 by ISA-L (faster where
//                                 the CPU has VPCLMULQDQ), as gffgene checks
//                                 BGZF past its first 4 MiB
// Prints the number of bytes inflated; status 0, or 1 on any failure.
#include <fcntl.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t READ_BLOCK = 256 * 1024;
constexpr std::size_t OUT_BLOCK = 256 * 1024;
constexpr std::size_t BGZF_MAX_MEMBER = 65536;

// Reads until `buffer` holds `wanted` bytes from `at` on, or the file ends.
bool fill(int fd, std::vector<unsigned char>& buffer, std::size_t& at, std::size_t& end,
          std::size_t wanted) {
  if (end - at >= wanted) return true;
  std::memmove(buffer.data(), buffer.data() + at, end - at);
  end -= at;
  at = 0;
  while (end - at < wanted) {
    const ssize_t got = read(fd, buffer.data() + end, buffer.size() - end);
    if (got < 0) return false;
    if (got == 0) return end - at >= wanted;
    end += static_cast<std::size_t>(got);
  }
  return true;
}

int isal_pass(int fd, unsigned long long& total) {
  std::vector<unsigned char> in(READ_BLOCK);
  std::vector<unsigned char> out(OUT_BLOCK);
  inflate_state state;
  isal_inflate_init(&state);
  state.crc_flag = ISAL_GZIP;
  std::size_t at = 0;
  std::size_t end = 0;
  for (;;) {
    if (at == end && !fill(fd, in, at, end, 1)) return total > 0 && at == end ? 0 : 1;
    state.next_in = in.data() + at;
    state.avail_in = static_cast<std::uint32_t>(end - at);
    state.next_out = out.data();
    state.avail_out = static_cast<std::uint32_t>(out.size());
    if (isal_inflate(&state) != ISAL_DECOMP_OK) return 1;
    at = end - state.avail_in;
    total += static_cast<unsigned long long>(state.next_out - out.data());
    if (state.block_state == ISAL_BLOCK_FINISH) {
      // Another member may follow; ISA-L has read its trailer.
      isal_inflate_reset(&state);
      state.crc_flag = ISAL_GZIP;
      if (at == end && !fill(fd, in, at, end, 1)) return 0;
    }
  }
}

std::uint32_t little_endian(const unsigned char* bytes, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

using Crc32 = std::uint32_t (*)(const unsigned char*, std::size_t);

std::uint32_t libdeflate_crc(const unsigned char* bytes, std::size_t size) {
  return libdeflate_crc32(0, bytes, size);
}

std::uint32_t isal_crc(const unsigned char* bytes, std::size_t size) {
  return crc32_gzip_refl(0, bytes, size);
}

int libdeflate_pass(int fd, unsigned long long& total, Crc32 crc32) {
  std::vector<unsigned char> in(READ_BLOCK);
  std::vector<unsigned char> out(BGZF_MAX_MEMBER);
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  if (decompressor == nullptr) return 1;
  std::size_t at = 0;
  std::size_t end = 0;
  constexpr std::size_t HEADER = 18;  // bgzip's: XLEN 6, one "BC" subfield
  while (fill(fd, in, at, end, HEADER)) {
    const unsigned char* member = in.data() + at;
    if (member[0] != 0x1f || member[1] != 0x8b || member[12] != 'B' || member[13] != 'C') return 1;
    const std::size_t size = little_endian(member + 16, 2) + 1;
    if (!fill(fd, in, at, end, size)) return 1;
    member = in.data() + at;
    const std::uint32_t crc = little_endian(member + size - 8, 4);
    const std::uint32_t plain = little_endian(member + size - 4, 4);
    std::size_t produced = 0;
    if (plain > out.size() ||
        libdeflate_deflate_decompress(decompressor, member + HEADER, size - HEADER - 8, out.data(),
                                      plain, &produced) != LIBDEFLATE_SUCCESS ||
        produced != plain || crc32(out.data(), produced) != crc) {
      return 1;
    }
    total += produced;
    at += size;
  }
  libdeflate_free_decompressor(decompressor);
  return at == end ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 1;
  const std::string_view mode = argv[1];
  const int fd = open(argv[2], O_RDONLY);
  if (fd < 0) return 1;
  unsigned long long total = 0;
  int status = 1;
  if (mode == "isal") status = isal_pass(fd, total);
  if (mode == "libdeflate") status = libdeflate_pass(fd, total, libdeflate_crc);
  if (mode == "libdeflate-isal-crc") status = libdeflate_pass(fd, total, isal_crc);
  if (status != 0) return status;
  std::printf("%llu\n", total);
  return 0;
}
