// SPDX-License-Identifier: MIT
// Does a line hold a short byte string? The rules ask this three times for
// every candidate line, so it runs vectorised where the CPU allows. The path
// is picked once per run (select_substring_search) and handed to whoever
// searches; nothing here keeps state.
#pragma once

#include <string_view>
#include <vector>

#include "cpu_features.h"

namespace gffgene {

// True when `needle` occurs in `haystack`, byte for byte.
using SubstringSearchFn = bool (*)(std::string_view haystack, std::string_view needle);

// The paths: the C library's memmem, and a vector filter on the needle's
// first and last bytes, confirmed with memcmp (AVX2 and AVX-512BW on x86,
// NEON on aarch64).
bool contains_bytes_memmem(std::string_view haystack, std::string_view needle);
#if defined(__x86_64__) || defined(__i386__)
bool contains_bytes_avx2(std::string_view haystack, std::string_view needle);
bool contains_bytes_avx512bw(std::string_view haystack, std::string_view needle);
#endif
#if defined(__aarch64__)
bool contains_bytes_neon(std::string_view haystack, std::string_view needle);
#endif

struct SubstringSearch {
  const char* name;  // "memmem", "avx2", "avx512bw" or "neon"
  SubstringSearchFn contains;
  Isa needs;
};

// The fastest path this CPU runs, chosen at the first call; memmem when the build asks for it
// (GFFGENE_PORTABLE_SEARCH), so that path is tested as well.
SubstringSearch select_substring_search();

// Every path this CPU runs, memmem first and the fastest last: what the
// selection picks from, and what the tests and the fuzzer
// hold against memmem.
std::vector<SubstringSearch> substring_searches_this_cpu_runs();

}  // namespace gffgene
