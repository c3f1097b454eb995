# The backup archive: libzip writes it; zlib's crc32 checks it against the files on disk.
find_package(ZLIB REQUIRED)
target_sources(quenipor_migration PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Backup.cpp
)
target_link_libraries(quenipor_migration PRIVATE ZLIB::ZLIB)
