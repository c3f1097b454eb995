# Start-up: the installation checks, creation of the data modules and the dialog, the
# top-level error handler.
target_sources(quenipor_shell_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Startup.cpp
)

# The dialog's headless stand-in, for the demo and the command-line tool.
target_sources(quenipor_shell_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/FormConsole.cpp
)
