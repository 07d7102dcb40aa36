# The container save, the DSDIFF review and their hashed copy, judged by
# ffmpeg fixtures, Tagmason's DSDIFF builder and the outside readers.
foreach(module container_save dff_review hashed_copy)
  lyro_gtest(worker_${module}_test ${CMAKE_CURRENT_LIST_DIR}/${module}_test.cpp
             LIBS tonewright_worker tagmason_test_support)
endforeach()

# The kill test runs a save in a process of its own and kills it.
lyro_kill_test(worker_container_save_kill_test ${CMAKE_CURRENT_LIST_DIR}/container_save_kill_test.cpp
  LIBS tagmason_test_support
  HELPER container_save_kill_helper HELPER_SOURCES ${CMAKE_CURRENT_LIST_DIR}/container_save_kill_helper.cpp
  HELPER_LIBS tonewright_worker HELPER_DEFINITION LYRO_KILL_HELPER)

lyro_bench(container_save_bench ${CMAKE_CURRENT_LIST_DIR}/bench/container_save_bench.cpp
  LIBS tonewright_worker tagmason_test_support)
