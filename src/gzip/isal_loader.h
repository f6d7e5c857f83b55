// SPDX-License-Identifier: MIT
// ISA-L's streaming inflate, loaded at run time: a run over plain text never
// maps the library, and Debian ships ISA-L as a shared library only.
#pragma once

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

  bool loaded() const { return handle != nullptr; }
};

// Loads `library`. A library that cannot be loaded, or that lacks one of the
// functions, gives a record that is not loaded. Writes no message and never
// throws.
IsalInflate load_isal_inflate(const char* library = ISAL_LIBRARY) noexcept;

}  // namespace gffgene
