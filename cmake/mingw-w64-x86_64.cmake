# Cross build for 64-bit Windows (x86_64) with Debian's MinGW-w64 (g++-mingw-w64-x86-64-posix,
# mingw-w64-x86-64-dev, libz-mingw-w64-dev); the tests run under wine64.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QUENIPOR_MINGW_TRIPLET x86_64-w64-mingw32)
set(QUENIPOR_MINGW_LINKER_FLAGS "")
set(QUENIPOR_WINE_NAMES wine64 wine)
include(${CMAKE_CURRENT_LIST_DIR}/MinGwToolchain.cmake)
