# Folder removal for the command-line tool.
target_sources(quenipor_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/CliFolders.cpp)
