target_sources(quenipor_schema PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DataArchivi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DataDocumentiGas.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ModuleDeclaration.cpp
)
