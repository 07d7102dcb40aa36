# The writers of reviewed MP4 chapter copies, over the structure check and the planners.
if(TARGET tonewright_mp4 AND NOT TARGET tonewright_mp4_copy)
  add_library(tonewright_mp4_copy STATIC ${CMAKE_CURRENT_LIST_DIR}/mp4_chapter_copy.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mp4_track_copy.cpp)
  target_link_libraries(tonewright_mp4_copy PUBLIC tonewright_mp4)
  lyro_warnings(tonewright_mp4_copy)
endif()
