# libFuzzer target for the table file loader, and the generator of its seed corpus.
# Built only with QUENIPOR_BUILD_FUZZ=ON and clang (fuzz/run.sh configures such a build).

# The seed corpus is made from hand-written table files of every layout version, with the same
# builder the tests use. Any compiler will do; it needs nothing of the engine but the float
# conversion, compiled here without the fuzzer's instrumentation.
add_executable(make_load_table_corpus ${CMAKE_CURRENT_LIST_DIR}/make_load_table_corpus.cpp
  ${PROJECT_SOURCE_DIR}/src/engine/ExtendedFloat.cpp)
target_include_directories(make_load_table_corpus PRIVATE ${PROJECT_SOURCE_DIR}/src
  ${PROJECT_SOURCE_DIR}/tests)

if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(STATUS "load_table_fuzz needs clang; skipped with ${CMAKE_CXX_COMPILER_ID}")
  return()
endif()

# Coverage feedback must reach into the code under test, not only the entry point.
set(QUENIPOR_FUZZ_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
target_compile_options(quenipor_engine PRIVATE ${QUENIPOR_FUZZ_FLAGS})
target_compile_options(quenipor_platform PRIVATE ${QUENIPOR_FUZZ_FLAGS})

add_executable(load_table_fuzz ${CMAKE_CURRENT_LIST_DIR}/load_table_fuzz.cpp)
target_compile_options(load_table_fuzz PRIVATE -fsanitize=fuzzer,address,undefined
    -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
target_link_options(load_table_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
target_include_directories(load_table_fuzz PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(load_table_fuzz PRIVATE quenipor_engine)
