# Stream formats: the tagged value reader and writer, the stream format framework with the
# table's file and stream operations, and the binary table file format.
target_sources(quenipor_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ExtendedFloat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ValueReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ValueWriter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StreamFormat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BinaryStreamFormat.cpp
)
