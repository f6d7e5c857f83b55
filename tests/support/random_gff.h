// SPDX-License-Identifier: MIT
// Random small inputs over a tiny alphabet, where spurious, overlapping and
// near-miss matches are common: shared by the differential tests.
#pragma once

#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace gffgene::testing {

inline std::string random_gff_bytes(std::mt19937& rng, std::string_view name,
                                    std::size_t token_count) {
  const std::string n(name);
  const std::string prefix = n.substr(0, n.size() / 2);
  const std::vector<std::string> tokens = {
      "\t",       ",",           "=",    ";",  "gene",
      "\tgene\t", "\tgene\t",    n,      n,    prefix,
      "gene=",    "\r",          "\n",   "\n", std::string(1, '\0'),
      "x",        "e\t",         "\tg",  "g",  "gene=" + n + ";",
      "," + n,    "=" + n + ",", n + "1"};
  std::uniform_int_distribution<std::size_t> pick(0, tokens.size() - 1);
  std::string bytes;
  for (std::size_t i = 0; i < token_count; ++i) {
    bytes += tokens[pick(rng)];
  }
  return bytes;
}

}  // namespace gffgene::testing
