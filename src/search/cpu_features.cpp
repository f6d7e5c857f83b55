// SPDX-License-Identifier: MIT
#include "cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/platform/x86.h>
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
