# quenipor_layer(<target> <layer>): <target>'s sources are of <layer> (a folder of src/) and
# compile against a view of src/ that holds only that layer and those below it
# (cmake/LayerTable.cmake): a header of a layer above is "No such file" for the compiler, not a
# review comment. The view is a folder of symbolic links in the build tree. For the migration
# the view holds the whole library; its sub-layers are kept apart by the `layers` test.
#
# Code outside the layers (tests, tools, benchmarks, fuzz targets) sees all of src/ through
# quenipor_all_layers.
include(${CMAKE_CURRENT_LIST_DIR}/LayerTable.cmake)

add_library(quenipor_all_layers INTERFACE)
target_include_directories(quenipor_all_layers INTERFACE ${PROJECT_SOURCE_DIR}/src)

function(quenipor_layer target layer)
  set(view "${CMAKE_BINARY_DIR}/layers/${layer}")
  set(visible ${layer} ${allowed_${layer}})
  if(layer STREQUAL "migration")
    set(visible migration ${allowed_migration/driver})
  endif()
  foreach(seen IN LISTS visible)
    string(REGEX REPLACE "/.*" "" top "${seen}")  # migration/plan lives in migration
    if(NOT EXISTS "${view}/${top}")
      file(MAKE_DIRECTORY "${view}")
      file(CREATE_LINK "${PROJECT_SOURCE_DIR}/src/${top}" "${view}/${top}" SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} PRIVATE "${view}")
endfunction()
