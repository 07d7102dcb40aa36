# The container save, the DSDIFF review and their hashed copy, judged by
# ffmpeg fixtures, Tagmason's DSDIFF builder and the outside readers.
foreach(module container_save dff_review hashed_copy)
  lyro_gtest(worker_${module}_test ${CMAKE_CURRENT_LIST_DIR}/${module}_test.cpp
             LIBS tonewright_worker tagmason_test_support)
endforeach()
