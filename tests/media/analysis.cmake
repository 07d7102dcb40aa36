# Included from tests/CMakeLists.txt: the edit timeline and the audio analysis.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core)
add_library(media_test_fixtures STATIC media/audio_fixtures.cpp)
target_link_libraries(media_test_fixtures PUBLIC Qt6::Core tonewright_worker tagmason_test_support)
lyro_warnings(media_test_fixtures)

lyro_gtest(media_edit_timeline_test media/edit_timeline_test.cpp LIBS tonewright_timeline lyro_test_support)
lyro_gtest(media_waveform_peaks_test media/waveform_peaks_test.cpp LIBS tonewright_analysis media_test_fixtures)
lyro_gtest(media_frequency_analysis_test media/frequency_analysis_test.cpp LIBS tonewright_analysis)
lyro_gtest(media_level_meter_test media/level_meter_test.cpp LIBS tonewright_analysis media_test_fixtures)
lyro_gtest(media_waveform_test media/waveform_test.cpp LIBS tonewright_analysis media_test_fixtures)
lyro_gtest(media_audio_job_test media/audio_job_test.cpp LIBS tonewright_analysis)
lyro_gtest(media_audio_measurement_test media/audio_measurement_test.cpp LIBS tonewright_analysis media_test_fixtures)
lyro_gtest(media_audio_export_test media/audio_export_test.cpp LIBS tonewright_analysis media_test_fixtures)

# The jobs beside the plain ffmpeg runs inside them (Release, -DLYRO_BENCH=ON).
lyro_bench(audio_jobs_bench media/audio_jobs_bench.cpp LIBS tonewright_analysis)
