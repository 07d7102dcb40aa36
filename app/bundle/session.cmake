# Included from app/CMakeLists.txt: the bundle editor object and the pure
# timeline pieces it shows (track rows, EQ strip, regions).
find_package(Qt6 6.4 REQUIRED COMPONENTS Concurrent Gui Multimedia)

# The bucketing needs only the edit timeline: its benchmark and tests link it
# without the bundle engine.
add_library(tonewright_track_buckets STATIC ${CMAKE_CURRENT_LIST_DIR}/track_buckets.cpp)
target_link_libraries(tonewright_track_buckets PUBLIC tonewright_timeline)
lyro_warnings(tonewright_track_buckets)

add_library(tonewright_bundle_timeline STATIC ${CMAKE_CURRENT_LIST_DIR}/bundle_timeline.cpp)
target_link_libraries(tonewright_bundle_timeline PUBLIC tonewright_track_buckets tonewright_bundle)
lyro_warnings(tonewright_bundle_timeline)

add_library(tonewright_bundle_session STATIC ${CMAKE_CURRENT_LIST_DIR}/bundle_session.cpp)
target_link_libraries(tonewright_bundle_session PUBLIC
  tonewright_bundle_timeline tonewright_bundle_mix tonewright_cdg_provider Qt6::Concurrent Qt6::Gui Qt6::Multimedia)
lyro_warnings(tonewright_bundle_session)
set_target_properties(tonewright_bundle_session PROPERTIES AUTOMOC ON)
