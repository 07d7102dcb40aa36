# Included from tests/bundle/CMakeLists.txt: the recording-bundle engine.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core)

# The example bundle, made at test time; the save, export and session tests
# link it too.
add_library(bundle_example_fixture STATIC ${CMAKE_CURRENT_LIST_DIR}/example_bundle.cpp)
target_include_directories(bundle_example_fixture PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(bundle_example_fixture PUBLIC Qt6::Core lyro_test_support GTest::gtest)
lyro_warnings(bundle_example_fixture)

lyro_gtest(bundle_open_test ${CMAKE_CURRENT_LIST_DIR}/bundle_open_test.cpp
  LIBS tonewright_bundle bundle_example_fixture)
lyro_gtest(bundle_format_test ${CMAKE_CURRENT_LIST_DIR}/bundle_format_test.cpp
  LIBS tonewright_bundle bundle_example_fixture)
lyro_gtest(bundle_file_digest_test ${CMAKE_CURRENT_LIST_DIR}/file_digest_test.cpp
  LIBS tonewright_bundle bundle_example_fixture)
lyro_gtest(bundle_equaliser_test ${CMAKE_CURRENT_LIST_DIR}/equaliser_test.cpp
  LIBS tonewright_bundle bundle_example_fixture)

# The engine beside its peers (-DLYRO_BENCH=ON; run in Release).
find_package(PkgConfig REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
lyro_bench(bundle_bench ${CMAKE_CURRENT_LIST_DIR}/bench/bundle_bench.cpp
  LIBS tonewright_bundle bundle_example_fixture PkgConfig::SODIUM Qt6::Core)
