// SPDX-License-Identifier: MIT
#include "index_format.h"

#include <libdeflate.h>

namespace gffgene::index {

// Checksums the bytes in one libdeflate call from seed 0; empty input gives 0.
std::uint32_t crc32_of(const void* bytes, std::size_t size) {
  return libdeflate_crc32(0, bytes, size);
}

}  // namespace gffgene::index
