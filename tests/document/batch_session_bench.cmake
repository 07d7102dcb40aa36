# The batch selection's sync with a 1,000-file list beside a
# QStringList::contains loop over the same files (-DLYRO_BENCH=ON).
lyro_bench(batch_session_bench ${CMAKE_CURRENT_LIST_DIR}/bench/batch_session_bench.cpp
  LIBS tonewright_document tagmason_test_support Qt6::Gui)
