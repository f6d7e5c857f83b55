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
#include "stream_inflate.h"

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

// A member held back until it verifies is inflated into this much room: a
// byte past what a BGZF member may hold tells that it holds more.
constexpr std::size_t HELD_ROOM = BGZF_MAX_MEMBER + 1;

// ISA-L's CRC32 runs at 69 GB/s here, libdeflate's at 27 (0.03 s against
// 0.075 s over 2 GiB): BGZF members are checked by ISA-L where it loads,
// once 4 MiB of them are out, so that a lookup that ends early loads nothing.
constexpr std::uint64_t ISAL_CRC_AFTER = 4 << 20;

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
  held,          // a member with BGZF's size subfield that is not whole: inflated, held back
  streaming,     // any other member, or one that holds more than a BGZF member may
  padding,       // zero bytes after the last member
  failed,
};

struct GzipReader {
  CompressedInput input;
  Phase phase = Phase::between_members;
  bool member_seen = false;  // padding only follows a member
  GzipHeaderParse header;
  // Readied at the first member that streams: BGZF alone never needs it.
  const char* isal_library;
  StreamInflate inflater;
  // Whole members' bytes handed out so far, and the CRC32 that checks them.
  std::uint64_t whole_output = 0;
  bool crc32_chosen = false;
  decltype(&crc32_gzip_refl) isal_crc32 = nullptr;
  // The newest byte a streaming member inflated, not handed out yet.
  char tail = 0;
  bool tail_held = false;
  std::unique_ptr<libdeflate_decompressor, DecompressorFreer> whole;
  // A verified BGZF member's bytes that did not fit the caller's buffer:
  // [member_pos, member_end) are still to be handed out. HELD_ROOM bytes.
  MallocPtr<char> member;
  std::size_t member_pos = 0;
  std::size_t member_end = 0;
  std::size_t held_size = 0;  // bytes of a held member inflated into `member`

  // Copies of the ReadFn that share this reader; the last one frees it.
  std::size_t holders = 1;
  ReadFailure* failure;            // where the first failure is noted, or null
  std::int64_t member_offset = 0;  // the input offset of the member (or padding) being read

  GzipReader(ReadFn compressed, ReadFailure* failure_record, const char* isal) noexcept
      : isal_library(isal), failure(failure_record) {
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
    // A member that says it is BGZF is checked whole before any of its
    // bytes go out, even where its size subfield cannot be right.
    if (header.bgzf_member_size == 0) return start_streaming();
    if (header.size + TRAILER_SIZE >= header.bgzf_member_size) return start_held();
    phase = Phase::whole_member;
    return 0;
  }

  bool ready_member_buffer() {
    if (!member) member = allocate_bytes<char>(HELD_ROOM);
    return member != nullptr;
  }

  std::ptrdiff_t start_held() {
    if (!ready_member_buffer() || !inflater.start(isal_library)) return fail_for_memory();
    held_size = 0;
    phase = Phase::held;
    return 0;
  }

  std::ptrdiff_t start_streaming() {
    // Fails only where its state cannot be allocated.
    if (!inflater.start(isal_library)) return fail_for_memory();
    phase = Phase::streaming;
    return 0;
  }

  // The member that streamed has ended: the inflater gives back what it
  // read past the deflate data, and the trailer must hold its CRC32 and size.
  bool trailer_matches() {
    input.give_back(inflater.read_past_end());
    if (!input.hold(TRAILER_SIZE)) return false;
    const unsigned char* trailer = input.begin();
    input.pos += TRAILER_SIZE;
    return little_endian_32(trailer) == inflater.crc() &&
           little_endian_32(trailer + 4) == inflater.total_out();
  }

  // Inflates into `destination` (`capacity` >= 2), after the byte held back.
  std::ptrdiff_t inflate_into(char* destination, std::size_t capacity) {
    auto* out = reinterpret_cast<unsigned char*>(destination);
    std::size_t lead = 0;  // output at the front of `destination`, not yet handed out
    if (tail_held) {
      destination[0] = tail;
      tail_held = false;
      lead = 1;
    }
    for (;;) {
      // Asked first with what is held, none at all included: the inflater
      // may have taken the input's last bytes and still hold output, and a
      // pipe's next bytes may be long in coming.
      const InflateStep step =
          inflater.step(input.begin(), input.available(), out + lead, capacity - lead);
      input.pos += step.consumed;
      // ISA-L may have written bytes past the point where the data went
      // wrong: nothing of the call that fails goes out.
      if (step.failed) return fail();
      const std::size_t held = lead + step.produced;
      if (step.finished) {
        if (trailer_matches()) {
          phase = Phase::between_members;
          return static_cast<std::ptrdiff_t>(held);
        }
        // With other reads, the bytes before the last would have gone out
        // before the trailer was read: they go out now, the failure next.
        fail();
        return held > 1 ? static_cast<std::ptrdiff_t>(held - 1) : -1;
      }
      if (held > 1) {
        tail = destination[held - 1];
        tail_held = true;
        return static_cast<std::ptrdiff_t>(held - 1);
      }
      lead = held;
      // No progress on the bytes held: the member needs more than they give
      // (and where the input ended or failed, it ended inside the member).
      if (step.consumed == 0 && step.produced == 0 && !input.hold(input.available() + 1)) {
        return fail();
      }
    }
  }

