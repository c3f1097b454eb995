# The warnings of the project's own code, as two INTERFACE targets that every target of src/,
# tests/, tools/, bench/ and fuzz/ links PRIVATE. Third-party code built in the tree
# (googletest and libzip on Windows) keeps its own flags: its warnings are not ours to fix.
#
# quenipor_warnings
#   -Wall -Wextra -Wpedantic, a name that hides another (-Wshadow), a class with virtual
#   functions whose destructor is not virtual (-Wnon-virtual-dtor); errors with QUENIPOR_WERROR.
#   Unused parameters are allowed: interfaces and fakes implement functions whose every
#   argument not all of them need.
# quenipor_conversion_warnings
#   An implicit conversion that may change a value (-Wconversion) or its sign
#   (-Wsign-conversion). The code writes its narrowing casts out, on 64 and on 32 bits (where
#   size_t is narrower than a file offset), so every target links it: src/, tests/, tools/,
#   bench/ and fuzz/. A target whose code does not yet do so leaves this one out, with a line
#   here naming it, until its casts are written (none does today).
option(QUENIPOR_WERROR "Stop the build at a warning in the project's own code" ON)

add_library(quenipor_warnings INTERFACE)
target_compile_options(quenipor_warnings INTERFACE
  "$<$<COMPILE_LANGUAGE:CXX>:-Wall;-Wextra;-Wpedantic;-Wno-unused-parameter;-Wshadow;-Wnon-virtual-dtor>")
if(QUENIPOR_WERROR)
  target_compile_options(quenipor_warnings INTERFACE "$<$<COMPILE_LANGUAGE:CXX>:-Werror>")
endif()

add_library(quenipor_conversion_warnings INTERFACE)
target_compile_options(quenipor_conversion_warnings INTERFACE
  "$<$<COMPILE_LANGUAGE:CXX>:-Wconversion;-Wsign-conversion>")

# GCC's flow analysis, run over code that AddressSanitizer and UBSan instrument, reports
# std::function members in libstdc++'s own headers (std::regex's states) as maybe used
# uninitialized, which no uninstrumented build reports. The plain build keeps that warning.
if(QUENIPOR_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(quenipor_warnings INTERFACE
    "$<$<COMPILE_LANGUAGE:CXX>:-Wno-maybe-uninitialized>")
endif()
