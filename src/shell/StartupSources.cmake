# Start-up: the installation checks, creation of the data modules and the dialog, the
# top-level error handler.
target_sources(quenipor_shell_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Startup.cpp
)
