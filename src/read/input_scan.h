// SPDX-License-Identifier: MIT
// Choosing how to read the input: regular files by read() and in place,
// everything else (pipes, FIFOs, /dev/stdin on a pipe) as a stream, and
// gzip wherever its first bytes say so.
#pragma once

#include "byte_source.h"
#include "line_matcher.h"

namespace gffgene {

// Hands the matcher every line of the open input `fd`, decompressed when
// it is gzip, until its end or until the matcher wants no more. Returns
// false when a read failed part-way (the lines before the failure have been
// handed out), true otherwise; the cause is noted in `failure` when given.
// A read of a pipe interrupted by a signal asks `interrupted`, when given,
// whether to end the scan there (then false, with no failure noted).
bool scan_input(int fd, const LineMatcher& matcher, ReadFailure* failure = nullptr,
                const InterruptedFn* interrupted = nullptr);

}  // namespace gffgene
