# Cross build for aarch64 Linux with Debian's g++-aarch64-linux-gnu. The C
# library comes with the cross compiler (/usr/aarch64-linux-gnu); every other
# library and its pkg-config file is looked for in GFFGENE_AARCH64_SYSROOT, a
# directory of unpacked arm64 packages (.ci/aarch64 makes one). Programs run
# under qemu-user with that directory as the root of their libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(GFFGENE_AARCH64_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../build/sysroot-arm64"
    CACHE PATH "Unpacked arm64 packages: the libraries to link and to run with")
# try_compile projects read this file again and need the same directory.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES GFFGENE_AARCH64_SYSROOT)

set(CMAKE_FIND_ROOT_PATH "${GFFGENE_AARCH64_SYSROOT}" /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The host's pkg-config, reading only the arm64 .pc files, its paths put
# under the sysroot.
set(ENV{PKG_CONFIG_LIBDIR}
    "${GFFGENE_AARCH64_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${GFFGENE_AARCH64_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${GFFGENE_AARCH64_SYSROOT}")

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L "${GFFGENE_AARCH64_SYSROOT}")
