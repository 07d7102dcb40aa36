# The saves: the elementary-stream writer and the route to the container save.
target_sources(tonewright_worker PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/elementary_save.cpp
  ${CMAKE_CURRENT_LIST_DIR}/media_save_route.cpp
)
