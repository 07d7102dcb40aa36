# Included from app/bundle/CMakeLists.txt: the jobs that make something from
# an opened bundle (the mix render, the verified copy, the export and the
# selection analysis), over the bundle records and the audio jobs.
add_library(tonewright_bundle_mix STATIC
  ${CMAKE_CURRENT_LIST_DIR}/bundle_copy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bundle_job_probe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mix_export_analysis.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mix_render.cpp
)
target_link_libraries(tonewright_bundle_mix PUBLIC tonewright_bundle tonewright_analysis tonewright_media
  tonewright_base Qt6::Core)
lyro_warnings(tonewright_bundle_mix)
