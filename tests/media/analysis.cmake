# Included from tests/CMakeLists.txt: the edit timeline and the audio analysis.
lyro_gtest(media_edit_timeline_test media/edit_timeline_test.cpp LIBS tonewright_timeline lyro_test_process)
