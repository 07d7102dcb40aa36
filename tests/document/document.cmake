# Included from tests/CMakeLists.txt after the bundle suites: the document
# object. Its suites share the bundle suites' private PulseAudio daemon with a
# null sink (the fixture lyro_null_sink), their environment and their main.
find_package(Qt6 6.4 REQUIRED COMPONENTS Gui Multimedia Test)

add_library(document_fixtures STATIC ${CMAKE_CURRENT_LIST_DIR}/document_fixtures.cpp)
set_target_properties(document_fixtures PROPERTIES AUTOMOC ON)
target_include_directories(document_fixtures PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(document_fixtures PUBLIC tonewright_document tagmason_test_support lyro_test_support
  Qt6::Test GTest::gtest)
lyro_warnings(document_fixtures)

# One program per test source: document/document_<part>_test.cpp.
file(GLOB DOCUMENT_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cpp)
foreach(source ${DOCUMENT_TESTS})
  get_filename_component(name ${source} NAME_WE)
  lyro_gtest(${name} ${source} MAIN ${CMAKE_CURRENT_LIST_DIR}/../bundle/session_gtest_main.cpp
    LIBS document_fixtures FIXTURES lyro_null_sink
    ENVIRONMENT PULSE_SERVER=unix:${LYRO_PULSE_DIR}/native XDG_RUNTIME_DIR=${LYRO_PULSE_DIR}
      QT_QPA_PLATFORM=offscreen QT_MEDIA_BACKEND=gstreamer
      LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/../bundle/media_leaks.supp)
endforeach()

# Google Benchmark: a selection of 1,000 files beside realpath(3) of the same
# files (-DLYRO_BENCH=ON).
lyro_bench(document_request_files_bench ${CMAKE_CURRENT_LIST_DIR}/bench/request_files_bench.cpp
  LIBS tonewright_document Qt6::Gui)
include(${CMAKE_CURRENT_LIST_DIR}/fields_bench.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/write_bench.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/structure_tests.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/artwork_bench.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/playback_bench.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/audio_editor_bench.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/audio_editor_playback_bench.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/batch_session_bench.cmake)
