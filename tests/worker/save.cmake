# The saves: ffmpeg fixtures, outside judges, and a helper program that the
# kill test starts and kills mid-save.
add_executable(elementary_save_kill_helper ${CMAKE_CURRENT_LIST_DIR}/elementary_save_kill_helper.cpp)
target_link_libraries(elementary_save_kill_helper PRIVATE tonewright_worker)
lyro_warnings(elementary_save_kill_helper)

lyro_gtest(worker_elementary_save_test ${CMAKE_CURRENT_LIST_DIR}/elementary_save_test.cpp
  LIBS tonewright_worker tagmason_test_support)
target_compile_definitions(worker_elementary_save_test PRIVATE
  LYRO_SAVE_KILL_HELPER="$<TARGET_FILE:elementary_save_kill_helper>")
add_dependencies(worker_elementary_save_test elementary_save_kill_helper)

if(LYRO_BENCH)
  find_package(benchmark REQUIRED)
  add_executable(elementary_save_bench ${CMAKE_CURRENT_LIST_DIR}/bench/elementary_save_bench.cpp)
  target_link_libraries(elementary_save_bench PRIVATE tonewright_worker tagmason_test_support benchmark::benchmark)
endif()

lyro_gtest(worker_write_lock_test ${CMAKE_CURRENT_LIST_DIR}/write_lock_test.cpp LIBS tonewright_worker)
