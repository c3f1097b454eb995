# Tagged values, the stream format framework and the binary table file format.
quenipor_add_test(format_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/FormatValueTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FormatBinaryTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FormatFrameworkTest.cpp
  LIBS quenipor_engine)

# The fuzzer's seed corpus and regression inputs, replayed in the normal build.
quenipor_add_test(format_corpus_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FormatCorpusTest.cpp
  LIBS quenipor_engine)
target_include_directories(format_corpus_tests PRIVATE ${PROJECT_SOURCE_DIR}/fuzz)
target_compile_definitions(format_corpus_tests PRIVATE QUENIPOR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
