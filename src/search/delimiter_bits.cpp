// SPDX-License-Identifier: MIT
#include "delimiter_bits.h"

#include "kernel_paths.h"
#include "vector_block.h"

namespace gffgene {

namespace {

namespace vb = vector_block;

// The kernel, written once for every vector path.
template <typename Ops>
GFFGENE_KERNEL_INLINE inline std::size_t delimiter_bits_in(const char* bytes, std::size_t count,
                                                           std::uint64_t* bits,
                                                           std::uint64_t* ends) {
  const typename Ops::Byte equals = Ops::splat('=');
  const typename Ops::Byte comma = Ops::splat(',');
  const typename Ops::Byte semicolon = Ops::splat(';');
  const typename Ops::Byte newline = Ops::splat('\n');
  const typename Ops::Byte zero = Ops::splat('\0');
  // Must accept the same three bytes as is_delimiter, which the scalar path uses; a delimiter
  // added to one alone would make the paths disagree.
  const auto mark = [&](const typename Ops::Bytes& block) GFFGENE_KERNEL_INLINE {
    return Ops::bits(Ops::either(Ops::either(Ops::eq(block, equals), Ops::eq(block, comma)),
                                 Ops::eq(block, semicolon)));
  };
  const auto mark_ends = [&](const typename Ops::Bytes& block) GFFGENE_KERNEL_INLINE {
    return Ops::bits(Ops::either(Ops::eq(block, newline), Ops::eq(block, zero)));
  };
  // Counts the words written, so both arrays need room for count / 64 rounded up: 70 bytes may
  // fill two. A count of 0 reads and writes nothing and returns 0.
  std::size_t words = 0;
  std::size_t done = 0;
  for (; count - done >= vb::BLOCK; done += vb::BLOCK) {
    const typename Ops::Bytes block = Ops::load(bytes + done);
    // Both words are stored before the test for an end, so the block holding the end is counted
    // too. Its delimiter bits after that end stay set, and a caller has to cut them off at the
    // lowest bit of the ends word.
    bits[words] = mark(block);
    ends[words] = mark_ends(block);
    if (ends[words++] != 0) return words;
  }
  if (done < count) {
    // The bytes past the tail load as zeros: they end nothing.
    const typename Ops::Bytes block = vb::load_first<Ops>(bytes + done, count - done);
    bits[words] = mark(block);
    // The zeros filled in past the tail match the '\0' test, so without the mask every short tail
    // would seem to hold an end. With 70 bytes, 6 are left after the first block and the mask is
    // 63, keeping bits 0 to 5. The delimiter word needs no mask, as zero is no delimiter.
    ends[words++] = mark_ends(block) & ((std::uint64_t{1} << (count - done)) - 1);
  }
  return words;
}

}  // namespace

std::size_t delimiter_bits_scalar(const char* bytes, std::size_t count, std::uint64_t* bits,
                                  std::uint64_t* ends) {
  std::size_t words = 0;
  for (std::size_t done = 0; done < count; done += DELIMITER_BLOCK) {
    std::uint64_t word = 0;
    std::uint64_t end_word = 0;
    const std::size_t size = count - done < DELIMITER_BLOCK ? count - done : DELIMITER_BLOCK;
    for (std::size_t i = 0; i < size; ++i) {
      const char byte = bytes[done + i];
      // Widened before the shift, since i reaches 63 and a bool would shift as an int. A '=' at
      // byte 67 sets bit 3 of the second word.
      word |= static_cast<std::uint64_t>(is_delimiter(byte)) << i;
      end_word |= static_cast<std::uint64_t>(byte == '\n' || byte == '\0') << i;
    }
    bits[words] = word;
    ends[words++] = end_word;
    if (end_word != 0) break;
  }
  return words;
}

#if defined(__x86_64__) || defined(__i386__)

// The target attribute lets this one function use SSE2 whatever the build's flags, and flatten
// inlines the shared kernel into it. Call it only where the CPU runs that path, which the table's
// last column lets the selection check.
__attribute__((target("sse2"), flatten)) std::size_t delimiter_bits_sse2(const char* bytes,
                                                                         std::size_t count,
                                                                         std::uint64_t* bits,
                                                                         std::uint64_t* ends) {
  return delimiter_bits_in<vb::Sse2>(bytes, count, bits, ends);
}

__attribute__((target("avx2"), flatten)) std::size_t delimiter_bits_avx2(const char* bytes,
                                                                         std::size_t count,
                                                                         std::uint64_t* bits,
                                                                         std::uint64_t* ends) {
  return delimiter_bits_in<vb::Avx2>(bytes, count, bits, ends);
}

__attribute__((target("avx512f,avx512bw"), flatten)) std::size_t delimiter_bits_avx512bw(
    const char* bytes, std::size_t count, std::uint64_t* bits, std::uint64_t* ends) {
  return delimiter_bits_in<vb::Avx512bw>(bytes, count, bits, ends);
}

#elif defined(__aarch64__)

std::size_t delimiter_bits_neon(const char* bytes, std::size_t count, std::uint64_t* bits,
                                std::uint64_t* ends) {
  return delimiter_bits_in<vb::Neon>(bytes, count, bits, ends);
}

#endif

namespace {

// Every path, the plain one first and the fastest last.
constexpr DelimiterBits PATHS[] = {
    {"scalar", delimiter_bits_scalar, Isa::baseline},
#if defined(__x86_64__) || defined(__i386__)
    {"sse2", delimiter_bits_sse2, Isa::sse2},
    {"avx2", delimiter_bits_avx2, Isa::avx2},
    {"avx512bw", delimiter_bits_avx512bw, Isa::avx512bw},
#elif defined(__aarch64__)
    {"neon", delimiter_bits_neon, Isa::neon},
#endif
};

}  // namespace

// The static is set once, even when threads race to the first call. The scalar entry needs only
// the baseline, so there is always a path to pick.
DelimiterBits select_delimiter_bits() {
  static const DelimiterBits chosen = fastest_path(PATHS);
  return chosen;
}

std::vector<DelimiterBits> delimiter_bits_this_cpu_runs() { return paths_this_cpu_runs(PATHS); }

}  // namespace gffgene
