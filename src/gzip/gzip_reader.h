// SPDX-License-Identifier: MIT
// Reading gzip and BGZF files as the lines they hold: detection by the
// first bytes, streaming decompression, every member to the last.
#pragma once

#include <string_view>

#include "byte_source.h"

namespace gffgene {

// True when the input starts with the gzip magic bytes 1f 8b.
bool has_gzip_magic(std::string_view first_bytes);

// Decompresses `compressed`, which starts with a gzip member, through its
// last member; reads of any size, from one byte up, give the same bytes.
// A BGZF-shaped member is decompressed and verified whole before any of its
// bytes are handed out; other members, and BGZF-shaped ones whose deflate
// data does not end where their size field says, stream. Zero bytes after
// the last member are padding. A bad header (header CRC included), bad
// deflate data, a CRC32 or size mismatch, an input that ends inside a
// member, other trailing bytes, a failed read, a failed allocation, or an
// ISA-L that cannot be loaded read as -1: a failure. Never throws once made.
// When `failure` is given, the first failure is noted there: damaged input
// with the compressed offset of the member (or trailing bytes) at fault, a
// failed allocation, an ISA-L that cannot be loaded (ELIBACC), or a failed
// read of `compressed` (which notes its own cause when it can).
ReadFn read_gzip(ReadFn compressed, ReadFailure* failure = nullptr);

}  // namespace gffgene
