# The engine core: field layer, record store, table operations, indexes, filter and links.
quenipor_add_test(engine_core_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/CoreFieldTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CoreStoreTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CoreTableTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CoreIndexTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CoreFilterTest.cpp
  LIBS quenipor_engine)
