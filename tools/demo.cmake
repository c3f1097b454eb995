# quenipor-demo: makes a demo installation of an older release and migrates it headlessly.
add_executable(quenipor-demo ${CMAKE_CURRENT_LIST_DIR}/QueniporDemo.cpp)
target_link_libraries(quenipor-demo PRIVATE quenipor_archive_gen quenipor_shell_core quenipor_migration)
