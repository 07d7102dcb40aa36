# The batch metadata engine: the review and the apply suites judge real files
# with ffmpeg, metaflac and mutagen; the apply suite also kills the session
# helper mid-write.
add_executable(lyro-session-helper ${CMAKE_CURRENT_LIST_DIR}/session_helper.cpp)
target_link_libraries(lyro-session-helper PRIVATE tonewright_worker)
lyro_warnings(lyro-session-helper)

foreach(module batch_review batch_apply)
  lyro_gtest(worker_${module}_test ${CMAKE_CURRENT_LIST_DIR}/${module}_test.cpp
    MAIN ${CMAKE_CURRENT_LIST_DIR}/../kinet/qt_gtest_main.cpp
    LIBS tonewright_worker tagmason_test_support
    DEFINITIONS LYRO_TEST_GUI LYRO_SESSION_HELPER="$<TARGET_FILE:lyro-session-helper>"
    DEPENDS lyro-session-helper)
endforeach()

lyro_bench(batch_bench ${CMAKE_CURRENT_LIST_DIR}/bench/batch_bench.cpp LIBS tonewright_worker tagmason_test_support)
