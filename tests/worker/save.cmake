# The saves: ffmpeg fixtures, outside judges, and a helper program that the
# kill test starts and kills mid-save.
lyro_kill_test(worker_elementary_save_test ${CMAKE_CURRENT_LIST_DIR}/elementary_save_test.cpp
  LIBS tonewright_worker tagmason_test_support
  HELPER elementary_save_kill_helper HELPER_SOURCES ${CMAKE_CURRENT_LIST_DIR}/elementary_save_kill_helper.cpp
  HELPER_LIBS tonewright_worker HELPER_DEFINITION LYRO_SAVE_KILL_HELPER)
# GCC 12 warns falsely inside libstdc++'s <regex> when the sanitizers build at
# -O1, as for the indexer's tests.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(worker_elementary_save_test PRIVATE -Wno-maybe-uninitialized)
endif()

lyro_bench(elementary_save_bench ${CMAKE_CURRENT_LIST_DIR}/bench/elementary_save_bench.cpp
  LIBS tonewright_worker tagmason_test_support)

lyro_gtest(worker_write_lock_test ${CMAKE_CURRENT_LIST_DIR}/write_lock_test.cpp LIBS tonewright_worker)
