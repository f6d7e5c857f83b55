// SPDX-License-Identifier: MIT
// The gzip and BGZF reader against zlib, both ways, always fed in random
// read sizes (from one byte up) into random output capacities. The first
// byte of an input picks the way:
//  - even: the rest drives a generator that writes valid streams with zlib:
//    plain, BGZF-shaped and empty members with random header fields of
//    random lengths (FTEXT, FEXTRA with or without BGZF's subfield, right or
//    wrong, FNAME, FCOMMENT, FHCRC), random concatenations, zero padding.
//    The reader must give exactly the plain bytes and end cleanly; where
//    one BGZF-shaped member of at most 64 KiB of text is given a wrong CRC32
//    or size field (one in whose header the reader finds that subfield), it
//    must give exactly the bytes before that member and fail: such a member
//    is verified whole before any of it goes out.
//  - odd: the rest is the compressed input itself, whatever it holds. Every
//    byte the reader hands out must be a prefix of what zlib decodes; where
//    the reader ends cleanly zlib must accept the input with the same bytes,
//    and where zlib accepts it the reader must too. Read again in other
//    sizes, the input must give the same bytes and the same end where it
//    is valid or only its trailer is wrong (with zlib, unless its deflate
//    data is invalid).
// Both ways run with ISA-L and with the zlib the reader falls back on.
#include <fuzzer/FuzzedDataProvider.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "gzip_header.h"
#include "gzip_reader.h"

namespace {

constexpr std::size_t MOST_OUTPUT = 64 << 20;  // a bomb: nothing more to learn
constexpr std::size_t MOST_CAPACITY = 256 * 1024;

// splitmix64: read sizes and capacities that the input seeds.
struct Random : gffgene::fuzzing::SplitMix {
  // Mostly small sizes, where pieces split every field, and some large.
  std::size_t size(std::size_t most) {
    static constexpr std::size_t SCALES[] = {8, 300, 70000, MOST_CAPACITY};
    return 1 + below(std::min(most, SCALES[below(4)]));
  }
};

struct Decoded {
  std::string bytes;
  bool complete = false;
  bool too_big = false;
  std::string error;  // zlib's message where it stopped
};

// Every member to the end with zlib; zero bytes after a member are padding
// when nothing else follows them. Stops at the first thing zlib rejects,
// keeping what it decoded before.
Decoded zlib_decode(std::string_view input) {
  Decoded out;
  std::size_t at = 0;
  bool member_seen = false;
  std::vector<unsigned char> chunk(65536);
  while (at < input.size()) {
    if (member_seen && input.find_first_not_of('\0', at) == std::string_view::npos) break;
    member_seen = true;
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return out;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data() + at));
    stream.avail_in = static_cast<uInt>(input.size() - at);
    int result = Z_OK;
    while (result == Z_OK) {
      stream.next_out = chunk.data();
      stream.avail_out = static_cast<uInt>(chunk.size());
      result = inflate(&stream, Z_NO_FLUSH);
      out.bytes.append(reinterpret_cast<char*>(chunk.data()), chunk.size() - stream.avail_out);
      if (out.bytes.size() > MOST_OUTPUT) out.too_big = true;
      if (out.too_big || (result == Z_BUF_ERROR && stream.avail_in == 0)) break;
    }
    at = input.size() - stream.avail_in;
    if (stream.msg != nullptr) out.error = stream.msg;
    inflateEnd(&stream);
    if (result != Z_STREAM_END) return out;
  }
  out.complete = true;
  return out;
}

// A library the reader cannot load, so that it inflates with zlib.
constexpr const char* NO_ISAL = "libisal-absent.so.2";

