# The rename review, judged by sha256sum, ffprobe and the file system; its
# suite runs in a QGuiApplication as the editor's jobs do.
lyro_gtest(worker_rename_preview_test ${CMAKE_CURRENT_LIST_DIR}/rename_preview_test.cpp
  MAIN ${CMAKE_CURRENT_LIST_DIR}/../kinet/qt_gtest_main.cpp
  LIBS tonewright_worker tagmason_test_support DEFINITIONS LYRO_TEST_GUI=1)
