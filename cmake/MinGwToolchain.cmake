# What both Windows toolchains share: the cross build with Debian's MinGW-w64 for the target
# that the including file names, and Wine to run its tests. Included by mingw-w64-x86_64.cmake
# and mingw-w64-i686.cmake.
# REQUIRES: CMAKE_SYSTEM_PROCESSOR and QUENIPOR_MINGW_TRIPLET set by the including file.
set(CMAKE_SYSTEM_NAME Windows)
# The posix flavour of the compilers: its C++ library has std::mutex and std::thread (the
# win32 flavour of GCC 12 has neither); winpthreads is linked in statically below.
set(CMAKE_C_COMPILER ${QUENIPOR_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUENIPOR_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QUENIPOR_MINGW_TRIPLET}-windres)

# Libraries and headers only from the MinGW-w64 tree; programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${QUENIPOR_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Release at -O2, the level the Linux build is tested at (RelWithDebInfo), without its debug
# information, which would make the executables many times larger. (GCC 12 at -O3 also warns
# falsely about std::string's inlined copies, GCC bug 105651.) Set as the cache's value: the
# platform's defaults would otherwise append -O3 to any initial value.
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags of the Release build")

# Self-contained executables: the C++ and GCC run-times and winpthreads are linked in, so an
# executable copied alone onto a Windows machine imports nothing but Windows' own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static ${QUENIPOR_MINGW_LINKER_FLAGS}")

# Wine runs the cross-built test executables (add_test with a target, and gtest discovery):
# the loader of the target's width (wine64, or wine of the package wine32:i386).
find_program(QUENIPOR_WINE NAMES ${QUENIPOR_WINE_NAMES} PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(QUENIPOR_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUENIPOR_WINE})
endif()
