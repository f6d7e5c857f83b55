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

bool CpuFeatures::runs(Isa isa) const {
  switch (isa) {
    case Isa::baseline:
      return true;
#if defined(__x86_64__)
    case Isa::sse2:
      return true;  // part of the x86-64 baseline
#elif defined(__i386__)
    case Isa::sse2:
      return CPU_FEATURE_ACTIVE(SSE2);
#endif
    case Isa::avx2:
      return avx2;
    case Isa::avx512bw:
      // The AVX-512 paths also use AVX2 instructions at their edges.
      return avx512bw && avx2;
#if defined(__aarch64__)
    case Isa::neon:
      return true;  // part of the aarch64 baseline
#endif
    default:
      return false;
  }
}

}  // namespace gffgene
