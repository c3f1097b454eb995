quenipor_add_test(quenipor_startup_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/StartupTest.cpp
  LIBS quenipor_shell_core)

find_package(Qt6 REQUIRED COMPONENTS Test)
quenipor_add_test(quenipor_dialog_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DialogTest.cpp
  LIBS quenipor_ui Qt6::Test
  GUI)
target_compile_definitions(quenipor_dialog_tests PRIVATE
  QUENIPOR_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
