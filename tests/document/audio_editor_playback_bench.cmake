# Included from tests/document/document.cmake: Play on a reordered plan in the
# audio editor beside the plain ffmpeg render and measurement decode of the
# same graph (-DLYRO_BENCH=ON; run in Release with the null sink, see the
# source's head).
lyro_bench(audio_editor_playback_bench ${CMAKE_CURRENT_LIST_DIR}/bench/audio_editor_playback_bench.cpp
  LIBS tonewright_document Qt6::Gui)
