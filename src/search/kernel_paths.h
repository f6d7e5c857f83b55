// SPDX-License-Identifier: MIT
// How every kernel family of this folder lists and picks its paths: one
// table per family, the plain path first and the fastest last, each path
// with what it needs of the CPU. The selection and the tests read the same
// table, so a path cannot be chosen without being tested, nor listed twice.
#pragma once

#include <cstddef>
#include <vector>

#include "cpu_features.h"

namespace gffgene {

// Every path of `table` this CPU runs, in the table's order. A Path has a
// member `Isa needs`.
template <typename Path, std::size_t N>
std::vector<Path> paths_this_cpu_runs(const Path (&table)[N]) {
  const CpuFeatures cpu = cpu_features();
  std::vector<Path> paths;
  for (const Path& path : table) {
    if (cpu.runs(path.needs)) paths.push_back(path);
  }
  return paths;
}

// The last path of `table` this CPU runs; the plain one when the build asks
// for the portable paths (GFFGENE_PORTABLE_SEARCH), so that one is tested
// as the programs run it.
template <typename Path, std::size_t N>
Path fastest_path(const Path (&table)[N]) {
#if defined(GFFGENE_PORTABLE_SEARCH)
  return table[0];
#else
  return paths_this_cpu_runs(table).back();
#endif
}

}  // namespace gffgene
