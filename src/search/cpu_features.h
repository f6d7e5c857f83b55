// SPDX-License-Identifier: MIT
// What the CPU runs, as the vector kernels' selection asks it. On x86 the
// answer comes from what the C library learnt at start-up (glibc's
// <sys/platform/x86.h>): libgcc's __builtin_cpu_supports runs CPUID in a
// constructor of every process that links it, about 9 us a leaf under a
// hypervisor, a tenth of a lookup that ends in the first block. The C
// library's tunables also reach it: GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX512BW
// makes a run take the AVX2 paths, as on a CPU without AVX-512.
#pragma once

namespace gffgene {

// What a kernel's path needs of the CPU. `baseline` is what every build for
// the target runs: the plain paths, and NEON on aarch64.
enum class Isa { baseline, sse2, avx2, avx512bw, neon };

struct CpuFeatures {
  bool avx2 = false;
  bool avx512bw = false;  // usable: the CPU has it and the kernel saves its state

  bool runs(Isa isa) const;
};

// Reads the features; cheap enough to ask at each selection.
CpuFeatures cpu_features();

}  // namespace gffgene
