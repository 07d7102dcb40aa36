# The rename engine: its records, the stable read, the checks, the preview, and
# the apply with its undo review.
target_sources(tonewright_worker PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/rename_records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stable_read.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rename_checks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rename_preview.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rename_apply.cpp
)
