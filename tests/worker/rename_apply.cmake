# The rename apply and undo, judged by sha256sum and folder listings; the kill
# cases run the session helper's rename commands and kill it mid-apply.
target_sources(lyro-session-helper PRIVATE ${CMAKE_CURRENT_LIST_DIR}/rename_helper_commands.cpp)
target_include_directories(lyro-session-helper PRIVATE ${CMAKE_CURRENT_LIST_DIR})
lyro_gtest(worker_rename_apply_test ${CMAKE_CURRENT_LIST_DIR}/rename_apply_test.cpp
  MAIN ${CMAKE_CURRENT_LIST_DIR}/../kinet/qt_gtest_main.cpp
  LIBS tonewright_worker tagmason_test_support
  DEFINITIONS LYRO_TEST_GUI=1 LYRO_SESSION_HELPER="$<TARGET_FILE:lyro-session-helper>"
  DEPENDS lyro-session-helper)

lyro_bench(rename_bench ${CMAKE_CURRENT_LIST_DIR}/bench/rename_bench.cpp LIBS tonewright_worker tagmason_test_support)
