# libdeflate for the Windows build. Debian has no MinGW package of libdeflate, so its own
# source package (the version pinned below, the one the Linux build links) is fetched and
# compiled once into the build tree with its own Makefile, as a static library with this
# build's C compiler.
#
# Defines LibDeflate::LibDeflate, the same name the Linux build gives the system's libdeflate.
include(ExternalProject)

set(QUENIPOR_LIBDEFLATE_VERSION 1.14-1)
set(QUENIPOR_LIBDEFLATE_PREFIX ${CMAKE_BINARY_DIR}/libdeflate)
set(QUENIPOR_LIBDEFLATE_INSTALL ${QUENIPOR_LIBDEFLATE_PREFIX}/install)
set(QUENIPOR_LIBDEFLATE_SOURCE ${QUENIPOR_LIBDEFLATE_PREFIX}/debian/libdeflate)

# The Makefile names a MinGW static library "libdeflatestatic.lib" (an ordinary archive). The
# archiver is named outright: the Makefile cannot derive it from a "-posix" compiler's name.
ExternalProject_Add(libdeflate_debian_source
  PREFIX ${QUENIPOR_LIBDEFLATE_PREFIX}
  DOWNLOAD_COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/fetch-debian-source.sh
                   libdeflate ${QUENIPOR_LIBDEFLATE_VERSION} ${QUENIPOR_LIBDEFLATE_PREFIX}/debian
  SOURCE_DIR ${QUENIPOR_LIBDEFLATE_SOURCE}
  UPDATE_COMMAND ""
  CONFIGURE_COMMAND ""
  BUILD_IN_SOURCE TRUE
  # Someone else's code: its warnings are not ours to read on every build.
  BUILD_COMMAND make CC=${CMAKE_C_COMPILER} AR=${CMAKE_AR} "CFLAGS=-w" libdeflatestatic.lib
  INSTALL_COMMAND ${CMAKE_COMMAND} -E make_directory ${QUENIPOR_LIBDEFLATE_INSTALL}/lib
          ${QUENIPOR_LIBDEFLATE_INSTALL}/include
  COMMAND ${CMAKE_COMMAND} -E copy ${QUENIPOR_LIBDEFLATE_SOURCE}/libdeflatestatic.lib
          ${QUENIPOR_LIBDEFLATE_INSTALL}/lib/libdeflate.a
  COMMAND ${CMAKE_COMMAND} -E copy ${QUENIPOR_LIBDEFLATE_SOURCE}/libdeflate.h
          ${QUENIPOR_LIBDEFLATE_INSTALL}/include/libdeflate.h
  BUILD_BYPRODUCTS ${QUENIPOR_LIBDEFLATE_INSTALL}/lib/libdeflate.a
)

# The include folder must exist when the build files are generated, before libdeflate is built.
file(MAKE_DIRECTORY ${QUENIPOR_LIBDEFLATE_INSTALL}/include)
add_library(LibDeflate::LibDeflate STATIC IMPORTED GLOBAL)
set_target_properties(LibDeflate::LibDeflate PROPERTIES
  IMPORTED_LOCATION ${QUENIPOR_LIBDEFLATE_INSTALL}/lib/libdeflate.a
  INTERFACE_INCLUDE_DIRECTORIES ${QUENIPOR_LIBDEFLATE_INSTALL}/include)
# Whatever links LibDeflate::LibDeflate waits for libdeflate to be built.
add_dependencies(LibDeflate::LibDeflate libdeflate_debian_source)
