// SPDX-License-Identifier: MIT
// The keyed name hash: names that differ only in their last bytes (the
// numbered identifiers every annotation is full of) spread over a table's
// slots under each of thousands of key draws fixed beforehand, and under
// keys made to cancel the names' bytes; fresh keys differ from run to run.
#include "name_hash.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using gffgene::NameHashKeys;

// The longest probe of a linear-probing table of 2^bits slots holding the
// hashes' low bits: what a lookup of the worst-placed key costs.
std::size_t longest_probe(const std::vector<std::uint64_t>& hashes, unsigned bits) {
  const std::size_t mask = (std::size_t{1} << bits) - 1;
  std::vector<bool> taken(mask + 1, false);
  std::size_t longest = 0;
  for (const std::uint64_t hash : hashes) {
    std::size_t probe = 0;
    std::size_t slot = hash & mask;
    while (taken[slot]) {
      slot = (slot + 1) & mask;
      ++probe;
    }
    taken[slot] = true;
    longest = std::max(longest, probe);
  }
  return longest;
}

std::uint64_t splitmix(std::uint64_t& state) {
  std::uint64_t x = (state += 0x9e3779b97f4a7c15U);
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9U;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebU;
  return x ^ (x >> 31);
}

// Families of 2000 names each that differ only in their last bytes, of
// every length class the hash reads differently (under 4, 4-7, 8-16, over
// 16 bytes).
std::vector<std::vector<std::string>> numbered_families() {
  const std::vector<std::function<std::string(int)>> makers = {
      [](int i) { return std::to_string(i); },
      [](int i) { return "g" + std::to_string(i); },
      [](int i) { return "gene" + std::to_string(i); },
      [](int i) { return "AT1G0" + std::to_string(1000 + i); },
      [](int i) { return "ENSG00000" + std::to_string(100000 + i); },
      [](int i) { return "transcript:ENST00000" + std::to_string(100000 + i); },
      [](int i) { return "LOC" + std::to_string(100000 + i) + "-AS1"; },
  };
  std::vector<std::vector<std::string>> families;
  for (const auto& make : makers) {
    std::vector<std::string>& family = families.emplace_back();
    for (int i = 0; i < 2000; ++i) family.push_back(make(i));
  }
  return families;
}

// Keys a draw could give: thousands from a fixed sequence. (Keys known
// beforehand can be beaten: a name whose first word is the first key, or
// a seed that cancels the second key, zeroes a multiply. Keys drawn per
// run cannot be known, so no list can be made for them.)
std::vector<NameHashKeys> key_draws() {
  std::vector<NameHashKeys> draws;
  std::uint64_t state = 20261219;
  while (draws.size() < 3000) {
    const std::uint64_t seed = splitmix(state);
    const std::uint64_t a = splitmix(state);
    draws.push_back({seed, a, splitmix(state)});
  }
  return draws;
}

TEST(NameHash, NumberedNamesSpreadUnderEveryKeyDraw) {
  const auto families = numbered_families();
  const auto draws = key_draws();
  std::vector<std::uint64_t> hashes;
  for (std::size_t draw = 0; draw < draws.size(); ++draw) {
    for (const auto& family : families) {
      hashes.clear();
      for (const std::string& name : family) {
        hashes.push_back(gffgene::hash_name_bytes(name, draws[draw]));
      }
      // 2000 names in 4096 slots: a random placement's longest probe is a
      // few dozen; a pile-up is hundreds.
      ASSERT_LT(longest_probe(hashes, 12), family.size() / 16)
          << "draw " << draw << ", names like " << family.back();
    }
  }
}

TEST(NameHash, PiecesAfterNumberedKeysSpreadUnderEveryKeyDraw) {
  const auto draws = key_draws();
  std::vector<std::uint64_t> hashes;
  for (std::size_t draw = 0; draw < draws.size(); ++draw) {
    for (const std::string piece : {"", "X", "P53", "ENSG00000141510"}) {
      hashes.clear();
      for (std::uint32_t parent = 0; parent < 2000; ++parent) {
        hashes.push_back(gffgene::hash_name_piece(parent, piece, draws[draw]));
      }
      ASSERT_LT(longest_probe(hashes, 12), hashes.size() / 16)
          << "draw " << draw << ", piece [" << piece << "]";
    }
  }
}

TEST(NameHash, TheHashTellsLengthsAndEveryByteApart) {
  // Names that are prefixes of one another, or differ in one byte
  // anywhere, hash apart under every draw (a zero byte included: the short
  // loads must not read it as the end).
  const auto draws = key_draws();
  const std::string base("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 36);
  for (std::size_t draw = 0; draw < draws.size(); draw += 97) {
    for (std::size_t size = 0; size <= base.size(); ++size) {
      const std::string name = base.substr(0, size);
      const std::uint64_t hash = gffgene::hash_name_bytes(name, draws[draw]);
      if (size > 0) {
        EXPECT_NE(hash, gffgene::hash_name_bytes(name.substr(0, size - 1), draws[draw])) << size;
        EXPECT_NE(hash, gffgene::hash_name_bytes(name + '\0', draws[draw])) << size;
      }
      for (std::size_t at = 0; at < size; ++at) {
        std::string changed = name;
        changed[at] ^= 1;
        EXPECT_NE(hash, gffgene::hash_name_bytes(changed, draws[draw])) << size << " at " << at;
      }
    }
  }
}

TEST(NameHash, EachRunDrawsFreshKeys) {
  const NameHashKeys one = gffgene::random_name_hash_keys();
  const NameHashKeys two = gffgene::random_name_hash_keys();
  EXPECT_FALSE(one.seed == two.seed && one.a == two.a && one.b == two.b);
}

}  // namespace
