# The MP4 structure inspections, one test program per module.
foreach(module mp4_atoms chapter_topology structure_check mp4_chapter_plan chapter_atoms mp4_track_plan)
  lyro_gtest(media_${module}_test ${CMAKE_CURRENT_LIST_DIR}/${module}_test.cpp LIBS tonewright_mp4 lyro_test_support)
endforeach()