// Everything the reader hands out for `input`, and how it ended.
Decoded read_with_gzip_reader(std::string_view input, Random random,
                              const char* isal_library = gffgene::ISAL_LIBRARY) {
  std::size_t offset = 0;
  gffgene::ReadFn reader = gffgene::read_gzip(
      [&](char* destination, std::size_t capacity) -> std::ptrdiff_t {
        const std::size_t count =
            std::min({capacity, input.size() - offset, random.size(input.size() + 1)});
        std::copy_n(input.data() + offset, count, destination);
        offset += count;
        return static_cast<std::ptrdiff_t>(count);
      },
      nullptr, isal_library);
  // Each read gets the last `capacity` bytes of the buffer, so that a write
  // past the capacity leaves the allocation. Left uninitialised: clearing
  // it would cost more than the rest of a run.
  const std::unique_ptr<char[]> buffer(new char[MOST_CAPACITY]);
  Decoded out;
  for (;;) {
    const std::size_t capacity = random.size(MOST_CAPACITY);
    const std::ptrdiff_t count = reader(buffer.get() + MOST_CAPACITY - capacity, capacity);
    if (count < 0) return out;
    if (count == 0) {
      out.complete = true;
      return out;
    }
    if (static_cast<std::size_t>(count) > capacity) std::abort();
    out.bytes.append(buffer.get() + MOST_CAPACITY - capacity, static_cast<std::size_t>(count));
    if (out.bytes.size() > MOST_OUTPUT) {
      out.too_big = true;
      return out;
    }
  }
}

void check_raw(std::string_view input, Random random) {
  const Decoded ours = read_with_gzip_reader(input, random);
  const Decoded again = read_with_gzip_reader(input, Random{random.next()});
  const Decoded ours_zlib = read_with_gzip_reader(input, Random{random.next()}, NO_ISAL);
  const Decoded zlib_again = read_with_gzip_reader(input, Random{random.next()}, NO_ISAL);
  const Decoded reference = zlib_decode(input);
  if (ours.too_big || again.too_big || ours_zlib.too_big || zlib_again.too_big ||
      reference.too_big) {
    return;
  }
  // However the input arrives, the same bytes and the same end: for a
  // valid input and for a trailer that fails, whichever inflates. Where the
  // deflate data is invalid (zlib's messages for it start "invalid" or "too
  // many"), the call that meets the fault hands out nothing, so how much
  // comes before it varies; and ISA-L decodes less of a member cut short
  // when it has all of it than when its bytes come a few at a time.
  const bool trailer_fails =
      reference.error == "incorrect data check" || reference.error == "incorrect length check";
  const bool invalid_deflate =
      reference.error.starts_with("invalid") || reference.error.starts_with("too many");
  if ((reference.complete || trailer_fails) &&
      (ours.bytes != again.bytes || ours.complete != again.complete)) {
    std::abort();
  }
  if (!invalid_deflate &&
      (ours_zlib.bytes != zlib_again.bytes || ours_zlib.complete != zlib_again.complete)) {
    std::abort();
  }
  if (!std::string_view(reference.bytes).starts_with(ours_zlib.bytes)) std::abort();
  if (ours_zlib.complete != reference.complete) std::abort();
  if (ours_zlib.complete && ours_zlib.bytes != reference.bytes) std::abort();
  // ISA-L decodes a block whose Huffman codes leave codes unassigned (the
  // code lengths' code, the literal/length or the distance code); zlib,
  // like gzip and libdeflate, rejects the block's header. Up to there the
  // two must agree.
  if (reference.error == "invalid code lengths set" ||
      reference.error == "invalid literal/lengths set" ||
      reference.error == "invalid distances set") {
    if (!std::string_view(reference.bytes).starts_with(ours.bytes) &&
        !std::string_view(ours.bytes).starts_with(reference.bytes)) {
      std::abort();
    }
    return;
  }
  if (!std::string_view(reference.bytes).starts_with(ours.bytes)) std::abort();
  if (ours.complete && (!reference.complete || ours.bytes != reference.bytes)) std::abort();
  if (reference.complete && !ours.complete) std::abort();
}

// The plain bytes of one member: text, noise, runs or the input's bytes.
std::string member_content(FuzzedDataProvider& data, Random& random) {
  static constexpr std::size_t LENGTHS[] = {0, 100, 5000, 200000};
  const std::size_t length = random.below(LENGTHS[data.ConsumeIntegralInRange(0, 3)] + 1);
  std::string content;
  switch (data.ConsumeIntegralInRange(0, 3)) {
    case 0:
      while (content.size() < length) {
        content += "chr1\tRefSeq\tgene\t" + std::to_string(random.below(100000)) +
                   "\t.\t+\t.\tgene=G" + std::to_string(random.below(1000)) + ";\n";
      }
      content.resize(length);
      break;
    case 1:
      content.resize(length);
      for (char& byte : content) byte = static_cast<char>(random.next());
      break;
    case 2:
      content.assign(length, static_cast<char>(random.next()));
      break;
    default:
      content = data.ConsumeRandomLengthString(length);
  }
  return content;
}

