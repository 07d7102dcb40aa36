# Included from app/CMakeLists.txt: the edit timeline and the audio analysis
# pieces of the media layer.

# The edit timeline is pure arithmetic: the editing sessions and the bundles
# link it without the media tools.
add_library(tonewright_timeline STATIC ${CMAKE_CURRENT_LIST_DIR}/edit_timeline.cpp)
# Includes are written "media/edit_timeline.h", relative to app/.
target_include_directories(tonewright_timeline PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(tonewright_timeline PUBLIC Qt6::Core)
lyro_warnings(tonewright_timeline)
