# The Qt dialog and its message boxes (quenipor_ui) and the executable.
add_library(quenipor_ui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/FormConversione.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QtErrorDisplay.cpp
)
target_include_directories(quenipor_ui PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(quenipor_ui PUBLIC quenipor_shell_core quenipor_hintbox_qt Qt6::Widgets)

add_executable(Quenipor WIN32 ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(Quenipor PRIVATE quenipor_ui)
