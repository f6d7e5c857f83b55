// Arbitrary bytes through the gzip and BGZF reader: no crash, no read past
// a buffer, and an input it reads to the end without failure is one zlib
// decodes too, to the very same bytes.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "gzip_reader.h"

namespace {

// Every member to the end with zlib; nullopt for anything it rejects.
std::optional<std::string> zlib_decode(const std::uint8_t* data, std::size_t size) {
  std::string out;
  std::size_t at = 0;
  while (at < size) {
    if (size - at < 2 || data[at] != 0x1f || data[at + 1] != 0x8b) return std::nullopt;
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
    stream.next_in = const_cast<Bytef*>(data + at);
    stream.avail_in = static_cast<uInt>(size - at);
    int result = Z_OK;
    std::vector<char> chunk(65536);
    while (result == Z_OK) {
      stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
      stream.avail_out = static_cast<uInt>(chunk.size());
      result = inflate(&stream, Z_NO_FLUSH);
      out.append(chunk.data(), chunk.size() - stream.avail_out);
      if (result == Z_BUF_ERROR && stream.avail_in == 0) break;
    }
    at = size - stream.avail_in;
    inflateEnd(&stream);
    if (result != Z_STREAM_END) return std::nullopt;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t capacity = 1 + data[0] * 257U;
  std::string compressed(reinterpret_cast<const char*>(data + 1), size - 1);
  std::size_t offset = 0;
  gffgene::ReadFn reader = gffgene::read_gzip([&](char* out, std::size_t cap) -> std::ptrdiff_t {
    const std::size_t count = std::min({cap, compressed.size() - offset, std::size_t{4099}});
    std::copy_n(compressed.data() + offset, count, out);
    offset += count;
    return static_cast<std::ptrdiff_t>(count);
  });
  std::vector<char> buffer(capacity);
  std::string produced;
  std::ptrdiff_t count;
  while ((count = reader(buffer.data(), buffer.size())) > 0) {
    produced.append(buffer.data(), static_cast<std::size_t>(count));
    if (produced.size() > (64U << 20)) return 0;  // a bomb: no more to learn
  }
  if (count == 0 && gffgene::has_gzip_magic(compressed)) {
    const auto reference = zlib_decode(data + 1, size - 1);
    if (!reference || *reference != produced) std::abort();
  }
  return 0;
}
