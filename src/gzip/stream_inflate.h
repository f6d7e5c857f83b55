// SPDX-License-Identifier: MIT
// The deflate data of a member that streams, inflated as its bytes arrive:
// by ISA-L where it can be loaded, by zlib (linked in) where it cannot, so
// that a valid file never depends on a library or a free descriptor.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>

#include "isal_loader.h"

namespace gffgene {

// What one call of `StreamInflate::step` did.
struct InflateStep {
  std::size_t consumed = 0;  // input bytes taken
  std::size_t produced = 0;  // output bytes written
  bool finished = false;     // the deflate data ended
  bool failed = false;       // the deflate data is invalid
};

// Not copyable: zlib's state points back into its stream record. Made with
// placement new in malloc'd memory; allocates nothing until `start`.
class StreamInflate {
 public:
  StreamInflate() noexcept = default;
  StreamInflate(const StreamInflate&) = delete;
  StreamInflate& operator=(const StreamInflate&) = delete;
  ~StreamInflate();

  // Readies a new member's deflate data. The first call loads
  // `isal_library`, or, where that fails, readies zlib. Returns false only
  // when a state cannot be allocated.
  bool start(const char* isal_library) noexcept;

  // Inflates from `in` into `out` (`out_size` > 0) until either runs out or
  // the deflate data ends. A call that neither takes nor writes a byte
  // needs more input than `in` holds.
  InflateStep step(const unsigned char* in, std::size_t in_size, unsigned char* out,
                   std::size_t out_size) noexcept;

  // Once the data has ended: how many of the bytes taken lie past its end
  // (ISA-L reads ahead), the CRC32 and the size (mod 2^32) of its output.
  std::size_t read_past_end() const;
  std::uint32_t crc() const { return crc_; }
  std::uint32_t total_out() const { return total_out_; }

  // ISA-L, loaded from `isal_library` at the first call here or to
  // `start`; not loaded where it cannot be.
  const IsalInflate& isal(const char* isal_library) noexcept;

 private:
  bool tried_isal_ = false;
  IsalInflate isal_;
  inflate_state* isal_state_ = nullptr;  // about 87 KB, malloc'd
  z_stream zlib_{};
  bool zlib_ready_ = false;
  std::uint32_t crc_ = 0;
  std::uint32_t total_out_ = 0;
};

}  // namespace gffgene
