target_sources(quenipor_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/FileTimes.cpp)
