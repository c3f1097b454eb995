quenipor_add_test(errorlog_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ErrorLogTest.cpp
  LIBS quenipor_shell_core)
