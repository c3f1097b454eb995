target_sources(quenipor_shell_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ErrorLog.cpp
)
