target_sources(quenipor_migration PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/TemplateDocumenti.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RegistrazioneDocumenti.cpp
)
