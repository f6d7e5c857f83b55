// SPDX-License-Identifier: MIT
// What gffgene-extract's end-to-end tests share: the program, the sample
// files, and a table of runs with their exact output.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"

namespace gffgene::testing::extract_cli {

inline const std::string PROGRAM = GFFGENE_EXTRACT_PROGRAM;
inline const std::string DATA = std::string(GFFGENE_TEST_DATA) + "/extract/";
inline const std::string EXAMPLES = std::string(GFFGENE_EXAMPLES) + "/";

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The lines of `path` that hold every one of `needles`, in order.
inline std::string lines_with(const std::string& path, const std::vector<std::string>& needles) {
  std::istringstream in(read_file(path));
  std::string out;
  for (std::string line; std::getline(in, line);) {
    bool all = true;
    for (const std::string& needle : needles) all = all && line.find(needle) != std::string::npos;
    if (all) out += line + "\n";
  }
  return out;
}

// What status 1 writes on standard error: "not found (COUNTS): NAMES".
inline std::string not_found(const std::string& file, const std::string& counts,
                             const std::string& names) {
  return "gffgene-extract: " + file + ": not found (" + counts + "): " + names + "\n";
}

struct Case {
  const char* why;
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err = {};  // standard error, whole
};

inline void run_cases(const std::vector<Case>& cases, const RunOptions& options = {}) {
  for (const Case& row : cases) {
    const auto run = run_program(PROGRAM, row.args, options);
    EXPECT_EQ(run.status, row.status) << row.why << ": " << run.err;
    EXPECT_EQ(run.out, row.out) << row.why;
    EXPECT_EQ(run.err, row.err) << row.why;
  }
}

}  // namespace gffgene::testing::extract_cli
