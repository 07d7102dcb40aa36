# Included from tests/bundle/CMakeLists.txt: the bundle mix render, the
# verified copy, the export and the selection analysis, on the example bundle.
add_library(bundle_mix_fixtures STATIC ${CMAKE_CURRENT_LIST_DIR}/mix_fixtures.cpp)
target_link_libraries(bundle_mix_fixtures PUBLIC tonewright_bundle_mix bundle_example_fixture tagmason_test_support
  GTest::gtest)
# fake_tools.h (fake ffmpeg on PATH) lives with the media tests.
target_include_directories(bundle_mix_fixtures PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/tests/media)
lyro_warnings(bundle_mix_fixtures)

lyro_gtest(bundle_mix_render_test ${CMAKE_CURRENT_LIST_DIR}/mix_render_test.cpp LIBS bundle_mix_fixtures)
lyro_gtest(bundle_copy_test ${CMAKE_CURRENT_LIST_DIR}/bundle_copy_test.cpp LIBS bundle_mix_fixtures)
lyro_gtest(bundle_mix_export_analysis_test ${CMAKE_CURRENT_LIST_DIR}/mix_export_analysis_test.cpp
  LIBS bundle_mix_fixtures)

# The render and the copy beside the tool runs they are made of (Release, -DLYRO_BENCH=ON).
lyro_bench(bundle_mix_bench ${CMAKE_CURRENT_LIST_DIR}/bench/bundle_mix_bench.cpp LIBS bundle_mix_fixtures)
