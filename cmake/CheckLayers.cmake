# Fails when a source file includes a header of a layer above its own: the layers only look
# down. Run by ctest (test `layers`) as `cmake -DSOURCE_DIR=... -P cmake/CheckLayers.cmake`.
#
# The compiler already refuses a header of a library the layer may not see (cmake/Layers.cmake);
# this check also covers the migration's sub-folders, which are one library, and names the
# offending line. The table of layers is cmake/LayerTable.cmake.
include(${CMAKE_CURRENT_LIST_DIR}/LayerTable.cmake)

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}/src" "${SOURCE_DIR}/src/*.h"
     "${SOURCE_DIR}/src/*.cpp")
set(faults "")
foreach(source IN LISTS sources)
  string(REGEX MATCH "^migration/[a-z]+|^[a-z]+" layer "${source}")
  if(NOT DEFINED allowed_${layer})
    list(APPEND faults "${source}: its folder is no known layer (add it to cmake/CheckLayers.cmake)")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/src/${source}" includes REGEX "^#include \"")
  foreach(line IN LISTS includes)
    string(REGEX MATCH "\"([^\"]+)\"" _ "${line}")
    set(header "${CMAKE_MATCH_1}")
    string(REGEX MATCH "^migration/[a-z]+|^[a-z]+" included "${header}")
    if(NOT EXISTS "${SOURCE_DIR}/src/${header}")
      continue()  # a header of the same folder named alone, or a generated one
    endif()
    if(included STREQUAL layer)
      continue()
    endif()
    list(FIND allowed_${layer} "${included}" at)
    if(at EQUAL -1)
      list(APPEND faults "${source}: includes ${header}, a layer ${layer} may not look at")
    endif()
  endforeach()
endforeach()
if(faults)
  list(JOIN faults "\n" text)
  message(FATAL_ERROR "${text}")
endif()
