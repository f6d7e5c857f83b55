// SPDX-License-Identifier: MIT
#include "gzip_reader.h"

#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "gzip_header.h"
#include "isal_loader.h"

namespace gffgene {

namespace {

// 256 KiB of compressed input a read: large enough that read calls cost
// nothing next to inflating, small enough to stay in L2.
constexpr std::size_t COMPRESSED_BLOCK_SIZE = 256 * 1024;

// ISA-L reads up to 8 bytes past what it has decoded; at a member's end it
// gives them back, so the input keeps the last 8 consumed bytes.
constexpr std::size_t GIVE_BACK_ROOM = 8;

constexpr std::size_t TRAILER_SIZE = 8;  // CRC32, then ISIZE

// bgzip keeps each member's compressed and decompressed sizes within 64 KiB.
constexpr std::size_t BGZF_MAX_MEMBER = 65536;

std::uint32_t little_endian_32(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// Everything here is allocated with malloc, never with new: libstdc++'s
// operator new(std::nothrow) calls the throwing one and catches, and where
// memory runs out before the runtime has set its reserve of exceptions
// aside, a throw ends the process with a message.
struct MallocFreer {
  template <typename T>
  void operator()(T* object) const {
    object->~T();
    std::free(object);
  }
};

template <typename T>
using MallocPtr = std::unique_ptr<T, MallocFreer>;

// A T made with `arguments` (a constructor that cannot throw), or null.
template <typename T, typename... Arguments>
MallocPtr<T> allocate(Arguments&&... arguments) {
  void* memory = std::malloc(sizeof(T));
  if (memory == nullptr) return nullptr;
  return MallocPtr<T>(new (memory) T(std::forward<Arguments>(arguments)...));
}

template <typename T>
MallocPtr<T> allocate_bytes(std::size_t count) {
  return MallocPtr<T>(static_cast<T*>(std::malloc(count)));
}

// The compressed bytes held:
//
//   data: [ consumed ... | pos ... not yet consumed ... end | free ... capacity ]
//
// Invariants: pos <= end <= capacity; [pos, end) is the input not yet
// consumed, in order; the min(pos, GIVE_BACK_ROOM) bytes before pos are the
// input's bytes just before it, so that many can be given back.
struct CompressedInput {
  ReadFn read;
  MallocPtr<unsigned char> data;
  std::size_t capacity = 0;
  std::size_t pos = 0;
  std::size_t end = 0;
  std::int64_t data_offset = 0;  // the input offset of data[0]
  bool at_end = false;           // the source gave 0
  bool failed = false;           // the source gave -1

  bool allocate() {
    data = allocate_bytes<unsigned char>(COMPRESSED_BLOCK_SIZE + GIVE_BACK_ROOM);
    capacity = data ? COMPRESSED_BLOCK_SIZE + GIVE_BACK_ROOM : 0;
    return data != nullptr;
  }

  const unsigned char* begin() const { return data.get() + pos; }
  std::size_t available() const { return end - pos; }
  std::string_view held() const { return {reinterpret_cast<const char*>(begin()), available()}; }
  std::int64_t offset_at(std::size_t position) const {
    return data_offset + static_cast<std::int64_t>(position);
  }

  void give_back(std::size_t count) { pos -= count; }

  // Reads more until at least `wanted` bytes are held, the input ends or a
  // read fails. Returns whether `wanted` bytes are held.
  bool hold(std::size_t wanted) {
    if (available() >= wanted) return true;
    const std::size_t keep = std::min(pos, GIVE_BACK_ROOM);
    if (pos > keep) {
      std::memmove(data.get(), data.get() + pos - keep, end - pos + keep);
      data_offset += static_cast<std::int64_t>(pos - keep);
      end -= pos - keep;
      pos = keep;
    }
    while (available() < wanted && !at_end && !failed && end < capacity) {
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

struct DecompressorFreer {
  void operator()(libdeflate_decompressor* decompressor) const {
    libdeflate_free_decompressor(decompressor);
  }
};

enum class Phase {
  between_members,  // the end of the input, padding or a next member
  header,
  whole_member,  // a BGZF-shaped member, tried whole
  streaming,     // any other member, or one that is not whole
  padding,       // zero bytes after the last member
  failed,
};

struct GzipReader {
  CompressedInput input;
  Phase phase = Phase::between_members;
  bool member_seen = false;  // padding only follows a member
  GzipHeaderParse header;
  // Loaded, and its state allocated, at the first member that streams:
  // BGZF alone never needs ISA-L. The state is about 87 KB.
  IsalInflate isal;
  MallocPtr<inflate_state> stream;
  std::unique_ptr<libdeflate_decompressor, DecompressorFreer> whole;
  // A verified BGZF member's bytes that did not fit the caller's buffer:
  // [member_pos, member_end) are still to be handed out.
  MallocPtr<char> member;
  std::size_t member_pos = 0;
  std::size_t member_end = 0;

  // Copies of the ReadFn that share this reader; the last one frees it.
  std::size_t holders = 1;
  ReadFailure* failure;            // where the first failure is noted, or null
  std::int64_t member_offset = 0;  // the input offset of the member (or padding) being read

  GzipReader(ReadFn compressed, ReadFailure* failure_record) noexcept : failure(failure_record) {
    input.read = std::move(compressed);
  }

  // Damaged input unless the source failed (it notes its own cause).
  std::ptrdiff_t fail() {
    if (input.failed) {
      note_failure(failure, ReadFailure::Kind::read_error, 0, input.offset_at(input.end));
    } else {
      note_failure(failure, ReadFailure::Kind::damaged_input, 0, member_offset);
    }
    phase = Phase::failed;
    return -1;
  }

  std::ptrdiff_t fail_for_memory() {
    note_failure(failure, ReadFailure::Kind::out_of_memory, ENOMEM, -1);
    phase = Phase::failed;
    return -1;
  }

  std::ptrdiff_t read_header() {
    for (;;) {
      input.pos += parse_gzip_header(header, input.held());
      if (header.part == GzipHeaderPart::invalid) return fail();
      if (header.part == GzipHeaderPart::complete) break;
      // The input ended or failed inside the header.
      if (!input.hold(1)) return fail();
    }
    const bool bgzf_shaped =
        header.bgzf_member_size != 0 && header.size + TRAILER_SIZE < header.bgzf_member_size;
    if (!bgzf_shaped) return start_streaming();
    phase = Phase::whole_member;
    return 0;
  }

  std::ptrdiff_t start_streaming() {
    if (!isal.loaded()) {
      isal = load_isal_inflate();
      if (!isal.loaded()) {
        note_failure(failure, ReadFailure::Kind::read_error, ELIBACC, -1);
        return fail();
      }
    }
    if (!stream) {
      stream = allocate_bytes<inflate_state>(sizeof(inflate_state));
      if (!stream) return fail_for_memory();
    }
    isal.inflate_init(stream.get());
    // The header is read above; ISA-L inflates the deflate data and keeps
    // its CRC32, and the trailer is checked here.
    stream->crc_flag = ISAL_GZIP_NO_HDR;
    phase = Phase::streaming;
    return 0;
  }

  // The member that streamed has ended: ISA-L gives back what it read past
  // the deflate data, and the trailer must hold its CRC32 and size.
  bool trailer_matches() {
    const inflate_state& state = *stream;
    input.give_back(static_cast<std::size_t>(state.read_in_length) / 8);
    if (!input.hold(TRAILER_SIZE)) return false;
    const unsigned char* trailer = input.begin();
    input.pos += TRAILER_SIZE;
    return little_endian_32(trailer) == state.crc &&
           little_endian_32(trailer + 4) == state.total_out;
  }

  std::ptrdiff_t read_streaming(char* destination, std::size_t capacity) {
    inflate_state& state = *stream;
    for (;;) {
      // The input ended or failed inside the member.
      if (input.available() == 0 && !input.hold(1)) return fail();
      state.next_in = const_cast<unsigned char*>(input.begin());
      state.avail_in =
          static_cast<std::uint32_t>(std::min<std::size_t>(input.available(), UINT32_MAX));
      state.next_out = reinterpret_cast<unsigned char*>(destination);
      state.avail_out = static_cast<std::uint32_t>(std::min<std::size_t>(capacity, UINT32_MAX));
      const std::size_t pos_before = input.pos;
      const int result = isal.inflate(&state);
      input.pos = static_cast<std::size_t>(state.next_in - input.data.get());
      if (result < 0) return fail();
      const auto produced =
          static_cast<std::size_t>(reinterpret_cast<char*>(state.next_out) - destination);
      // A member's last bytes are handed out only once its trailer matches.
      if (state.block_state == ISAL_BLOCK_FINISH) {
        if (!trailer_matches()) return fail();
        phase = Phase::between_members;
        return static_cast<std::ptrdiff_t>(produced);
      }
      if (produced > 0) return static_cast<std::ptrdiff_t>(produced);
      // No progress on the bytes held: the member needs more than they give.
      if (input.pos == pos_before && !input.hold(input.available() + 1)) return fail();
    }
  }

  // A BGZF-shaped member is decompressed and verified whole before any of
  // its bytes are handed out. One whose deflate data does not end exactly
  // at the trailer its size field places, or that holds more than a BGZF
  // member may, is still a gzip member: it streams from its first byte.
  std::ptrdiff_t read_whole_member(char* destination, std::size_t capacity) {
    const std::size_t rest = header.bgzf_member_size - static_cast<std::size_t>(header.size);
    const std::size_t deflate_size = rest - TRAILER_SIZE;
    if (!input.hold(rest)) return start_streaming();
    const unsigned char* bytes = input.begin();
    const std::uint32_t crc = little_endian_32(bytes + deflate_size);
    const std::uint32_t plain_size = little_endian_32(bytes + deflate_size + 4);
    if (plain_size > BGZF_MAX_MEMBER) return start_streaming();
    if (!whole) {
      whole.reset(libdeflate_alloc_decompressor());
      if (!whole) return fail_for_memory();
    }
    const bool direct = capacity >= plain_size;
    if (!direct && !member) {
      member = allocate_bytes<char>(BGZF_MAX_MEMBER);
      if (!member) return fail_for_memory();
    }
    char* target = direct ? destination : member.get();
    std::size_t consumed = 0;
    std::size_t produced = 0;
    if (libdeflate_deflate_decompress_ex(whole.get(), bytes, deflate_size, target, plain_size,
                                         &consumed, &produced) != LIBDEFLATE_SUCCESS ||
        consumed != deflate_size) {
      return start_streaming();
    }
    // The deflate data ends at the trailer, as streaming would find too: the
    // trailer alone decides.
    if (produced != plain_size || libdeflate_crc32(0, target, produced) != crc) return fail();
    input.pos += rest;
    phase = Phase::between_members;
    if (direct) return static_cast<std::ptrdiff_t>(produced);
    member_pos = 0;
    member_end = produced;
    return 0;
  }

  // Zero bytes to the very end pad the input, as gzip accepts; anything else
  // after the last member is a failure.
  std::ptrdiff_t read_padding() {
    for (;;) {
      const std::string_view held = input.held();
      if (const std::size_t other = held.find_first_not_of('\0'); other != std::string_view::npos) {
        member_offset = input.offset_at(input.pos + other);
        return fail();
      }
      input.pos = input.end;
      if (!input.hold(1)) return input.failed ? fail() : 0;
    }
  }

  std::ptrdiff_t next_member() {
    if (!input.hold(1)) return input.failed ? fail() : 0;
    member_offset = input.offset_at(input.pos);
    if (input.begin()[0] == 0 && member_seen) {
      phase = Phase::padding;
      return read_padding();
    }
    member_seen = true;
    header = GzipHeaderParse{};
    phase = Phase::header;
    return read_header();
  }

  std::ptrdiff_t read_some(char* destination, std::size_t capacity) {
    if (!input.data && phase != Phase::failed && !input.allocate()) return fail_for_memory();
    for (;;) {
      if (member_pos < member_end) {
        const std::size_t count = std::min(capacity, member_end - member_pos);
        std::memcpy(destination, member.get() + member_pos, count);
        member_pos += count;
        return static_cast<std::ptrdiff_t>(count);
      }
      std::ptrdiff_t produced = 0;
      switch (phase) {
        case Phase::between_members:
          produced = next_member();
          // The end of the input, or a failure, before any other member.
          if (phase == Phase::between_members || phase == Phase::padding) return produced;
          break;
        case Phase::header:
          produced = read_header();
          break;
        case Phase::whole_member:
          produced = read_whole_member(destination, capacity);
          break;
        case Phase::streaming:
          produced = read_streaming(destination, capacity);
          break;
        case Phase::padding:
          return read_padding();
        case Phase::failed:
          return -1;
      }
      if (produced != 0) return produced;
    }
  }
};

// The callable of the ReadFn: std::function may copy it, and the copies
// share one reader. A count in the reader, not a shared_ptr, so that making
// it allocates nothing more.
class SharedGzipReader {
 public:
  explicit SharedGzipReader(MallocPtr<GzipReader> reader) noexcept : reader_(reader.release()) {}
  SharedGzipReader(const SharedGzipReader& other) noexcept : reader_(other.reader_) {
    ++reader_->holders;
  }
  SharedGzipReader& operator=(const SharedGzipReader&) = delete;
  ~SharedGzipReader() {
    if (--reader_->holders == 0) MallocFreer{}(reader_);
  }

  std::ptrdiff_t operator()(char* destination, std::size_t capacity) const {
    return reader_->read_some(destination, capacity);
  }

 private:
  GzipReader* reader_;
};

std::ptrdiff_t always_fail(char*, std::size_t) { return -1; }

}  // namespace

bool has_gzip_magic(std::string_view first_bytes) {
  return first_bytes.size() >= 2 && static_cast<unsigned char>(first_bytes[0]) == 0x1f &&
         static_cast<unsigned char>(first_bytes[1]) == 0x8b;
}

ReadFn read_gzip(ReadFn compressed, ReadFailure* failure) {
  // Every allocation is checked, and a failure reads as -1; the buffers
  // come at the first read. std::function's copy of the callable is the one
  // block made with new: were even that refused, the exception would be
  // caught here.
  MallocPtr<GzipReader> reader = allocate<GzipReader>(std::move(compressed), failure);
  if (!reader) {
    note_failure(failure, ReadFailure::Kind::out_of_memory, ENOMEM, -1);
    return always_fail;
  }
  try {
    return SharedGzipReader(std::move(reader));
  } catch (const std::bad_alloc&) {
    note_failure(failure, ReadFailure::Kind::out_of_memory, ENOMEM, -1);
    return always_fail;
  }
}

}  // namespace gffgene
