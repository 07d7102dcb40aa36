# One edit of a 64-span plan in the audio editor (display peaks and the span
# list QML reads included) beside the display-peak rule written out literally
# (-DLYRO_BENCH=ON; run in Release).
lyro_bench(audio_editor_bench ${CMAKE_CURRENT_LIST_DIR}/bench/audio_editor_bench.cpp
  LIBS tonewright_document Qt6::Gui)
