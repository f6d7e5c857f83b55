// SPDX-License-Identifier: MIT
// Random name lists and lines over a tiny alphabet, where names overlap each
// other, hold delimiters, tabs and CRs, and stand next to every rule's
// neighbours: shared by the many-name differential tests.
#pragma once

#include <random>
#include <string>
#include <vector>

namespace gffgene::testing {

struct NameAlphabet {
  bool empty_names = true;  // the list's parser never gives one
  bool zero_bytes = true;   // a command line cannot carry one
};

// 1 to 8 names, the last a duplicate of the first when there are several.
inline std::vector<std::string> random_names(std::mt19937& rng, NameAlphabet alphabet = {}) {
  std::vector<std::string> pieces = {"A",  "B",  "1",    ",", "=", ";",
                                     "\t", "\r", "gene", "g", "e", "AB"};
  if (alphabet.zero_bytes) pieces.emplace_back(1, '\0');
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> count(alphabet.empty_names ? 0 : 1, 3);
  std::uniform_int_distribution<int> list_size(1, 8);
  std::vector<std::string> names(static_cast<std::size_t>(list_size(rng)));
  for (std::string& name : names) {
    for (int i = count(rng); i > 0; --i) name += pieces[pick(rng)];
  }
  if (names.size() > 1) names.back() = names.front();
  return names;
}

// Lines made of `token_count` random tokens: the names, their halves and
// longer names, each rule's pattern, and the bytes around them.
inline std::vector<std::string> random_lines(std::mt19937& rng,
                                             const std::vector<std::string>& names,
                                             std::size_t token_count) {
  std::vector<std::string> tokens = {
      "\t",    ",",  "=",  ";",  "gene", "\tgene\t",           "\tgene\t",
      "gene=", "\r", "\n", "\n", "\r\n", std::string(1, '\0'), "x",
      "A",     "1"};
  for (const std::string& name : names) {
    for (const std::string& token :
         {name, name, name.substr(0, name.size() / 2), name.substr(1 % (name.size() + 1)),
          name + "1", "gene=" + name + ";", "," + name, "=" + name + ","}) {
      tokens.push_back(token);
    }
  }
  std::uniform_int_distribution<std::size_t> pick(0, tokens.size() - 1);
  std::string bytes;
  for (std::size_t i = 0; i < token_count; ++i) bytes += tokens[pick(rng)];
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t newline = bytes.find('\n', at);
    const std::size_t end = newline == std::string::npos ? bytes.size() : newline + 1;
    lines.push_back(bytes.substr(at, end - at));
    at = end;
  }
  return lines;
}

}  // namespace gffgene::testing
