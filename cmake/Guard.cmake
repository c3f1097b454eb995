# quenipor_library(<name> [fragments...]): a static library whose sources come from the given
# CMake fragments (each adds target_sources to it); the fragments belong to different people.
function(quenipor_guard_empty target)
  get_target_property(srcs ${target} SOURCES)
  if(NOT srcs)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
endfunction()
