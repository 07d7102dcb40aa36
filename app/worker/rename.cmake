# The rename engine's review: its records, the stable read, the checks and the preview.
target_sources(tonewright_worker PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/rename_records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stable_read.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rename_checks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rename_preview.cpp
)
