# The document's write of a 100 MiB MP3 beside the worker's save in place.
# It shares the worker benchmarks' big-file makers.
lyro_bench(document_write_bench ${CMAKE_CURRENT_LIST_DIR}/bench/document_write_bench.cpp
  LIBS tonewright_document tagmason_test_support
  INCLUDES ${PROJECT_SOURCE_DIR}/tests/worker/bench)
