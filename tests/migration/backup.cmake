quenipor_add_test(backup_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/BackupTest.cpp
  LIBS quenipor_migration)
