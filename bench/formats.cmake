# Save and load of a ~100 MB binary table file against a minimal walk over the same bytes.
add_executable(binary_format_bench ${CMAKE_CURRENT_LIST_DIR}/binary_format_bench.cpp)
target_link_libraries(binary_format_bench PRIVATE quenipor_engine benchmark::benchmark)
