# Included from app/bundle/CMakeLists.txt: the recording-bundle engine's
# records, documents, opening, digest and equaliser.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core)

add_library(tonewright_bundle STATIC
  ${CMAKE_CURRENT_LIST_DIR}/recording_bundle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bundle_documents.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bundle_paths.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bundle_validation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bundle_opening.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_digest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/equaliser.cpp
)
target_link_libraries(tonewright_bundle PUBLIC tonewright_cdg tonewright_analysis tonewright_media tonewright_timeline Qt6::Core)
lyro_warnings(tonewright_bundle)
