# The MP4 structure inspections. The walkers are plain C++ in a library of
# their own, so the fuzzers build them without Qt; their report form is Qt.
set(LYRO_MP4_DIR ${CMAKE_CURRENT_LIST_DIR})
if(NOT TARGET mp4_structure)
  add_library(mp4_structure STATIC
    ${LYRO_MP4_DIR}/bounded_read.cpp
    ${LYRO_MP4_DIR}/chapter_topology.cpp
    ${LYRO_MP4_DIR}/mp4_atoms.cpp
  )
  # Includes are written "media/mp4_atoms.h", relative to app/; the UTF-8
  # check is Tagmason's.
  target_include_directories(mp4_structure PUBLIC ${LYRO_MP4_DIR}/..)
  target_link_libraries(mp4_structure PUBLIC lyro-tagmason-static)
  lyro_warnings(mp4_structure)
endif()

if(TARGET Qt6::Core AND NOT TARGET tonewright_mp4)
  add_library(tonewright_mp4 STATIC ${LYRO_MP4_DIR}/mp4_reports.cpp ${LYRO_MP4_DIR}/structure_check.cpp
    ${LYRO_MP4_DIR}/mp4_chapter_plan.cpp ${LYRO_MP4_DIR}/mp4_track_plan.cpp ${LYRO_MP4_DIR}/chapter_atoms.cpp
    ${LYRO_MP4_DIR}/mp4_report_records.cpp)
  target_link_libraries(tonewright_mp4 PUBLIC mp4_structure tonewright_media Qt6::Core)
  lyro_warnings(tonewright_mp4)
endif()
