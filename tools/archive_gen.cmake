# quenipor_archive_gen: writes old-layout Tarvelonica installations of any size, with the
# manifest of what a correct migration leaves behind (used by the end-to-end test, the
# migration benchmark and the demo). Writes table files byte by byte with the tests' builder.
add_library(quenipor_archive_gen STATIC ${CMAKE_CURRENT_LIST_DIR}/ArchivioDemo.cpp)
target_include_directories(quenipor_archive_gen
  PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/src
  PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(quenipor_archive_gen PUBLIC quenipor_schema quenipor_engine quenipor_platform
                      PRIVATE ICU::uc ICU::i18n)
