// SPDX-License-Identifier: MIT
// Where a line's delimiters stand: how the batch search cuts a gene line
// into the tokens it looks up. The delimiters are '=', ',' and ';', the
// bytes every naming rule puts around a name. The path is picked once per
// run (select_delimiter_bits); nothing here keeps state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cpu_features.h"

namespace gffgene {

inline constexpr std::size_t DELIMITER_BLOCK = 64;  // bytes one word of bits covers

inline bool is_delimiter(char byte) { return byte == '=' || byte == ',' || byte == ';'; }

// For the `count` bytes at `bytes`: bit j of bits[i] set when byte
// 64 i + j is a delimiter, and of ends[i] when it is a newline or a zero
// byte (where a line, or its text, ends), so that one pass over a line
// both cuts it and finds its end. Writes a word to each for every 64 bytes
// (the bits past `count` clear) up to the first word of ends that is not
// zero, or to `count`, and returns how many; reads no byte past them.
using DelimiterBitsFn = std::size_t (*)(const char* bytes, std::size_t count, std::uint64_t* bits,
                                        std::uint64_t* ends);

std::size_t delimiter_bits_scalar(const char* bytes, std::size_t count, std::uint64_t* bits,
                                  std::uint64_t* ends);
#if defined(__x86_64__) || defined(__i386__)
std::size_t delimiter_bits_sse2(const char* bytes, std::size_t count, std::uint64_t* bits,
                                std::uint64_t* ends);
std::size_t delimiter_bits_avx2(const char* bytes, std::size_t count, std::uint64_t* bits,
                                std::uint64_t* ends);
// A line's tail by a masked load, with no copy.
std::size_t delimiter_bits_avx512bw(const char* bytes, std::size_t count, std::uint64_t* bits,
                                    std::uint64_t* ends);
#endif
#if defined(__aarch64__)
std::size_t delimiter_bits_neon(const char* bytes, std::size_t count, std::uint64_t* bits,
                                std::uint64_t* ends);
#endif

struct DelimiterBits {
  const char* name;  // "scalar", "sse2", "avx2", "avx512bw" or "neon"
  DelimiterBitsFn find;
  Isa needs;
};

// The fastest path this CPU runs, chosen at the first call; the scalar one
// when the build asks for the portable paths (GFFGENE_PORTABLE_SEARCH).
DelimiterBits select_delimiter_bits();

// Every path this CPU runs, scalar first and the fastest last: what the
// selection picks from, and what the tests hold against the scalar one.
std::vector<DelimiterBits> delimiter_bits_this_cpu_runs();

}  // namespace gffgene
