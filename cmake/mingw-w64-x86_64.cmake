# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 compilers
# (g++-mingw-w64-x86-64-posix). Test programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingwTriple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingwTriple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingwTriple}-g++-posix)
set(CMAKE_RC_COMPILER ${mingwTriple}-windres)
set(CMAKE_AR ${mingwTriple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${mingwTriple}-ranlib CACHE FILEPATH "")
set(BRIMTONE_MINGW_OBJDUMP ${mingwTriple}-objdump CACHE STRING "objdump that reads PE files")

set(CMAKE_FIND_ROOT_PATH /usr/${mingwTriple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything carries its C and C++ runtimes (libgcc, libstdc++, winpthread)
# inside: a plug-in that needs libstdc++-6.dll beside it does not load in a
# user's host, and the test programs run under Wine without a DLL path.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# CTest runs the cross-compiled test programs under Wine. The environment
# (WINEPREFIX, WINEDEBUG, WINEDLLOVERRIDES) comes from the test preset and
# scripts/test-windows.sh.
find_program(BRIMTONE_WINE wine)
if(BRIMTONE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BRIMTONE_WINE})
endif()
