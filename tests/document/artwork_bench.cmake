# Reading the artwork rows of 64 pictures (16 MiB) beside base64 -d of the
# same bytes (-DLYRO_BENCH=ON; run in Release).
lyro_bench(document_artwork_bench ${CMAKE_CURRENT_LIST_DIR}/bench/artwork_bench.cpp
  LIBS tonewright_document tagmason_test_support lyro_test_support)
