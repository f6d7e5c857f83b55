// Reading gzip and BGZF files as the lines they hold: detection by the
// first bytes, streaming decompression, every member to the last.
#pragma once

#include <string_view>

#include "byte_source.h"

namespace gffgene {

// True when the input starts with the gzip magic bytes 1f 8b.
bool has_gzip_magic(std::string_view first_bytes);

// Decompresses `compressed`, which starts with a gzip member, through its
// last member. BGZF members are each decompressed and verified whole before
// any of their bytes are handed out; other members stream. A bad header,
// bad deflate data, a CRC32 or size mismatch, an input that ends inside a
// member, or trailing bytes that are no gzip member read as -1: a failure.
ReadFn read_gzip(ReadFn compressed);

}  // namespace gffgene
