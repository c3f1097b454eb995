# The driver and its phases.
target_sources(quenipor_migration PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Conversione.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FasiTabelle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FaseBackup.cpp
)
