quenipor_add_test(quenipor_pipeline_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PipelineTest.cpp
  LIBS quenipor_migration)
