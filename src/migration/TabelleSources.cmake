target_sources(quenipor_migration PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/SupportoTabelle.cpp
)