  // A member's last byte waits for its trailer, and no other byte does: the
  // last line of a member is never handed out before the check, and
  // whatever the reads, the same bytes come before a trailer that fails.
  // (Not so for invalid deflate data: the call that meets it hands out
  // nothing, and how much came before varies.) Which byte is the last is
  // known only at the deflate data's end, so the newest byte inflated is
  // always held back until more follow.
  std::ptrdiff_t read_streaming(char* destination, std::size_t capacity) {
    if (capacity >= 2) return inflate_into(destination, capacity);
    // Room for the held byte alone: inflate ahead into the reader's own
    // buffer, which is handed out before anything else.
    if (!ready_member_buffer()) return fail_for_memory();
    const std::ptrdiff_t produced = inflate_into(member.get(), HELD_ROOM);
    if (produced <= 0) return produced;
    member_pos = 0;
    member_end = static_cast<std::size_t>(produced);
    return 0;
  }

  std::uint32_t whole_member_crc(const char* bytes, std::size_t size) {
    if (!crc32_chosen && whole_output >= ISAL_CRC_AFTER) {
      // Where ISA-L cannot be loaded, libdeflate checks on.
      crc32_chosen = true;
      isal_crc32 = inflater.isal(isal_library).crc32;
    }
    whole_output += size;
    if (isal_crc32 != nullptr) {
      return isal_crc32(0, reinterpret_cast<const unsigned char*>(bytes), size);
    }
    return libdeflate_crc32(0, bytes, size);
  }

  // A BGZF-shaped member is decompressed and verified whole before any of
  // its bytes are handed out, into room for all a BGZF member may hold
  // whatever its size field says: the text decides, and the size field and
  // the CRC32 are checked against it. Where its deflate data ends before the
  // trailer its size subfield places, that end is the member's (streaming
  // would find the same). Anything else (the input ends first, the data
  // runs on past the size subfield's end, holds more than 64 KiB, or is
  // invalid) is inflated again by the streaming inflater, still held back.
  std::ptrdiff_t read_whole_member(char* destination, std::size_t capacity) {
    const std::size_t rest = header.bgzf_member_size - static_cast<std::size_t>(header.size);
    const std::size_t deflate_size = rest - TRAILER_SIZE;
    if (!input.hold(rest)) return start_held();
    const unsigned char* bytes = input.begin();
    if (!whole) {
      whole.reset(libdeflate_alloc_decompressor());
      if (!whole) return fail_for_memory();
    }
    const bool direct = capacity >= BGZF_MAX_MEMBER;
    if (!direct && !ready_member_buffer()) return fail_for_memory();
    char* target = direct ? destination : member.get();
    std::size_t consumed = 0;
    std::size_t produced = 0;
    if (libdeflate_deflate_decompress_ex(whole.get(), bytes, deflate_size, target, BGZF_MAX_MEMBER,
                                         &consumed, &produced) != LIBDEFLATE_SUCCESS) {
      return start_held();
    }
    const unsigned char* trailer = bytes + consumed;
    if (little_endian_32(trailer + 4) != produced ||
        whole_member_crc(target, produced) != little_endian_32(trailer)) {
      return fail();
    }
    input.pos += consumed + TRAILER_SIZE;
    phase = Phase::between_members;
    if (direct) return static_cast<std::ptrdiff_t>(produced);
    member_pos = 0;
    member_end = produced;
    return 0;
  }

  // A member with BGZF's size subfield that could not be taken whole:
  // inflated into the reader's own room and handed out only once its
  // trailer matches. One that inflates to more than a BGZF member may hold
  // is a gzip member after all, and streams from there on.
  std::ptrdiff_t read_held() {
    for (;;) {
      const InflateStep step = inflater.step(
          input.begin(), input.available(),
          reinterpret_cast<unsigned char*>(member.get()) + held_size, HELD_ROOM - held_size);
      input.pos += step.consumed;
      if (step.failed) return fail();
      held_size += step.produced;
      if (step.finished) {
        if (!trailer_matches()) return fail();
        member_pos = 0;
        member_end = held_size;
        phase = Phase::between_members;
        return 0;
      }
      if (held_size == HELD_ROOM) {
        // Its newest byte waits, as in any member that streams.
        tail = member.get()[HELD_ROOM - 1];
        tail_held = true;
        member_pos = 0;
        member_end = HELD_ROOM - 1;
        phase = Phase::streaming;
        return 0;
      }
      if (step.consumed == 0 && step.produced == 0 && !input.hold(input.available() + 1)) {
        return fail();
      }
    }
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

  // BGZF members are 64 KiB at most: whole ones fill the caller's room one
  // after another, so that the scan searches blocks of its own size (a full
  // BGZF scan 3-4% faster than a member a read). Only members the input
  // already holds: a pipe's next bytes may be long in coming, and the bytes
  // inflated must not wait for them.
  std::ptrdiff_t read_some(char* destination, std::size_t capacity) {
    std::ptrdiff_t total = read_once(destination, capacity);
    while (total > 0 && phase == Phase::between_members && member_pos == member_end &&
           capacity - static_cast<std::size_t>(total) >= BGZF_MAX_MEMBER &&
           input.available() >= BGZF_MAX_MEMBER) {
      const std::ptrdiff_t more =
          read_once(destination + total, capacity - static_cast<std::size_t>(total));
      if (more <= 0) break;  // the end or the failure comes with the next read
      total += more;
    }
    return total;
  }

  std::ptrdiff_t read_once(char* destination, std::size_t capacity) {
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
        case Phase::held:
          produced = read_held();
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

ReadFn read_gzip(ReadFn compressed, ReadFailure* failure, const char* isal_library) {
  // Every allocation is checked, and a failure reads as -1; the buffers
  // come at the first read. std::function's copy of the callable is the one
  // block made with new: were even that refused, the exception would be
  // caught here.
  MallocPtr<GzipReader> reader = allocate<GzipReader>(std::move(compressed), failure, isal_library);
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