// A field's text: any bytes but zero, of a random length that XLEN can
// still give.
std::string field_text(FuzzedDataProvider& data, Random& random) {
  std::string text(random.below(data.ConsumeIntegralInRange(0, 7) == 0 ? 65000 : 40), '\0');
  for (char& byte : text) byte = static_cast<char>(1 + random.below(255));
  return text;
}

std::string subfields(FuzzedDataProvider& data, Random& random) {
  std::string extra;
  const int count = data.ConsumeIntegralInRange(0, 3);
  for (int i = 0; i < count; ++i) {
    const bool like_bc = data.ConsumeBool();
    const std::size_t length = random.below(like_bc ? 5 : 60);
    extra += like_bc ? 'B' : static_cast<char>(random.next());
    extra += like_bc ? 'C' : static_cast<char>(random.next());
    extra += static_cast<char>(length & 0xff);
    extra += static_cast<char>(length >> 8);
    for (std::size_t j = 0; j < length; ++j) extra += static_cast<char>(random.next());
  }
  return extra;
}

struct MemberShape {
  bool text = false;
  bool header_crc = false;
  bool has_extra = false;
  std::string extra;
  bool has_name = false;
  std::string name;
  bool has_comment = false;
  std::string comment;
  int level = 6;
  int window_bits = 15;
  int memory_level = 8;
  int strategy = Z_DEFAULT_STRATEGY;
};

