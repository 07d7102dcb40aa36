# The container save, the DSDIFF native-text review and their hashed copy.
target_sources(tonewright_worker PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/container_save.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dff_review.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hashed_copy.cpp
)
