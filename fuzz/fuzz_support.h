// SPDX-License-Identifier: MIT
// What the fuzz targets share: a check that aborts saying which failed,
// and a small generator seeded by the input (runs of lines, read sizes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "block_consumer.h"
#include "line_assembler.h"

// Aborts, saying which check failed.
#define CHECK(condition)                                                           \
  do {                                                                             \
    if (!(condition)) {                                                            \
      std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #condition); \
      std::abort();                                                                \
    }                                                                              \
  } while (false)

namespace gffgene::fuzzing {

// splitmix64.
struct SplitMix {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t bound) { return static_cast<std::size_t>(next() % bound); }
};

// Hands `block` as readers do: the input's unterminated last line from a
// reader's own buffer (`own`, whose bytes never change), every other block
// as if scanned in place.
inline bool hand_as_a_reader(const BlockConsumer& consumer, std::string_view block,
                             LineAssembler& own) {
  consumer.next_block_from(!block.empty() && block.back() != '\n' ? &own : nullptr);
  return consumer.take_lines(block);
}

}  // namespace gffgene::fuzzing
