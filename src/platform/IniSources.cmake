target_sources(quenipor_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/CommaText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IniFile.cpp
)
