# The repeat block and the repeat-occurrence engine: a library of their own that needs nothing but
# the platform clock, linked by the desktop store module and by the Date Book conduit.
add_library(qm_repeat STATIC
  ${CMAKE_CURRENT_LIST_DIR}/repeat_block.cpp
  ${CMAKE_CURRENT_LIST_DIR}/repeat_engine.cpp)
target_link_libraries(qm_repeat PUBLIC qm_win32)

# The mail client's recurrence blob and its exception-info records, as bytes and parsed fields.
add_library(qm_recurrence STATIC ${CMAKE_CURRENT_LIST_DIR}/recurrence_blob.cpp
  ${CMAKE_CURRENT_LIST_DIR}/repeat_mapping.cpp)
target_link_libraries(qm_recurrence PUBLIC qm_repeat qm_foundation)

