# quenipor-cli: inspect, export, check, migrate and restore an archive from the command line.
add_subdirectory(${PROJECT_SOURCE_DIR}/src/cli ${CMAKE_BINARY_DIR}/src/cli)
