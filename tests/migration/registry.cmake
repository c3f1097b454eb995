quenipor_add_test(registry_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RegistryTest.cpp ${CMAKE_CURRENT_LIST_DIR}/SupportoTest.cpp
  LIBS quenipor_migration)
