#include "gzip_reader.h"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace gffgene {

namespace {

// 256 KiB of compressed input a read: large enough that read calls cost
// nothing next to inflating, small enough to stay in L2.
constexpr std::size_t COMPRESSED_BLOCK_SIZE = 256 * 1024;

// A BGZF member is a gzip member whose extra field holds a "BC" subfield
// with the member's size less one; bgzip keeps each member's compressed
// and decompressed sizes within 64 KiB.
constexpr std::size_t BGZF_HEADER_SIZE = 18;
constexpr std::size_t BGZF_MAX_MEMBER = 65536;

std::uint32_t little_endian(const unsigned char* bytes, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

// The compressed bytes held so far. Invariant: [pos, end) not yet consumed.
struct CompressedInput {
  ReadFn read;
  std::unique_ptr<unsigned char[]> data;
  std::size_t capacity = 0;
  std::size_t pos = 0;
  std::size_t end = 0;
  bool at_end = false;
  bool failed = false;

  std::size_t available() const { return end - pos; }

  // Reads more until at least `wanted` bytes are held, the input ends or
  // a read fails. Returns whether `wanted` bytes are held.
  bool hold(std::size_t wanted) {
    if (available() >= wanted) return true;
    if (pos > 0) {
      std::memmove(data.get(), data.get() + pos, available());
      end -= pos;
      pos = 0;
    }
    while (available() < wanted && !at_end && !failed) {
      const std::ptrdiff_t count = read(reinterpret_cast<char*>(data.get()) + end, capacity - end);
      if (count < 0) {
        failed = true;
      } else if (count == 0) {
        at_end = true;
      } else {
        end += static_cast<std::size_t>(count);
      }
    }
    return available() >= wanted;
  }
};

struct IsalStateDeleter {
  void operator()(inflate_state* state) const { ::operator delete(state); }
};

struct GzipReader {
  CompressedInput input;
  // ISA-L's state is about 87 KB: it belongs on the heap.
  std::unique_ptr<inflate_state, IsalStateDeleter> stream;
  bool streaming_member = false;  // inside a non-BGZF member
  libdeflate_decompressor* bgzf = nullptr;
  // A verified BGZF member's bytes that did not fit the caller's buffer.
  std::unique_ptr<char[]> member;
  std::size_t member_pos = 0;
  std::size_t member_end = 0;
  bool failed = false;

  ~GzipReader() {
    if (bgzf != nullptr) libdeflate_free_decompressor(bgzf);
  }

  std::ptrdiff_t fail() {
    failed = true;
    return -1;
  }

  // Deflate is the one method, and the reserved flag bits must be clear
  // (RFC 1952); ISA-L does not check the latter itself.
  bool valid_method_and_flags() {
    if (!input.hold(4)) return false;
    const unsigned char* header = input.data.get() + input.pos;
    return header[2] == 8 && (header[3] & 0xe0) == 0;
  }

  // The size of the BGZF member that starts the held input, or 0 when the
  // member at hand is not BGZF. Its method and flags are already checked.
  std::size_t bgzf_member_size() {
    if (!input.hold(BGZF_HEADER_SIZE)) return 0;
    const unsigned char* h = input.data.get() + input.pos;
    const bool bgzf_shape = (h[3] & 4) != 0 && little_endian(h + 10, 2) == 6 && h[12] == 'B' &&
                            h[13] == 'C' && little_endian(h + 14, 2) == 2;
    return bgzf_shape ? little_endian(h + 16, 2) + 1U : 0;
  }

  std::ptrdiff_t read_bgzf_member(std::size_t size, char* destination, std::size_t capacity) {
    if (size < BGZF_HEADER_SIZE + 8 || !input.hold(size)) return fail();
    const unsigned char* bytes = input.data.get() + input.pos;
    const std::size_t plain_size = little_endian(bytes + size - 4, 4);
    if (plain_size > BGZF_MAX_MEMBER) return fail();
    if (bgzf == nullptr && (bgzf = libdeflate_alloc_decompressor()) == nullptr) return fail();
    const bool direct = capacity >= plain_size;
    char* target = direct ? destination : member.get();
    std::size_t consumed = 0;
    std::size_t produced = 0;
    // libdeflate checks the CRC32 and the size in the member's trailer.
    if (libdeflate_gzip_decompress_ex(bgzf, bytes, size, target, plain_size, &consumed,
                                      &produced) != LIBDEFLATE_SUCCESS ||
        consumed != size || produced != plain_size) {
      return fail();
    }
    input.pos += size;
    if (direct) return static_cast<std::ptrdiff_t>(produced);
    member_pos = 0;
    member_end = produced;
    return 0;
  }

  std::ptrdiff_t read_streaming(char* destination, std::size_t capacity) {
    for (;;) {
      if (input.available() == 0 && !input.hold(1)) {
        // The input ended or failed inside a member.
        return fail();
      }
      inflate_state& state = *stream;
      state.next_in = input.data.get() + input.pos;
      state.avail_in = static_cast<std::uint32_t>(input.available());
      state.next_out = reinterpret_cast<unsigned char*>(destination);
      state.avail_out = static_cast<std::uint32_t>(std::min<std::size_t>(capacity, UINT32_MAX));
      const std::size_t pos_before = input.pos;
      const int result = isal_inflate(&state);
      input.pos = static_cast<std::size_t>(state.next_in - input.data.get());
      if (result < 0) return fail();
      const auto produced =
          static_cast<std::size_t>(reinterpret_cast<char*>(state.next_out) - destination);
      // ISA-L says neither that a member ended nor that input is missing:
      // a finished block state is the end of the member, trailer verified.
      if (state.block_state == ISAL_BLOCK_FINISH) {
        streaming_member = false;
      }
      if (produced > 0 || !streaming_member) {
        return static_cast<std::ptrdiff_t>(produced);
      }
      // No progress on the bytes held: the member needs more than they give.
      if (input.pos == pos_before && !input.hold(input.available() + 1)) {
        return fail();
      }
    }
  }

  std::ptrdiff_t read_some(char* destination, std::size_t capacity) {
    if (failed) return -1;
    for (;;) {
      if (member_pos < member_end) {
        const std::size_t count = std::min(capacity, member_end - member_pos);
        std::memcpy(destination, member.get() + member_pos, count);
        member_pos += count;
        return static_cast<std::ptrdiff_t>(count);
      }
      std::ptrdiff_t produced;
      if (streaming_member) {
        produced = read_streaming(destination, capacity);
      } else {
        // Between members: the end of the input, or a next gzip member.
        if (!input.hold(2)) {
          if (input.failed || input.available() != 0) return fail();
          return 0;
        }
        if (!has_gzip_magic({reinterpret_cast<char*>(input.data.get()) + input.pos, 2}) ||
            !valid_method_and_flags()) {
          return fail();
        }
        const std::size_t bgzf_size = bgzf_member_size();
        if (bgzf_size != 0) {
          produced = read_bgzf_member(bgzf_size, destination, capacity);
        } else {
          if (input.failed) return fail();
          isal_inflate_reset(stream.get());
          stream->crc_flag = ISAL_GZIP;
          streaming_member = true;
          produced = read_streaming(destination, capacity);
        }
      }
      if (produced != 0) return produced;
    }
  }
};

}  // namespace

bool has_gzip_magic(std::string_view first_bytes) {
  return first_bytes.size() >= 2 && static_cast<unsigned char>(first_bytes[0]) == 0x1f &&
         static_cast<unsigned char>(first_bytes[1]) == 0x8b;
}

ReadFn read_gzip(ReadFn compressed) {
  auto reader = std::make_shared<GzipReader>();
  reader->input.read = std::move(compressed);
  reader->input.capacity = COMPRESSED_BLOCK_SIZE;
  reader->input.data = std::make_unique<unsigned char[]>(COMPRESSED_BLOCK_SIZE);
  reader->stream.reset(static_cast<inflate_state*>(::operator new(sizeof(inflate_state))));
  isal_inflate_init(reader->stream.get());
  reader->member = std::make_unique<char[]>(BGZF_MAX_MEMBER);
  return [reader](char* destination, std::size_t capacity) {
    return reader->read_some(destination, capacity);
  };
}

}  // namespace gffgene
