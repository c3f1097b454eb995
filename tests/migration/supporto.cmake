quenipor_add_test(supporto_tabelle_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SupportoTabelleTest.cpp
  LIBS quenipor_migration quenipor_engine)
