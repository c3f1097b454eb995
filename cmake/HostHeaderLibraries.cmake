# Header-only libraries for the Windows build, taken from the build machine's Debian packages
# (libcli11-dev, nlohmann-json3-dev, libxxhash-dev): they are plain C or C++ and the same for
# every target. Only each library's own folder (or its one header) is put on the include path,
# through a link under the build tree; the build machine's /usr/include as a whole never is,
# since its C library headers would shadow MinGW's.
#
# Defines CLI11::CLI11, nlohmann_json::nlohmann_json and xxHash::xxhash, the names the Linux
# build defines.
set(QUENIPOR_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${QUENIPOR_HOST_HEADERS})

function(quenipor_host_header_library target folder)
  if(NOT EXISTS /usr/include/${folder})
    message(FATAL_ERROR "/usr/include/${folder} is missing: install the packages of scripts/packages.txt")
  endif()
  file(CREATE_LINK /usr/include/${folder} ${QUENIPOR_HOST_HEADERS}/${folder} SYMBOLIC)
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${QUENIPOR_HOST_HEADERS})
endfunction()

quenipor_host_header_library(CLI11::CLI11 CLI)
quenipor_host_header_library(nlohmann_json::nlohmann_json nlohmann)

# xxHash is one header, used inline (XXH_INLINE_ALL): the header alone is linked.
if(NOT EXISTS /usr/include/xxhash.h)
  message(FATAL_ERROR "/usr/include/xxhash.h is missing: install the packages of scripts/packages.txt")
endif()
file(CREATE_LINK /usr/include/xxhash.h ${QUENIPOR_HOST_HEADERS}/xxhash.h SYMBOLIC)
add_library(xxHash::xxhash INTERFACE IMPORTED GLOBAL)
set_target_properties(xxHash::xxhash PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${QUENIPOR_HOST_HEADERS})
