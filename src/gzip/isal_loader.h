// SPDX-License-Identifier: MIT
// ISA-L's streaming inflate and its CRC32, loaded at run time: a run over
// plain text never maps the library, and Debian ships ISA-L as a shared
// library only.
#pragma once

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <memory>

namespace gffgene {

// The soname of the ISA-L the program is built against.
inline constexpr const char* ISAL_LIBRARY = "libisal.so.2";

struct LibraryCloser {
  void operator()(void* handle) const;
};

// The loaded library and the functions taken from it. `handle` owns the
// library; the functions are valid while it lives and are all set or all
// null.
struct IsalInflate {
  std::unique_ptr<void, LibraryCloser> handle;
  decltype(&isal_inflate_init) inflate_init = nullptr;
  decltype(&isal_inflate) inflate = nullptr;
  decltype(&crc32_gzip_refl) crc32 = nullptr;  // gzip's CRC32, from `crc32(0, ...)` on

  bool loaded() const { return handle != nullptr; }
};

// Loads `library`. A library that cannot be loaded, or that lacks one of the
// functions, gives a record that is not loaded. Writes no message and never
// throws.
IsalInflate load_isal_inflate(const char* library = ISAL_LIBRARY) noexcept;

}  // namespace gffgene
