# quenipor-cli driven as a process on generated table files and installations.
quenipor_add_test(quenipor_cli_tests
  SOURCES ${PROJECT_SOURCE_DIR}/tests/cli/CliTest.cpp
  LIBS quenipor_shell_core quenipor_migration quenipor_schema quenipor_engine quenipor_platform
       PkgConfig::LIBZIP)
target_compile_definitions(quenipor_cli_tests PRIVATE QUENIPOR_CLI="$<TARGET_FILE:quenipor-cli>")
add_dependencies(quenipor_cli_tests quenipor-cli)
