# The whole migration, headless, on generated installations of an older release.
quenipor_add_test(quenipor_e2e_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/EndToEndTest.cpp
  LIBS quenipor_archive_gen quenipor_shell_core quenipor_migration)
