// SPDX-License-Identifier: MIT
#include "isal_loader.h"

#include <dlfcn.h>

namespace gffgene {

// unique_ptr calls this for a non-null handle only, so a record that is not loaded never reaches
// dlclose.
void LibraryCloser::operator()(void* handle) const { dlclose(handle); }

IsalInflate load_isal_inflate(const char* library) noexcept {
  IsalInflate isal;
  // dlopen reports a failure through dlerror alone; nothing is written.
  void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return isal;
  isal.handle.reset(handle);
  isal.inflate_init =
      reinterpret_cast<decltype(&isal_inflate_init)>(dlsym(handle, "isal_inflate_init"));
  isal.inflate = reinterpret_cast<decltype(&isal_inflate)>(dlsym(handle, "isal_inflate"));
  isal.crc32 = reinterpret_cast<decltype(&crc32_gzip_refl)>(dlsym(handle, "crc32_gzip_refl"));
  // With one function missing, `isal` is dropped and its destructor closes the library; returning
  // it instead would make `loaded()` true beside a null pointer.
  if (isal.inflate_init == nullptr || isal.inflate == nullptr || isal.crc32 == nullptr) {
    return IsalInflate{};
  }
  return isal;
}

}  // namespace gffgene
