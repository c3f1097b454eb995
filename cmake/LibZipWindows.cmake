# libzip for the Windows build. Debian has no MinGW package of libzip, so its own source
# package (the version pinned below) is fetched and compiled once into the build tree, as a
# static library with this build's toolchain and MinGW's static zlib. Without crypto, bzip2 or
# lzma: the backup stores deflated data and reads it back, nothing else.
#
# Defines LibZip::LibZip, the same name the Linux build gives the system's libzip.
# REQUIRES: ZLIB::ZLIB found as a static library.
include(ExternalProject)

set(QUENIPOR_LIBZIP_VERSION 1.7.3-1)
set(QUENIPOR_LIBZIP_PREFIX ${CMAKE_BINARY_DIR}/libzip)
set(QUENIPOR_LIBZIP_INSTALL ${QUENIPOR_LIBZIP_PREFIX}/install)
get_target_property(QUENIPOR_ZLIB_LIBRARY ZLIB::ZLIB IMPORTED_LOCATION)
if(NOT QUENIPOR_ZLIB_LIBRARY)
  get_target_property(QUENIPOR_ZLIB_LIBRARY ZLIB::ZLIB IMPORTED_LOCATION_RELEASE)
endif()

ExternalProject_Add(libzip_debian_source
  PREFIX ${QUENIPOR_LIBZIP_PREFIX}
  DOWNLOAD_COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/fetch-debian-source.sh
                   libzip ${QUENIPOR_LIBZIP_VERSION} ${QUENIPOR_LIBZIP_PREFIX}/debian
  SOURCE_DIR ${QUENIPOR_LIBZIP_PREFIX}/debian/libzip
  UPDATE_COMMAND ""
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_INSTALL_PREFIX=${QUENIPOR_LIBZIP_INSTALL}
    -DCMAKE_INSTALL_LIBDIR=lib
    -DBUILD_SHARED_LIBS=OFF
    -DBUILD_TOOLS=OFF
    -DBUILD_REGRESS=OFF
    -DBUILD_EXAMPLES=OFF
    -DBUILD_DOC=OFF
    -DENABLE_COMMONCRYPTO=OFF
    -DENABLE_GNUTLS=OFF
    -DENABLE_MBEDTLS=OFF
    -DENABLE_OPENSSL=OFF
    -DENABLE_WINDOWS_CRYPTO=OFF
    -DENABLE_BZIP2=OFF
    -DENABLE_LZMA=OFF
    -DZLIB_LIBRARY=${QUENIPOR_ZLIB_LIBRARY}
    -DZLIB_INCLUDE_DIR=${ZLIB_INCLUDE_DIRS}
    # Someone else's code: its warnings are not ours to read on every build.
    -DCMAKE_C_FLAGS=-w
  BUILD_BYPRODUCTS ${QUENIPOR_LIBZIP_INSTALL}/lib/libzip.a
)

# The include folder must exist when the build files are generated, before libzip is built.
file(MAKE_DIRECTORY ${QUENIPOR_LIBZIP_INSTALL}/include)
add_library(LibZip::LibZip STATIC IMPORTED GLOBAL)
set_target_properties(LibZip::LibZip PROPERTIES
  IMPORTED_LOCATION ${QUENIPOR_LIBZIP_INSTALL}/lib/libzip.a
  INTERFACE_INCLUDE_DIRECTORIES ${QUENIPOR_LIBZIP_INSTALL}/include
  # ZIP_STATIC: libzip's header would otherwise declare its functions as imported from a DLL.
  INTERFACE_COMPILE_DEFINITIONS ZIP_STATIC
  # advapi32: libzip's random source on Windows.
  INTERFACE_LINK_LIBRARIES "ZLIB::ZLIB;advapi32")
# Whatever links LibZip::LibZip waits for libzip to be built.
add_dependencies(LibZip::LibZip libzip_debian_source)
