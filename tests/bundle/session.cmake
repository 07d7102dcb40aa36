# Included from tests/CMakeLists.txt: the bundle editor object. Its suites run
# in a QGuiApplication with a private PulseAudio daemon and a null sink as the
# audio output, started and stopped around them by a CTest fixture pair.
find_package(Qt6 6.4 REQUIRED COMPONENTS Gui Multimedia Test)

# The daemon's folder holds its socket, whose path must fit in 108 bytes; a
# deep build tree uses a short folder named after it instead.
set(LYRO_PULSE_DIR ${CMAKE_CURRENT_BINARY_DIR}/lyro-pulse)
string(LENGTH "${LYRO_PULSE_DIR}/native" lyro_pulse_socket_length)
if(lyro_pulse_socket_length GREATER 100)
  string(MD5 lyro_pulse_hash "${CMAKE_BINARY_DIR}")
  string(SUBSTRING "${lyro_pulse_hash}" 0 12 lyro_pulse_hash)
  set(LYRO_PULSE_DIR /tmp/lyro-pulse-${lyro_pulse_hash})
endif()
set(lyro_pulse_script ${CMAKE_CURRENT_SOURCE_DIR}/bundle/pulse_null_sink.sh)
add_test(NAME bundle_null_sink_start COMMAND sh ${lyro_pulse_script} setup ${LYRO_PULSE_DIR})
add_test(NAME bundle_null_sink_stop COMMAND sh ${lyro_pulse_script} cleanup ${LYRO_PULSE_DIR})
set_tests_properties(bundle_null_sink_start PROPERTIES FIXTURES_SETUP lyro_null_sink TIMEOUT 60)
set_tests_properties(bundle_null_sink_stop PROPERTIES FIXTURES_CLEANUP lyro_null_sink TIMEOUT 60)

add_library(bundle_session_fixtures STATIC bundle/session_fixtures.cpp)
target_include_directories(bundle_session_fixtures PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/bundle)
target_link_libraries(bundle_session_fixtures PUBLIC tonewright_bundle_session bundle_example_fixture bundle_mix_fixtures
  tagmason_test_support lyro_test_support Qt6::Test GTest::gtest)
lyro_warnings(bundle_session_fixtures)

# The daemon's private folder doubles as the runtime folder, so Qt makes no
# shared one of its own. LSAN_OPTIONS matters only to sanitizer builds: GLib
# and the PulseAudio client keep process-wide allocations until exit.
foreach(suite session timeline playback)
  lyro_gtest(bundle_${suite}_test bundle/bundle_${suite}_test.cpp MAIN bundle/session_gtest_main.cpp
    LIBS bundle_session_fixtures FIXTURES lyro_null_sink
    ENVIRONMENT PULSE_SERVER=unix:${LYRO_PULSE_DIR}/native XDG_RUNTIME_DIR=${LYRO_PULSE_DIR}
      QT_QPA_PLATFORM=offscreen QT_MEDIA_BACKEND=gstreamer
      LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/bundle/media_leaks.supp)
endforeach()

# Google Benchmark: the track rows of 16 tracks over 64 spans (-DLYRO_BENCH=ON).
lyro_bench(bundle_track_rows_bench bundle/bench/track_rows_bench.cpp LIBS tonewright_bundle_timeline)
