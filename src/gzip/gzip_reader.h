// SPDX-License-Identifier: MIT
// Reading gzip and BGZF files as the lines they hold: detection by the
// first bytes, streaming decompression, every member to the last.
#pragma once

#include <string_view>

#include "byte_source.h"
#include "isal_loader.h"

namespace gffgene {

// True when the input starts with the gzip magic bytes 1f 8b.
bool has_gzip_magic(std::string_view first_bytes);

// Decompresses `compressed`, which starts with a gzip member, through its
// last member; reads of any size, from one byte up, give the same bytes,
// and the same bytes before a failure. A member whose header holds BGZF's
// size subfield is inflated and verified whole (its text against its CRC32
// and size field, whatever those and the subfield say) before any of its
// bytes are handed out, unless it inflates to more than the 64 KiB a BGZF
// member may hold: that one, and every other member, streams: each of its
// bytes is handed out as it is inflated, except the member's last, which
// waits for the trailer (so a member's last line is never handed out
// unchecked). Members are inflated by `isal_library` where it loads, by
// zlib where it does not, and BGZF members that verify whole by libdeflate.
// Zero bytes after the last member are padding. A bad header (header CRC included),
// bad deflate data, a CRC32 or size mismatch, an input that ends inside a
// member, other trailing bytes, a failed read or a failed allocation read
// as -1: a failure. Never throws once made.
// When `failure` is given, the first failure is noted there: damaged input
// with the compressed offset of the member (or trailing bytes) at fault, a
// failed allocation, or a failed read of `compressed` (which notes its own
// cause when it can).
ReadFn read_gzip(ReadFn compressed, ReadFailure* failure = nullptr,
                 const char* isal_library = ISAL_LIBRARY);

}  // namespace gffgene
