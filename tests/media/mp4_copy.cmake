# The MP4 chapter copy writers: one test program per writer, the helper the
# kill test stops at random moments, and the side-by-side benchmarks.
add_executable(mp4_copy_kill_helper ${CMAKE_CURRENT_LIST_DIR}/mp4_copy_kill_helper.cpp)
target_link_libraries(mp4_copy_kill_helper PRIVATE tonewright_mp4_copy)
lyro_warnings(mp4_copy_kill_helper)

lyro_gtest(media_mp4_chapter_copy_test ${CMAKE_CURRENT_LIST_DIR}/mp4_chapter_copy_test.cpp
  LIBS tonewright_mp4_copy lyro_test_process)
target_compile_definitions(media_mp4_chapter_copy_test PRIVATE
  LYRO_MP4_COPY_HELPER="$<TARGET_FILE:mp4_copy_kill_helper>")
add_dependencies(media_mp4_chapter_copy_test mp4_copy_kill_helper)

find_package(Qt6 6.4 REQUIRED COMPONENTS Qml)
lyro_gtest(media_mp4_track_copy_test ${CMAKE_CURRENT_LIST_DIR}/mp4_track_copy_test.cpp
  LIBS tonewright_mp4_copy lyro_test_process Qt6::Qml)

if(LYRO_BENCH)
  find_package(benchmark REQUIRED)
  add_executable(mp4_chapter_bench ${CMAKE_CURRENT_LIST_DIR}/bench/mp4_chapter_bench.cpp)
  target_link_libraries(mp4_chapter_bench PRIVATE tonewright_mp4_copy lyro_test_process benchmark::benchmark)
endif()
