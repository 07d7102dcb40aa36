# Included from tests/document/document.cmake: one keystroke in a draft that
# holds 64 pictures (-DLYRO_BENCH=ON; run it from a Release build).
lyro_bench(document_draft_bench ${CMAKE_CURRENT_LIST_DIR}/bench/draft_bench.cpp
  LIBS tonewright_document tagmason_test_support lyro_test_support Qt6::Gui)
