// SPDX-License-Identifier: MIT
// Unaligned loads of a name's bytes as one word, for the hash and the
// slots of the batch lookup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace gffgene {

inline std::uint64_t load_8(const char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

inline std::uint64_t load_4(const char* at) {
  std::uint32_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// Up to 16 bytes as two words, `a` from the front and `b` from the back
// (overlapping where they are fewer), with no loop and no read past them;
// under 4 bytes, the first, middle and last in `a`. For the tails of the
// hashes.
inline void load_ends(const char* at, std::size_t size, std::uint64_t& a, std::uint64_t& b) {
  a = 0;
  b = 0;
  if (size >= 8) {
    a = load_8(at);
    b = load_8(at + size - 8);
  } else if (size >= 4) {
    a = load_4(at);
    b = load_4(at + size - 4);
  } else if (size > 0) {
    const auto byte = [&](std::size_t i) {
      return static_cast<std::uint64_t>(static_cast<unsigned char>(at[i]));
    };
    a = byte(0) | byte(size / 2) << 8 | byte(size - 1) << 16;
  }
}

}  // namespace gffgene
