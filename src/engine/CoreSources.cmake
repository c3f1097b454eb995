# The engine core: field layer, dataset base, record store, memory table, indexes, record
# filter and master/detail, locale collation.
target_sources(quenipor_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Variant.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Fields.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DataSet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Collation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RecordStore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Index.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MemTable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MemTableIndexes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MemTableFilter.cpp
)
