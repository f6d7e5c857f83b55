// Does a line hold a short byte string? The rules ask this four times for
// every candidate line, so it runs vectorised where the CPU allows.
#pragma once

#include <string_view>

namespace gffgene {

// True when `needle` occurs in `haystack`, byte for byte.
bool contains_bytes(std::string_view haystack, std::string_view needle);

// The two paths behind contains_bytes, for the tests: the C library's
// memmem, and an AVX2 filter on the needle's first and last bytes.
bool contains_bytes_memmem(std::string_view haystack, std::string_view needle);
bool contains_bytes_avx2(std::string_view haystack, std::string_view needle);

}  // namespace gffgene
