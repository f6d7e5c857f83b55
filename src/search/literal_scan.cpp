// SPDX-License-Identifier: MIT
#include "literal_scan.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "kernel_paths.h"
#include "vector_block.h"

namespace gffgene {

namespace {

char lower(char byte) {
  return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte;
}

bool literal_at(const LiteralScan::Literal& literal, const char* at, const char* end) {
  const std::size_t size = literal.bytes.size();
  if (static_cast<std::size_t>(end - at) < size) return false;
  // Literals are a name or a tag, mostly under 16 bytes: a loop the
  // compiler unrolls costs less than a call to memcmp, which took an eighth
  // of a --children run.
  if (!literal.fold) {
    if (size > 16) return std::memcmp(at, literal.bytes.data(), size) == 0;
    for (std::size_t pos = 0; pos < size; ++pos) {
      if (at[pos] != literal.bytes[pos]) return false;
    }
    return true;
  }
  for (std::size_t pos = 0; pos < size; ++pos) {
    if (lower(at[pos]) != literal.bytes[pos]) return false;
  }
  return true;
}

std::uint64_t word_at(const char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// Whether the `size` bytes at `p` and `q` agree: two overlapping words for
// the common lengths, whose loop exit a byte loop mispredicts at each
// length the values take (a third of a --children run's search).
bool same_bytes(const char* p, const char* q, std::size_t size) {
  if (size >= 8 && size <= 16) {
    return word_at(p) == word_at(q) && word_at(p + size - 8) == word_at(q + size - 8);
  }
  return std::memcmp(p, q, size) == 0;
}

// Whether the value at `at` is `value` (which holds no ';', tab or
// newline): its bytes, then a ';', tab, "\r\n", or a newline after no
// '\r', or the end.
bool value_is(std::string_view value, const char* at, const char* end) {
  if (static_cast<std::size_t>(end - at) < value.size() ||
      !same_bytes(at, value.data(), value.size())) {
    return false;
  }
  const char* after = at + value.size();
  if (after == end || *after == ';' || *after == '\t') return true;
  if (*after == '\n') return after[-1] != '\r';
  return *after == '\r' && after + 1 < end && after[1] == '\n';
}

int hex_value(char byte) {
  if (byte >= '0' && byte <= '9') return byte - '0';
  if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
  if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
  return -1;
}

// Whether the '%' at `at` counts: always, or where it starts an escape of
// a byte marked.
bool escape_counts(const LiteralScan& scan, const char* at, const char* end) {
  if (!scan.escapes_only) return true;
  if (end - at < 3) return false;
  const int high = hex_value(at[1]);
  const int low = hex_value(at[2]);
  return high >= 0 && low >= 0 && scan.escaped[high * 16 + low];
}

unsigned kinds_at(const LiteralScan& scan, const char* begin, const char* at, const char* end) {
  if (scan.looked_at != nullptr) ++*scan.looked_at;
  unsigned kinds = 0;
  for (std::size_t index = 0; index < scan.literal_count; ++index) {
    const LiteralScan::Literal& literal = scan.literals[index];
    if (literal_at(literal, at, end) &&
        !(literal.pass && value_is(literal.pass_value, at + literal.bytes.size(), end))) {
      kinds |= 1u << index;
    }
  }
  if (scan.percent && *at == '%' && escape_counts(scan, at, end)) kinds |= HIT_PERCENT;
  if (scan.comment_lines && *at == '#' && at > begin && at[-1] == '\n') kinds |= HIT_COMMENT;
  return kinds;
}

}  // namespace

namespace {

// The scalar search from `from`, for a search that began at `begin`.
ScanHit find_next_scalar_from(const LiteralScan& scan, const char* begin, const char* from,
                              const char* end) {
  for (const char* at = from; at < end; ++at) {
    if (const unsigned kinds = kinds_at(scan, begin, at, end)) return {at, kinds};
  }
  return {end, 0};
}

}  // namespace

void count_escapes_of(LiteralScan& scan, unsigned char byte) {
  scan.escapes_only = true;
  scan.escaped[byte] = true;
  scan.low_bits[byte & 0x0F] |= static_cast<std::uint8_t>(1u << ((byte >> 4) & 7));
}

ScanHit find_next_scalar(const LiteralScan& scan, const char* begin, const char* end) {
  return find_next_scalar_from(scan, begin, begin, end);
}

namespace {

namespace vb = vector_block;

// How far ahead of the compares the next lines are fetched: a search that
// stops at every gene line to run the rules otherwise waits for memory
// after each stop (10,000 names on 2 MiB folios: 0.25 s at 16 KiB ahead,
// 0.27 s at 8 KiB, 0.30 s at 1-4 KiB, 0.35 s without).
constexpr std::size_t PREFETCH_DISTANCE = 16384;

// ASCII letters differ from their other case in this bit alone. A folded
// compare sets it in the text and in the literal's byte: every byte that
// agrees in either case passes, and a few others (the byte 0x20 apart from
// a literal's non-letter), which the confirm turns away. One compare a
// byte, not two, keeps three literals' vectors in AVX2's 16 registers.
constexpr char CASE_BIT = 0x20;

// The search, written once for every vector path: candidate starts are
// where a literal's first and last bytes agree, or a '%' or '#' stands,
// each confirmed in full by kinds_at. The comment test is always on: the
// callers always ask for it.
// The high hex digit's table for the escape filter: its value v as the
// bit 1 << (v mod 8).
constexpr std::uint8_t HIGH_BITS[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};

// The escape filter needs a byte lookup (AVX-512); elsewhere every '%' is
// a candidate, which the confirm sorts without leaving the search.
template <typename Ops>
constexpr bool HAS_LOOKUP = requires(typename Ops::Byte table, typename Ops::Bytes index) {
  Ops::lookup(table, index);
};

// The search, written once for every vector path: candidate starts are
// where a literal's first and last bytes agree, or a '%' or '#' stands
// (with ESCAPES, a '%' only where the two bytes after it may be the hex of
// a byte marked: the digits' bits agree), each confirmed in full by
// kinds_at. The comment test is always on: the callers always ask for it.
template <typename Ops, std::size_t LITERALS, bool FOLD, bool PERCENT, bool ESCAPES>
GFFGENE_KERNEL_INLINE inline ScanHit find_next_fixed(const LiteralScan& scan, const char* begin,
                                                     const char* end) {
  const auto key = [](char byte) { return FOLD ? static_cast<char>(byte | CASE_BIT) : byte; };
  // One more than the literals, never read: an array may not be empty.
  char first[LITERALS + 1] = {}, last[LITERALS + 1] = {};
  std::size_t last_offset[LITERALS + 1] = {};
  std::size_t longest = 1;
  for (std::size_t index = 0; index < LITERALS; ++index) {
    const std::string& bytes = scan.literals[index].bytes;
    first[index] = key(bytes.front());
    last[index] = key(bytes.back());
    last_offset[index] = bytes.size() - 1;
    if (bytes.size() > longest) longest = bytes.size();
  }
  constexpr bool FILTER = ESCAPES && HAS_LOOKUP<Ops>;
  // How far past its start a step reads: the longest literal, or an
  // escape's two digits.
  const std::size_t reach = FILTER ? std::max<std::size_t>(longest - 1, 2) : longest - 1;
  const std::size_t window = vb::BLOCK + reach;
  if (static_cast<std::size_t>(end - begin) < window) return find_next_scalar(scan, begin, end);
  const std::uint8_t* low_bits_of = scan.low_bits;
  bool filter = FILTER;
  for (std::size_t index = 0; index < LITERALS; ++index) filter &= first[index] != key('%');
  const vb::Found found = vb::find_in_blocks<Ops, PREFETCH_DISTANCE>(
      begin, end, window,
      [=](const char* at, std::uint64_t& mask) GFFGENE_KERNEL_INLINE {
        typename Ops::Bytes head = Ops::load(at);
        typename Ops::Hits any = Ops::eq(head, Ops::splat('#'));
        if constexpr (PERCENT) any = Ops::either(any, Ops::eq(head, Ops::splat('%')));
        if constexpr (FOLD) head = Ops::set_bits(head, Ops::splat(CASE_BIT));
        for (std::size_t index = 0; index < LITERALS; ++index) {
          typename Ops::Bytes tail = Ops::load(at + last_offset[index]);
          if constexpr (FOLD) tail = Ops::set_bits(tail, Ops::splat(CASE_BIT));
          any = Ops::either(any, Ops::both(Ops::eq(head, Ops::splat(first[index])),
                                           Ops::eq(tail, Ops::splat(last[index]))));
        }
        return vb::any_hits<Ops>(any, mask);
      },
      [&](const char* candidate)
          GFFGENE_KERNEL_INLINE { return kinds_at(scan, begin, candidate, end); },
      // Every '%' is a candidate of the vector loop, which stays as short
      // as with no filter; a block it stops at is looked at again, and the
      // '%' whose digits cannot spell a byte marked are dropped there, most
      // blocks with a '%' then never reaching the confirm. Not where a
      // literal starts with '%', whose starts are the same bits.
      [=](const char* at, std::uint64_t mask) GFFGENE_KERNEL_INLINE -> std::uint64_t {
        if constexpr (FILTER) {
          if (filter) {
            // Each byte to its value as a hex digit in the low 4 bits, or
            // to 0x80 and over for others but ':' to '?', '@' and '`'
            // (read as 10-15 and 9: a candidate more): a digit's from its
            // bits flipped by '0', a letter's (either case) from those and
            // 0x20 flipped by 0x70 ('a' to 1), plus 9.
            const auto value = [](const typename Ops::Bytes& bytes) GFFGENE_KERNEL_INLINE {
              const typename Ops::Bytes digit = Ops::flip_bits(bytes, Ops::splat('0'));
              const typename Ops::Bytes letter =
                  Ops::flip_bits(Ops::set_bits(digit, Ops::splat(CASE_BIT)), Ops::splat(0x70));
              return Ops::lowest(Ops::biased(digit, Ops::splat(0x70)),
                                 Ops::biased(letter, Ops::splat(0x79)));
            };
            const std::uint64_t percent = Ops::bits(Ops::eq(Ops::load(at), Ops::splat('%')));
            const typename Ops::Bytes high_bits =
                Ops::lookup(Ops::table(HIGH_BITS), value(Ops::load(at + 1)));
            const typename Ops::Bytes low_bits =
                Ops::lookup(Ops::table(low_bits_of), value(Ops::load(at + 2)));
            return mask & ~(percent & ~Ops::bits(Ops::common_bits(high_bits, low_bits)));
          }
        }
        return mask;
      });
  if (found.at != end) return {found.at, found.what};
  // The steps cover the starts with room for their reach; the last few can
  // still hold a shorter literal, a '%' or a '#'.
  return find_next_scalar_from(scan, begin, end - reach, end);
}

template <typename Ops, std::size_t LITERALS, bool FOLD>
GFFGENE_KERNEL_INLINE inline ScanHit find_next_folded(const LiteralScan& scan, const char* begin,
                                                      const char* end) {
  if (!scan.percent) return find_next_fixed<Ops, LITERALS, FOLD, false, false>(scan, begin, end);
  return scan.escapes_only ? find_next_fixed<Ops, LITERALS, FOLD, true, true>(scan, begin, end)
                           : find_next_fixed<Ops, LITERALS, FOLD, true, false>(scan, begin, end);
}

template <typename Ops, std::size_t LITERALS>
GFFGENE_KERNEL_INLINE inline ScanHit find_next_literals(const LiteralScan& scan, const char* begin,
                                                        const char* end) {
  bool fold = false;
  for (std::size_t index = 0; index < LITERALS; ++index) fold |= scan.literals[index].fold;
  return fold ? find_next_folded<Ops, LITERALS, true>(scan, begin, end)
              : find_next_folded<Ops, LITERALS, false>(scan, begin, end);
}

template <typename Ops>
GFFGENE_KERNEL_INLINE inline ScanHit find_next_in(const LiteralScan& scan, const char* begin,
                                                  const char* end) {
  if (!scan.comment_lines) return find_next_scalar(scan, begin, end);
  switch (scan.literal_count) {
    case 0:
      return find_next_literals<Ops, 0>(scan, begin, end);
    case 1:
      return find_next_literals<Ops, 1>(scan, begin, end);
    case 2:
      return find_next_literals<Ops, 2>(scan, begin, end);
    default:
      return find_next_literals<Ops, 3>(scan, begin, end);
  }
}

}  // namespace

#if defined(__x86_64__)

__attribute__((target("avx2"), flatten)) ScanHit find_next_avx2(const LiteralScan& scan,
                                                                const char* begin,
                                                                const char* end) {
  return find_next_in<vb::Avx2>(scan, begin, end);
}

__attribute__((target("avx512f,avx512bw"), flatten)) ScanHit find_next_avx512(
    const LiteralScan& scan, const char* begin, const char* end) {
  return find_next_in<vb::Avx512bw>(scan, begin, end);
}

#elif defined(__aarch64__)

ScanHit find_next_neon(const LiteralScan& scan, const char* begin, const char* end) {
  return find_next_in<vb::Neon>(scan, begin, end);
}

#endif

namespace {

// Every path, the plain one first and the fastest last.
constexpr LiteralScanPath PATHS[] = {
    {"scalar", find_next_scalar, Isa::baseline},
#if defined(__x86_64__)
    {"avx2", find_next_avx2, Isa::avx2},
    {"avx512", find_next_avx512, Isa::avx512bw},
#elif defined(__aarch64__)
    {"neon", find_next_neon, Isa::neon},
#endif
};

}  // namespace

LiteralScanPath select_literal_scan() {
  static const LiteralScanPath chosen = fastest_path(PATHS);
  return chosen;
}

std::vector<LiteralScanPath> literal_scans_this_cpu_runs() { return paths_this_cpu_runs(PATHS); }

}  // namespace gffgene
