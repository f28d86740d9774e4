# The mail client's recurrence blob and its exception-info records, as bytes and parsed fields.
add_library(qm_recurrence STATIC ${CMAKE_CURRENT_LIST_DIR}/recurrence_blob.cpp
  ${CMAKE_CURRENT_LIST_DIR}/repeat_mapping.cpp)
target_link_libraries(qm_recurrence PUBLIC qm_foundation)

