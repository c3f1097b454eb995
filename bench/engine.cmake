# The engine core at archive scale: append+post and scan of a million customer records,
# SortOn against std::sort over ICU sort keys, searches on a sorted index.
add_executable(engine_core_bench ${CMAKE_CURRENT_LIST_DIR}/engine_core_bench.cpp)
target_link_libraries(engine_core_bench PRIVATE quenipor_engine benchmark::benchmark ICU::uc ICU::i18n)
