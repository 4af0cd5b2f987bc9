# Cross-compiles for 64-bit ARM Linux with Debian's GCC (g++-aarch64-linux-gnu)
# against the cross C library (libc6-dev-arm64-cross). Libraries that only the
# command-line host and the tests need (libsndfile, MPFR, GMP) come from
# Debian's arm64 packages installed beside the native ones (multiarch, in
# /usr/lib/aarch64-linux-gnu; `dpkg --add-architecture arm64` first). Test
# programs run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(armTriple aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${armTriple}-gcc)
set(CMAKE_CXX_COMPILER ${armTriple}-g++)
set(CMAKE_AR ${armTriple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${armTriple}-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP ${armTriple}-strip CACHE FILEPATH "")
set(CMAKE_LIBRARY_ARCHITECTURE ${armTriple})
# Tools that read ARM ELF files, for the export checks.
set(BRIMTONE_TARGET_NM ${armTriple}-nm CACHE STRING "nm that reads the target's object files")
set(BRIMTONE_TARGET_OBJDUMP ${armTriple}-objdump CACHE STRING "objdump that reads the target's object files")

# The cross sysroot first, then the multiarch tree under /, where only the
# aarch64-linux-gnu library folders hold ARM code.
set(CMAKE_FIND_ROOT_PATH /usr/${armTriple} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config answers for the ARM libraries, not the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${armTriple}/pkgconfig:/usr/share/pkgconfig)

# The package is for arm64 whatever machine builds it.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)

# CTest runs the cross-compiled test programs under qemu-user. Their ARM
# dynamic loader and libraries are Debian's arm64 packages (libc6:arm64 and
# the rest, multiarch, in /lib and /usr/lib/aarch64-linux-gnu), so qemu's
# library prefix is the root. (The cross sysroot's own C library,
# /usr/aarch64-linux-gnu, hangs in pthread_create under Debian 12's qemu 7.2;
# the programs are linked against it and run on the newer multiarch one.)
find_program(BRIMTONE_QEMU_AARCH64 qemu-aarch64-static)
if(BRIMTONE_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BRIMTONE_QEMU_AARCH64} -L /)
endif()
