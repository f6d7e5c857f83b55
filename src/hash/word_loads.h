// SPDX-License-Identifier: MIT
// Unaligned loads of a name's bytes as one word, for the hash and the
// slots of the batch lookup.
#pragma once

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

}  // namespace gffgene
