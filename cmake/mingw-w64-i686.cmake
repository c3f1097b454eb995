# Cross build for 32-bit Windows (x86), the executables that start on every PC, the old office
# ones with a 32-bit Windows too, with Debian's MinGW-w64 (g++-mingw-w64-i686-posix,
# mingw-w64-i686-dev, libz-mingw-w64-dev). The tests run under Wine's 32-bit loader (wine32:i386)
# in a 64-bit prefix, as 32-bit programs run on a 64-bit Windows.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(QUENIPOR_MINGW_TRIPLET i686-w64-mingw32)
# Large address aware: on a 64-bit Windows the process gets 4 GiB of address space instead of
# 2 GiB, room for the largest archives' tables in memory at once.
set(QUENIPOR_MINGW_LINKER_FLAGS "-Wl,--large-address-aware")
# The wine script, which starts the 32-bit loader; never wine64, which cannot run it.
set(QUENIPOR_WINE_NAMES wine)
include(${CMAKE_CURRENT_LIST_DIR}/MinGwToolchain.cmake)
