// SPDX-License-Identifier: MIT
#include "index_format.h"

#include <libdeflate.h>

namespace gffgene::index {

namespace {

constexpr std::uint64_t mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
  z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
  return z ^ (z >> 31);
}

std::uint64_t load_word(const char* at, std::size_t size) {
  unsigned char bytes[8] = {};
  std::memcpy(bytes, at, size);
  return get_u64(bytes);
}

}  // namespace

std::uint64_t key_hash(KeyDomain domain, std::string_view value) {
  std::uint64_t hash = 0x9e3779b97f4a7c15;
  const auto step = [&hash](std::uint64_t word) {
    hash = (hash ^ word) * 0x9fb21c651e98df25;
    hash ^= hash >> 29;
  };
  // Domain, words and length each a step of their own: no two of them
  // can cancel each other's bits.
  step(static_cast<std::uint64_t>(domain));
  std::size_t pos = 0;
  for (; pos + 8 <= value.size(); pos += 8) step(load_word(value.data() + pos, 8));
  if (pos < value.size()) step(load_word(value.data() + pos, value.size() - pos));
  // The length last, after the words are mixed: a padded word and a
  // longer value then never cancel.
  step(static_cast<std::uint64_t>(value.size()));
  return mix(hash);
}

std::uint32_t crc32_of(const void* bytes, std::size_t size) {
  return libdeflate_crc32(0, bytes, size);
}

}  // namespace gffgene::index
