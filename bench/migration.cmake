# The whole migration of a large generated archive against a plain copy of its files.
add_executable(migration_bench ${CMAKE_CURRENT_LIST_DIR}/migration_bench.cpp)
target_link_libraries(migration_bench PRIVATE quenipor_archive_gen quenipor_migration benchmark::benchmark)
