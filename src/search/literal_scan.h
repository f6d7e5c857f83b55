// SPDX-License-Identifier: MIT
// The next place in a block where a line may need a closer look: where one
// of up to three literals starts (each exact or ASCII case-folded), where a
// '%' stands (an escape that could hide a literal), or where a line starts
// with '#' (at the '#'). The path is picked once per run (select_literal_scan); nothing
// here keeps state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cpu_features.h"

namespace gffgene {

inline constexpr std::size_t MAX_SCAN_LITERALS = 3;

struct LiteralScan {
  struct Literal {
    std::string bytes;  // not empty; lower case when `fold`
    bool fold = false;
    // When `pass`: a place where the literal stands followed by a value
    // equal to `pass_value` is none of its. The value runs to the first
    // ';', tab or newline (less a '\r' before the newline) or the search's
    // end: a caller that has already seen a value need not stop at it
    // again, line after line. `pass_value` holds no ';', tab or newline.
    bool pass = false;
    std::string_view pass_value;
  };
  Literal literals[MAX_SCAN_LITERALS];
  std::size_t literal_count = 0;
  bool percent = false;  // also stop at every '%' (but see escapes_only)
  // With `percent`: a '%' counts only where it starts an escape ("%4E":
  // two hex digits, either case) that spells a byte marked here, so that
  // the escapes of other bytes (NCBI's "%2C", "%3B" in its notes) never
  // stop the search. Set by count_escapes_of.
  bool escapes_only = false;
  bool escaped[256] = {};
  // The vector paths' filter on those escapes: for each low hex digit's
  // value, a bit for each high digit's value (mod 8) marked with it.
  std::uint8_t low_bits[16] = {};
  // When set, counts the places looked at in full (the scalar path: every
  // one; the vector paths: their candidates), for the tests.
  std::size_t* looked_at = nullptr;
  bool comment_lines = false;  // also stop at every '#' after a '\n'; the vector paths want it on
};

// Makes the escapes of `byte` count (and with it, escapes_only on).
void count_escapes_of(LiteralScan& scan, unsigned char byte);

// Which of the scan's conditions hold at a position: bit i for literal i.
inline constexpr unsigned HIT_PERCENT = 1u << MAX_SCAN_LITERALS;
inline constexpr unsigned HIT_COMMENT = HIT_PERCENT << 1;

struct ScanHit {
  const char* at;  // the first position in [begin, end) where one holds, or end
  unsigned kinds;  // what holds there; 0 at end
};

// A literal counts only when it lies whole in [begin, end); a '#' only
// when the '\n' before it lies in [begin, end) too.
using LiteralScanFn = ScanHit (*)(const LiteralScan& scan, const char* begin, const char* end);

ScanHit find_next_scalar(const LiteralScan& scan, const char* begin, const char* end);
#if defined(__x86_64__)
ScanHit find_next_avx2(const LiteralScan& scan, const char* begin, const char* end);
ScanHit find_next_avx512(const LiteralScan& scan, const char* begin, const char* end);
#endif
#if defined(__aarch64__)
ScanHit find_next_neon(const LiteralScan& scan, const char* begin, const char* end);
#endif

struct LiteralScanPath {
  const char* name;  // "scalar", "avx2", "avx512" or "neon"
  LiteralScanFn find_next;
  Isa needs;
};

// The fastest path this CPU runs, chosen at the first call; the scalar one when the build asks for
// the portable paths (GFFGENE_PORTABLE_SEARCH).
LiteralScanPath select_literal_scan();

// Every path this CPU runs, scalar first and the fastest last: what the
// selection picks from, and what the tests hold against the scalar one.
std::vector<LiteralScanPath> literal_scans_this_cpu_runs();

}  // namespace gffgene
