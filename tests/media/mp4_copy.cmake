# The MP4 chapter copy writers: one test program per writer, the helper the
# kill test stops at random moments, and the side-by-side benchmarks.
lyro_kill_test(media_mp4_chapter_copy_test ${CMAKE_CURRENT_LIST_DIR}/mp4_chapter_copy_test.cpp
  LIBS tonewright_mp4_copy lyro_test_support
  HELPER mp4_copy_kill_helper HELPER_SOURCES ${CMAKE_CURRENT_LIST_DIR}/mp4_copy_kill_helper.cpp
  HELPER_LIBS tonewright_mp4_copy HELPER_DEFINITION LYRO_MP4_COPY_HELPER)

find_package(Qt6 6.4 REQUIRED COMPONENTS Qml)
lyro_gtest(media_mp4_track_copy_test ${CMAKE_CURRENT_LIST_DIR}/mp4_track_copy_test.cpp
  LIBS tonewright_mp4_copy lyro_test_support Qt6::Qml)

lyro_bench(mp4_chapter_bench ${CMAKE_CURRENT_LIST_DIR}/bench/mp4_chapter_bench.cpp
  LIBS tonewright_mp4_copy lyro_test_support)
