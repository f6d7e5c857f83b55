// SPDX-License-Identifier: MIT
// The hash of a batch lookup's names and tokens, keyed per run: with keys
// drawn from the kernel's random source, no list can be made whose names
// pile up in one place of the table.
#pragma once

#include <cstdint>
#include <string_view>

namespace gffgene {

struct NameHashKeys {
  std::uint64_t seed;
  std::uint64_t a;
  std::uint64_t b;
};

// Fresh keys: from getrandom, or, where it fails (an old kernel, a sandbox
// that refuses it), from the 16 bytes the kernel hands every process at
// exec (AT_RANDOM) mixed with the clock, so that they still differ from
// run to run and cannot be known beforehand.
NameHashKeys random_name_hash_keys();

// A multiply-fold hash over 8-byte loads: the tokens are short (a gene name
// is rarely longer than 16 bytes), so two overlapping loads read every byte
// of most of them, and the length keeps keys of different sizes apart.
// Every operand of a multiply holds a key, so that no chosen bytes can zero
// it out.
std::uint64_t hash_name_bytes(std::string_view bytes, const NameHashKeys& keys);

// The hash of `bytes` that follow the key numbered `parent`: a piece of a
// name, after the pieces before it.
std::uint64_t hash_name_piece(std::uint32_t parent, std::string_view bytes,
                              const NameHashKeys& keys);

}  // namespace gffgene
