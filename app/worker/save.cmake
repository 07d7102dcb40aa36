# The saves: the elementary-stream writer, the route to the container save and
# the protocol both follow (lock, backup, publication, read-back).
target_sources(tonewright_worker PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/elementary_save.cpp
  ${CMAKE_CURRENT_LIST_DIR}/media_save_route.cpp
  ${CMAKE_CURRENT_LIST_DIR}/save_protocol.cpp
)
