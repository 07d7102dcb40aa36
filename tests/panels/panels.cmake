# The workspace panels in Qt Quick Test, with the real document behind them:
# one CTest test per folder of tst_*.qml files, a skipped case shows as a
# skipped test. The fixture (qml_fixture.h) is the suites' context property
# `fixture`; the module LyroPanelTest (host/) holds the test host.
find_package(Qt6 6.4 REQUIRED COMPONENTS Gui Qml Quick QuickControls2 QuickTest Test)

add_library(lyro_qml_fixture STATIC ${CMAKE_CURRENT_LIST_DIR}/qml_fixture.cpp)
set_target_properties(lyro_qml_fixture PROPERTIES AUTOMOC ON)
target_include_directories(lyro_qml_fixture PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(lyro_qml_fixture PUBLIC tonewright_document tagmason_test_support lyro_test_support
  Qt6::Gui Qt6::Qml)
target_link_libraries(lyro_qml_fixture PUBLIC tonewright_bundle_session bundle_example_fixture)
target_link_libraries(lyro_qml_fixture PUBLIC Qt6::Quick)
lyro_warnings(lyro_qml_fixture)

# lyro_panel_quick_test(name folder): the suites of `folder` on the null
# PulseAudio sink, as the document suites run.
function(lyro_panel_quick_test name folder)
  add_executable(${name} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/quick_panel_main.cpp)
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_compile_definitions(${name} PRIVATE LYRO_QUICK_TEST_NAME="${name}"
    QUICK_TEST_SOURCE_DIR="${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${folder}"
    LYRO_PANEL_HOST_DIR="${CMAKE_CURRENT_FUNCTION_LIST_DIR}/host")
  target_link_libraries(${name} PRIVATE lyro_qml_fixture lyro_tonewright_qml Qt6::QuickTest Qt6::Quick
    Qt6::QuickControls2 Qt6::Qml)
  lyro_warnings(${name})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED lyro_null_sink
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_MEDIA_BACKEND=gstreamer;PULSE_SERVER=unix:${LYRO_PULSE_DIR}/native;XDG_RUNTIME_DIR=${LYRO_PULSE_DIR}"
    SKIP_REGULAR_EXPRESSION "SKIP   :" TIMEOUT 300)
endfunction()

lyro_panel_quick_test(QmlMetadataPanel metadata)
lyro_panel_quick_test(QmlValuesPanel values)
lyro_panel_quick_test(QmlInspectorRaw inspector)
lyro_panel_quick_test(QmlCompatibilityPanel compatibility)
lyro_panel_quick_test(QmlSecondaryPanel secondary)
lyro_panel_quick_test(QmlDffNativePanel dff)

# Google Benchmark: a 1,023-row decision page from the report to the first
# frame, the panel's ListView beside a Repeater in a Column (-DLYRO_BENCH=ON).
lyro_bench(compatibility_page_bench ${CMAKE_CURRENT_LIST_DIR}/bench/compatibility_page_bench.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bench/qml_bench_main.cpp
  LIBS lyro_qml_fixture lyro_tonewright_qml Qt6::Quick Qt6::QuickControls2 Qt6::Qml)
lyro_panel_quick_test(QmlChaptersPanel chapters)
# Google Benchmark: the chapter hierarchy's node list and first frame
# (-DLYRO_BENCH=ON).
lyro_bench(chapter_hierarchy_bench ${CMAKE_CURRENT_LIST_DIR}/bench/chapter_hierarchy_bench.cpp
  LIBS lyro_tonewright_qml Qt6::Quick Qt6::Qml)
lyro_panel_quick_test(QmlWaveformTimeline timeline)
lyro_panel_quick_test(QmlArtworkPanel artwork)
lyro_panel_quick_test(QmlLyricsPanel lyrics)
# A title keystroke with two 8 MiB pictures in the draft beside setField and
# one read of the artwork, and the lyrics editor on 4,096 cues beside filling
# its cue model (-DLYRO_BENCH=ON; run in Release).
lyro_bench(artwork_lyrics_bench ${CMAKE_CURRENT_LIST_DIR}/bench/artwork_lyrics_bench.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bench/qml_bench_main.cpp
  LIBS lyro_qml_fixture lyro_tonewright_qml Qt6::Quick Qt6::QuickControls2 Qt6::Qml)

# The timeline on an hour-long file beside a bare 2,048-bar canvas
# (-DLYRO_BENCH=ON; run in Release).
lyro_bench(waveform_timeline_bench ${CMAKE_CURRENT_LIST_DIR}/bench/waveform_timeline_bench.cpp
  LIBS tonewright_document lyro_tonewright_qml Qt6::Quick Qt6::Qml Qt6::Gui)

# The file rail, the Smart Filenames workspace and the batch editor.
lyro_panel_quick_test(QmlFileRail rail)
lyro_panel_quick_test(QmlFilesPanel files)
lyro_panel_quick_test(QmlBatchEditor batch)
lyro_panel_quick_test(QmlStructureDialogs structure)
lyro_panel_quick_test(QmlAudioMetrics metrics)
lyro_panel_quick_test(QmlPlaybackPanel playback)
lyro_panel_quick_test(QmlAudioPanel audio)
lyro_panel_quick_test(QmlFilenameProvider filename_provider)
lyro_panel_quick_test(QmlWriteDialogs write_dialogs)
lyro_panel_quick_test(QmlBundlePanel bundle)
# A 34 ms bundle playback tick (new bands, a playhead move, a new CD+G
# picture) to its frame, beside the bare frame (-DLYRO_BENCH=ON; run in
# Release with an audio output).
lyro_bench(bundle_tick_bench ${CMAKE_CURRENT_LIST_DIR}/bench/bundle_tick_bench.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bench/qml_bench_main.cpp
  LIBS lyro_qml_fixture lyro_tonewright_qml Qt6::Quick Qt6::QuickControls2 Qt6::Qml)
