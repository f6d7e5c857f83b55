// SPDX-License-Identifier: MIT
// Where a line's delimiters stand, 64 bytes at a time: how the batch
// search cuts a gene line into the tokens it looks up. The delimiters are
// '=', ',' and ';', the bytes every naming rule puts around a name.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gffgene {

inline constexpr int DELIMITER_BLOCK = 64;  // bytes a call of delimiter_bits covers

inline bool is_delimiter(char byte) { return byte == '=' || byte == ',' || byte == ';'; }

// Bit i set when bytes[i] is one of D ('=', ',' or ';'), for 64 bytes from
// `bytes`: how a line is cut into tokens. The vector path of the target's
// baseline (SSE2 on x86-64, NEON on aarch64) is the one used, unless the
// build asks for the portable paths (GFFGENE_PORTABLE_SEARCH); each is
// tested against the scalar one.
std::uint64_t delimiter_bits_scalar(const char* bytes);
#if defined(__SSE2__)
std::uint64_t delimiter_bits_sse2(const char* bytes);
#endif
#if defined(__aarch64__)
std::uint64_t delimiter_bits_neon(const char* bytes);
#endif
#if defined(__x86_64__)
// Where the CPU has AVX-512BW: the first `count` (at most 64) bytes only,
// read by a masked load, so that a line's tail needs no copy; the bits
// past `count` are clear.
std::uint64_t delimiter_bits_avx512(const char* bytes, std::size_t count);
#endif
// Whether the search cuts lines with delimiter_bits_avx512: the CPU has
// AVX-512BW and the build does not ask for the portable paths.
bool delimiter_bits_avx512_chosen();

}  // namespace gffgene
