# Included from app/CMakeLists.txt: the edit timeline and the audio analysis
# pieces of the media layer.

# The edit timeline is pure arithmetic: the editing sessions and the bundles
# link it without the media tools.
add_library(tonewright_timeline STATIC ${CMAKE_CURRENT_LIST_DIR}/edit_timeline.cpp)
# Includes are written "media/edit_timeline.h", relative to app/.
target_include_directories(tonewright_timeline PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(tonewright_timeline PUBLIC Qt6::Core)
lyro_warnings(tonewright_timeline)

# Audio analysis and export: the job result and its shared services, the jobs,
# and their pure pieces (buckets, levels, spectrum), which are fed with samples
# so that they can be tested without ffmpeg.
add_library(tonewright_analysis STATIC
  ${CMAKE_CURRENT_LIST_DIR}/audio_export.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_job.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_measurement.cpp
  ${CMAKE_CURRENT_LIST_DIR}/level_meter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frequency_analysis.cpp
  ${CMAKE_CURRENT_LIST_DIR}/streamed_decode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/waveform.cpp
  ${CMAKE_CURRENT_LIST_DIR}/waveform_peaks.cpp
)
target_link_libraries(tonewright_analysis PUBLIC tonewright_timeline tonewright_media Qt6::Core)
lyro_warnings(tonewright_analysis)
