// SPDX-License-Identifier: MIT
#include "cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#if defined(__clang__)
// The header spells C's _Bool, which GCC's C++ takes and clang's does not.
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#endif

namespace gffgene {

CpuFeatures cpu_features() {
  CpuFeatures features;
#if defined(__x86_64__) || defined(__i386__)
  // ACTIVE, not PRESENT: the kernel must also save the vector registers.
  features.avx2 = CPU_FEATURE_ACTIVE(AVX2);
  features.avx512bw = CPU_FEATURE_ACTIVE(AVX512BW);
#endif
  return features;
}

}  // namespace gffgene
