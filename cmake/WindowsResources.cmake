enable_language(RC)

# What every Windows executable of Quenipor gets: the application manifest (common controls 6,
# per-monitor DPI awareness, no elevation, the build's processor architecture), a version
# resource (product Quenipor, the project's version), and a test that it is an executable of the
# build's architecture that imports nothing but Windows' own DLLs.
#
# quenipor_windows_resources(<target> DESCRIPTION <text>)
#   Adds the manifest and the version resource to an executable target; <text> is the file
#   description Explorer shows (ASCII).
# quenipor_check_windows_imports(<target>)
#   Adds the test <target>_imports_only_windows_dlls, which also checks the machine type, the
#   large-address-aware flag and the manifest's architecture.

# The architecture as the manifest and objdump name it: x86_64 (amd64, pei-x86-64) or x86
# (x86, pei-i386).
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(QUENIPOR_MANIFEST_ARCHITECTURE amd64)
  set(QUENIPOR_PE_FORMAT pei-x86-64)
elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86")
  set(QUENIPOR_MANIFEST_ARCHITECTURE x86)
  set(QUENIPOR_PE_FORMAT pei-i386)
else()
  message(FATAL_ERROR "Windows build for '${CMAKE_SYSTEM_PROCESSOR}': only x86_64 and x86 are known")
endif()
set(QUENIPOR_RC_MANIFEST ${CMAKE_BINARY_DIR}/windows/Quenipor.manifest)
configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/Quenipor.manifest ${QUENIPOR_RC_MANIFEST} @ONLY)

function(quenipor_windows_resources target)
  cmake_parse_arguments(ARG "" "DESCRIPTION" "" ${ARGN})
  if(NOT ARG_DESCRIPTION)
    message(FATAL_ERROR "quenipor_windows_resources(${target}): DESCRIPTION is required")
  endif()
  set(QUENIPOR_RC_DESCRIPTION "${ARG_DESCRIPTION}")
  get_target_property(QUENIPOR_RC_NAME ${target} OUTPUT_NAME)
  if(NOT QUENIPOR_RC_NAME)
    set(QUENIPOR_RC_NAME ${target})
  endif()
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/VersionInfo.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  # The resource compiler reads the manifest: rebuild when it changes.
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${QUENIPOR_RC_MANIFEST})
endfunction()

function(quenipor_check_windows_imports target)
  add_test(NAME ${target}_imports_only_windows_dlls
           COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DEXE=$<TARGET_FILE:${target}>
                   -DFORMAT=${QUENIPOR_PE_FORMAT} -DARCHITECTURE=${QUENIPOR_MANIFEST_ARCHITECTURE}
                   -P ${PROJECT_SOURCE_DIR}/cmake/CheckWindowsImports.cmake)
endfunction()
