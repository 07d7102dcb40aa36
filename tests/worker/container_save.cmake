# The container save, the DSDIFF review and their hashed copy, judged by
# ffmpeg fixtures, Tagmason's DSDIFF builder and the outside readers.
foreach(module container_save dff_review hashed_copy)
  lyro_gtest(worker_${module}_test ${CMAKE_CURRENT_LIST_DIR}/${module}_test.cpp
             LIBS tonewright_worker tagmason_test_support)
endforeach()

# The kill test runs a save in a process of its own and kills it.
add_executable(container_save_kill_helper ${CMAKE_CURRENT_LIST_DIR}/container_save_kill_helper.cpp)
target_link_libraries(container_save_kill_helper PRIVATE tonewright_worker)
lyro_warnings(container_save_kill_helper)
lyro_gtest(worker_container_save_kill_test ${CMAKE_CURRENT_LIST_DIR}/container_save_kill_test.cpp
           LIBS tagmason_test_support)
target_compile_definitions(worker_container_save_kill_test PRIVATE
  LYRO_KILL_HELPER="$<TARGET_FILE:container_save_kill_helper>")
add_dependencies(worker_container_save_kill_test container_save_kill_helper)

if(LYRO_BENCH)
  find_package(benchmark REQUIRED)
  add_executable(container_save_bench ${CMAKE_CURRENT_LIST_DIR}/bench/container_save_bench.cpp)
  target_link_libraries(container_save_bench PRIVATE tonewright_worker tagmason_test_support benchmark::benchmark)
endif()