std::string zlib_gzip(const std::string& plain, const MemberShape& shape) {
  z_stream stream{};
  if (deflateInit2(&stream, shape.level, Z_DEFLATED, 16 + shape.window_bits, shape.memory_level,
                   shape.strategy) != Z_OK) {
    std::abort();
  }
  std::string extra = shape.extra;
  std::string name = shape.name;
  std::string comment = shape.comment;
  gz_header header{};
  header.text = shape.text ? 1 : 0;
  header.os = 3;
  if (shape.has_extra) {
    header.extra = reinterpret_cast<Bytef*>(extra.data());
    header.extra_len = static_cast<uInt>(extra.size());
  }
  if (shape.has_name) header.name = reinterpret_cast<Bytef*>(name.data());
  if (shape.has_comment) header.comment = reinterpret_cast<Bytef*>(comment.data());
  header.hcrc = shape.header_crc ? 1 : 0;
  if (deflateSetHeader(&stream, &header) != Z_OK) std::abort();
  std::string out(deflateBound(&stream, plain.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  stream.avail_in = static_cast<uInt>(plain.size());
  int result;
  do {
    if (stream.total_out == out.size()) out.resize(2 * out.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + stream.total_out);
    stream.avail_out = static_cast<uInt>(out.size() - stream.total_out);
    result = deflate(&stream, Z_FINISH);
  } while (result == Z_OK || result == Z_BUF_ERROR);
  if (result != Z_STREAM_END) std::abort();
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// A BGZF-shaped member: a "BC" subfield among the others gives the
// member's size less one, plus `size_error`. zlib writes the same deflate
// data for the same input, so the size is known from a first pass.
std::string bgzf_shaped(const std::string& plain, MemberShape shape, int size_error,
                        std::size_t bc_at) {
  const std::string others = shape.extra;
  bc_at = std::min(bc_at, others.size());
  const auto with_size = [&](std::uint32_t size_less_one) {
    shape.has_extra = true;
    shape.extra = others.substr(0, bc_at) + std::string("BC\x02\x00", 4) +
                  static_cast<char>(size_less_one & 0xff) +
                  static_cast<char>((size_less_one >> 8) & 0xff) + others.substr(bc_at);
    return zlib_gzip(plain, shape);
  };
  const std::size_t size = with_size(0).size();
  return with_size(static_cast<std::uint32_t>(static_cast<int>(size) - 1 + size_error));
}

void check_generated(FuzzedDataProvider& data) {
  Random random{data.ConsumeIntegral<std::uint64_t>()};
  std::string compressed;
  std::string plain;
  // Where one BGZF-shaped member was damaged: the plain bytes before it.
  std::optional<std::size_t> damaged_after;
  const int members = data.ConsumeIntegralInRange(0, 6);
  for (int m = 0; m < members; ++m) {
    static constexpr int STRATEGIES[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE,
                                         Z_FIXED};
    MemberShape shape;
    shape.text = data.ConsumeBool();
    shape.header_crc = data.ConsumeBool();
    shape.has_extra = data.ConsumeBool();
    if (shape.has_extra) {
      shape.extra = data.ConsumeBool() ? subfields(data, random) : field_text(data, random);
    }
    shape.has_name = data.ConsumeBool();
    if (shape.has_name) shape.name = field_text(data, random);
    shape.has_comment = data.ConsumeBool();
    if (shape.has_comment) shape.comment = field_text(data, random);
    shape.level = data.ConsumeIntegralInRange(0, 9);
    shape.window_bits = data.ConsumeIntegralInRange(9, 15);
    shape.memory_level = data.ConsumeIntegralInRange(1, 9);
    shape.strategy = STRATEGIES[data.ConsumeIntegralInRange(0, 4)];
    const std::string content = data.ConsumeBool() ? std::string() : member_content(data, random);
    const std::size_t plain_before = plain.size();
    plain += content;
    const int kind = data.ConsumeIntegralInRange(0, 2);
    if (kind == 0) {
      compressed += zlib_gzip(content, shape);
      continue;
    }
    static constexpr int ERRORS[] = {-1, 1, -100, 1000};
    std::string member =
        bgzf_shaped(content, shape, kind == 1 ? 0 : ERRORS[data.ConsumeIntegralInRange(0, 3)],
                    random.below(100));
    // Only a member whose header the reader finds BGZF's subfield in: the
    // generator may place it inside another subfield.
    gffgene::GzipHeaderParse header;
    gffgene::parse_gzip_header(header, member);
    if (!damaged_after && header.bgzf_member_size != 0 && content.size() <= 65536 &&
        data.ConsumeIntegralInRange(0, 3) == 0) {
      damaged_after = plain_before;
      // The CRC32, or the size field set to any other value.
      const std::size_t at = member.size() - (data.ConsumeBool() ? 8 : 4);
      const auto flip = static_cast<std::uint32_t>(1 + random.below(UINT32_MAX));
      for (std::size_t i = 0; i < 4; ++i) {
        member[at + i] = static_cast<char>(static_cast<unsigned char>(member[at + i]) ^
                                           ((flip >> (8 * i)) & 0xff));
      }
    }
    compressed += member;
  }
  if (members > 0 && data.ConsumeBool()) {
    compressed.append(random.below(data.ConsumeIntegralInRange(0, 7) == 0 ? 300000 : 16), '\0');
  }
  const Decoded reference = zlib_decode(compressed);
  const Decoded ours = read_with_gzip_reader(compressed, random);
  const Decoded ours_zlib = read_with_gzip_reader(compressed, random, NO_ISAL);
  if (damaged_after) {
    if (reference.complete) std::abort();  // the generator is wrong
    const std::string_view before = std::string_view(plain).substr(0, *damaged_after);
    if (ours.complete || ours.bytes != before) std::abort();
    if (ours_zlib.complete || ours_zlib.bytes != before) std::abort();
    return;
  }
  if (!reference.complete || reference.bytes != plain) std::abort();  // the generator is wrong
  if (!ours.complete || ours.bytes != plain) std::abort();
  if (!ours_zlib.complete || ours_zlib.bytes != plain) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size < 1) return 0;
  if (bytes[0] % 2 == 0) {
    FuzzedDataProvider data(bytes + 1, size - 1);
    check_generated(data);
    return 0;
  }
  std::uint64_t seed = 0;
  const std::size_t seed_size = std::min<std::size_t>(size - 1, sizeof seed);
  std::memcpy(&seed, bytes + 1, seed_size);
  check_raw(
      std::string_view(reinterpret_cast<const char*>(bytes) + 1 + seed_size, size - 1 - seed_size),
      Random{seed});
  return 0;
}
