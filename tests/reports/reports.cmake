# Included from tests/CMakeLists.txt: the report modes. The frame's own suite
# (ReportFrame), the smoke MP3 that every mode copies, and the one runner,
# run_report.py, through which each mode runs as one CTest test. A later
# report adds its run with lyro_report_test().
find_package(Qt6 6.4 REQUIRED COMPONENTS Gui Qml Quick QuickControls2 Test)

set(LYRO_REPORT_WINDOW ${CMAKE_CURRENT_LIST_DIR}/FrameWindow.qml)
lyro_gtest(report_frame_test ${CMAKE_CURRENT_LIST_DIR}/report_frame_test.cpp
  MAIN ${CMAKE_CURRENT_LIST_DIR}/../kinet/qt_gtest_main.cpp
  LIBS tonewright_reports Qt6::Qml Qt6::Quick Qt6::Test
  DEFINITIONS LYRO_TEST_GUI=1 LYRO_FRAME_WINDOW="${LYRO_REPORT_WINDOW}"
  ENVIRONMENT QT_QPA_PLATFORM=offscreen)

# The smoke run's frame: the clipboard snapshot, the finish and the save URL,
# over a small window of its own.
lyro_gtest(report_smoke_frame_test ${CMAKE_CURRENT_LIST_DIR}/smoke_frame_test.cpp
  MAIN ${CMAKE_CURRENT_LIST_DIR}/../kinet/qt_gtest_main.cpp
  LIBS tonewright_reports Qt6::Qml Qt6::Quick Qt6::Test
  DEFINITIONS LYRO_TEST_GUI=1
  ENVIRONMENT QT_QPA_PLATFORM=offscreen)

# The chapter report's duplicate-ID seed over copies the save worker writes.
lyro_gtest(report_chapter_seed_test ${CMAKE_CURRENT_LIST_DIR}/chapter_seed_test.cpp
  MAIN ${CMAKE_CURRENT_LIST_DIR}/../kinet/qt_gtest_main.cpp
  LIBS tonewright_reports tagmason_test_support
  ENVIRONMENT QT_QPA_PLATFORM=offscreen)

# The smoke MP3: made once per test run into the build folder, judged by its
# own test; the report runs copy it.
set(LYRO_SMOKE_FIXTURE ${CMAKE_BINARY_DIR}/report-fixtures/smoke.mp3)
set(lyro_report_dir ${CMAKE_CURRENT_LIST_DIR})
add_test(NAME report_smoke_fixture
  COMMAND sh -c "mkdir -p \"$1\" && \"$2\" \"$3\"" sh ${CMAKE_BINARY_DIR}/report-fixtures
    ${lyro_report_dir}/make_smoke_fixture ${LYRO_SMOKE_FIXTURE})
set_tests_properties(report_smoke_fixture PROPERTIES FIXTURES_SETUP lyro_smoke_fixture TIMEOUT 60)
add_test(NAME ReportSmokeFixture COMMAND /usr/bin/python3 ${lyro_report_dir}/smoke_fixture_check.py)
set_tests_properties(ReportSmokeFixture PROPERTIES TIMEOUT 120)

# lyro_report_test(NAME test PROGRAM target MODE option [SMOKE] [runner arguments...])
# One run of one report mode through the runner. SMOKE passes the smoke MP3
# as --smoke-fixture. The runs hold the report-modes lock: each drives a whole
# window, its own display and audio server, and they are judged on timing.
function(lyro_report_test)
  cmake_parse_arguments(PARSE_ARGV 0 R "SMOKE" "NAME;PROGRAM;MODE" "")
  set(command /usr/bin/python3 ${lyro_report_dir}/run_report.py
    --program $<TARGET_FILE:${R_PROGRAM}> --mode ${R_MODE}
    --artifacts ${CMAKE_BINARY_DIR}/report-artifacts/${R_NAME})
  if(R_SMOKE)
    list(APPEND command --smoke-fixture ${LYRO_SMOKE_FIXTURE})
  endif()
  add_test(NAME ${R_NAME} COMMAND ${command} ${R_UNPARSED_ARGUMENTS})
  set_tests_properties(${R_NAME} PROPERTIES RESOURCE_LOCK report-modes TIMEOUT 120)
  if(R_SMOKE)
    set_tests_properties(${R_NAME} PROPERTIES FIXTURES_REQUIRED lyro_smoke_fixture)
  endif()
endfunction()

# The runner itself, over a miniature report: the display, the screen size,
# the pinned fonts, the private folders, the audio server and the copies of
# the files the report removes.
add_executable(report_runner_probe ${lyro_report_dir}/runner_probe.cpp)
target_link_libraries(report_runner_probe PRIVATE tonewright_reports Qt6::Qml Qt6::Quick)
target_compile_definitions(report_runner_probe PRIVATE LYRO_FRAME_WINDOW="${LYRO_REPORT_WINDOW}")
lyro_warnings(report_runner_probe)
# A foreign X clipboard owner the smoke runs start beside the program
# (run_report.py --clipboard-owner N).
add_executable(report_clipboard_owner ${lyro_report_dir}/clipboard_owner.cpp)
target_link_libraries(report_clipboard_owner PRIVATE Qt6::Gui)
lyro_warnings(report_clipboard_owner)
lyro_report_test(NAME ReportRunnerXcb PROGRAM report_runner_probe MODE probe-report
  --platform xcb --pulse --expect-copy probe-note.txt -- --screen 1920x1200 --pulse)
lyro_report_test(NAME ReportRunnerOffscreen PROGRAM report_runner_probe MODE probe-report
  --platform offscreen --expect-copy probe-note.txt -- --screen 1920x1200)
lyro_report_test(NAME ReportRunnerQtScreen PROGRAM report_runner_probe MODE probe-report
  --platform offscreen --qt-screen -- --screen 800x800)

# The workflow reports of the editor, judged from outside: the files the run
# left, their versions under TMPDIR and the folder LYRO_REPORT_KEEP received.
# Without the smoke MP3 a mode ends with 1 and writes nothing.
lyro_report_test(NAME ReportRename PROGRAM lyro-tonewright MODE rename-report SMOKE
  --platform xcb --keep --judge rename)
lyro_report_test(NAME ReportRenameNoFixture PROGRAM lyro-tonewright MODE rename-report
  --platform offscreen --expect-exit 1 --expect-no-report)
lyro_report_test(NAME ReportBatch PROGRAM lyro-tonewright MODE batch-report SMOKE
  --platform xcb --judge batch)
lyro_report_test(NAME ReportBatchNoFixture PROGRAM lyro-tonewright MODE batch-report
  --platform offscreen --expect-exit 1 --expect-no-report)
# The format report: the fixture kit is made once per test run into the build
# folder; the full run plays every file under Xvfb with the null sink, the
# short one gets a kit one admitted file short (30 plus an upper-case ".MP3").
set(LYRO_FORMAT_FIXTURES ${CMAKE_BINARY_DIR}/report-fixtures/formats)
add_test(NAME report_format_fixtures
  COMMAND /usr/bin/python3 ${lyro_report_dir}/make_format_fixtures.py ${LYRO_FORMAT_FIXTURES})
set_tests_properties(report_format_fixtures PROPERTIES FIXTURES_SETUP lyro_format_fixtures TIMEOUT 300)
lyro_report_test(NAME ReportFormat PROGRAM lyro-tonewright MODE format-report
  --platform xcb --pulse --format-fixtures ${LYRO_FORMAT_FIXTURES} --timeout 580)
lyro_report_test(NAME ReportFormatTooFew PROGRAM lyro-tonewright MODE format-report
  --platform offscreen --format-fixtures ${LYRO_FORMAT_FIXTURES} --keep-admitted 30
  --expect-exit 2 --expect-no-report)
# A report path in a folder that does not exist: the whole kit plays, then the
# evidence cannot be written and the run ends with 2, making no folder.
lyro_report_test(NAME ReportFormatUnwritable PROGRAM lyro-tonewright MODE format-report
  --platform xcb --pulse --format-fixtures ${LYRO_FORMAT_FIXTURES} --timeout 580
  --report-in-missing-folder --expect-exit 2)
set_tests_properties(ReportFormat ReportFormatUnwritable PROPERTIES FIXTURES_REQUIRED lyro_format_fixtures
  TIMEOUT 600)
set_tests_properties(ReportFormatTooFew PROPERTIES FIXTURES_REQUIRED lyro_format_fixtures)

# The interface smoke run, on a display of its own (an X11 clipboard that is
# restored lives only as long as the program) and on Qt's own offscreen
# screen, where the run resizes the window to 1120 x 860. The run goes to its
# final verdict and passes; the judge reads the files and screenshots it left.
lyro_report_test(NAME ReportSmoke PROGRAM lyro-tonewright MODE smoke-report SMOKE
  --platform xcb --pulse --judge smoke --timeout 120
  --clipboard-owner 2 --clipboard-client $<TARGET_FILE:report_clipboard_owner>)
lyro_report_test(NAME ReportSmokeOffscreen PROGRAM lyro-tonewright MODE smoke-report SMOKE
  --platform offscreen --qt-screen --pulse --judge smoke --timeout 120)
set_tests_properties(ReportSmoke ReportSmokeOffscreen PROPERTIES TIMEOUT 150)
# Refusals, each ended by the one finish: no fixture; an MP3 whose ID3v2.4
# header claims 268,435,455 bytes ahead of 7 bytes of "garbage" (it fails the
# open's inspection); no fixture and a report folder that is a regular file,
# which ends with 2 and writes nothing.
set(LYRO_SMOKE_BROKEN ${CMAKE_BINARY_DIR}/report-fixtures/Broken.mp3)
add_test(NAME report_smoke_broken_fixture
  COMMAND /usr/bin/python3 -c "import sys, pathlib; p = pathlib.Path(sys.argv[1]); p.parent.mkdir(parents=True, exist_ok=True); p.write_bytes(b'ID3\\x04\\x00\\x00\\x7f\\x7f\\x7f\\x7fgarbage')"
    ${LYRO_SMOKE_BROKEN})
set_tests_properties(report_smoke_broken_fixture PROPERTIES FIXTURES_SETUP lyro_smoke_broken TIMEOUT 30)
lyro_report_test(NAME ReportSmokeRefusalsNoFixture PROGRAM lyro-tonewright MODE smoke-report
  --platform offscreen --judge smoke-refusal --expect-exit 1 --expect-error "Could not copy isolated fixture.")
lyro_report_test(NAME ReportSmokeRefusalsBrokenFixture PROGRAM lyro-tonewright MODE smoke-report
  --platform offscreen --judge smoke-refusal --smoke-fixture ${LYRO_SMOKE_BROKEN}
  --expect-exit 1 --expect-error "ID3 tag exceeds 16 MiB")
set_tests_properties(ReportSmokeRefusalsBrokenFixture PROPERTIES FIXTURES_REQUIRED lyro_smoke_broken)
# Another client's clipboard of 61 formats reaches the run as 65 (with
# TARGETS, MULTIPLE, TIMESTAMP and SAVE_TARGETS): too many to keep safely, so
# the run ends before its clipboard checks and leaves the owner in place.
lyro_report_test(NAME ReportSmokeRefusalsForeignClipboard PROGRAM lyro-tonewright MODE smoke-report SMOKE
  --platform xcb --pulse --judge smoke-clipboard-refusal --timeout 120
  --clipboard-owner 61 --clipboard-client $<TARGET_FILE:report_clipboard_owner>
  --expect-exit 1 --expect-error "Cannot safely preserve clipboard for edit checks.")
set_tests_properties(ReportSmokeRefusalsForeignClipboard PROPERTIES TIMEOUT 150)
lyro_report_test(NAME ReportSmokeRefusalsUnwritable PROGRAM lyro-tonewright MODE smoke-report
  --platform offscreen --report-under-file --expect-exit 2 --expect-no-report)
# A 5 s fixture: the length display reads "0:05", and the first verdict ends
# the run at phase 9 before any rail fixture is made.
set(LYRO_SMOKE_SHORT ${CMAKE_BINARY_DIR}/report-fixtures/smoke-5s.mp3)
add_test(NAME report_smoke_short_fixture
  COMMAND sh -c "mkdir -p \"$1\" && \"$2\" \"$3\" 5" sh ${CMAKE_BINARY_DIR}/report-fixtures
    ${lyro_report_dir}/make_smoke_fixture ${LYRO_SMOKE_SHORT})
set_tests_properties(report_smoke_short_fixture PROPERTIES FIXTURES_SETUP lyro_smoke_short TIMEOUT 60)
lyro_report_test(NAME ReportSmokeRefusalsShortFixture PROGRAM lyro-tonewright MODE smoke-report
  --platform offscreen --qt-screen --pulse --judge smoke-verdict --smoke-fixture ${LYRO_SMOKE_SHORT}
  --expect-exit 1 --expect-error "One or more UI/metadata/transport assertions failed." --timeout 120)
set_tests_properties(ReportSmokeRefusalsShortFixture PROPERTIES FIXTURES_REQUIRED lyro_smoke_short TIMEOUT 150)

# The analysis report, under Xvfb and on the offscreen screen; without the
# smoke MP3, or with its report in a folder that does not exist, it ends
# with 2 and leaves nothing behind.
lyro_report_test(NAME ReportAnalysis PROGRAM lyro-tonewright MODE analysis-report SMOKE --platform xcb)
lyro_report_test(NAME ReportAnalysisOffscreen PROGRAM lyro-tonewright MODE analysis-report SMOKE
  --platform offscreen)
lyro_report_test(NAME ReportAnalysisNoFixture PROGRAM lyro-tonewright MODE analysis-report
  --platform offscreen --expect-exit 2 --expect-no-report)
lyro_report_test(NAME ReportAnalysisMissingFolder PROGRAM lyro-tonewright MODE analysis-report SMOKE
  --platform offscreen --report-in-missing-folder --expect-exit 2 --expect-no-report)

# The rich metadata report under Xvfb, judged from its kept files with
# mutagen, ffmpeg and a raw frame walk, the older tags rebuilt from them;
# without the smoke MP3 it writes its refusal and ends with 1. Its ffmpeg
# fixture runs go through a stand-in that reads its input to the end: an
# input left open would stall the run. The DSDIFF, elementary and TAK files come
# from the formats folder beside the smoke MP3's folder, and they play into
# the null sink.
lyro_report_test(NAME ReportRich PROGRAM lyro-tonewright MODE rich-report SMOKE
  --platform xcb --pulse --keep --judge rich --ffmpeg-stand-in drain --timeout 170)
# Its own limit is 120 s. Alone it takes 50 s on 4 cores and 59 s on 2, two
# thirds of it in the DSF, elementary and TAK reviews; on a machine loaded to
# twice its cores it took 113 s, so it runs alone.
set_tests_properties(ReportRich PROPERTIES TIMEOUT 180 RUN_SERIAL TRUE
  FIXTURES_REQUIRED "lyro_smoke_fixture;lyro_rich_fixtures")
# Without the second TAK file the run ends after the first TAK variant with
# its own sentence; every elementary check and the first TAK's still hold.
lyro_report_test(NAME ReportRichMissingTak PROGRAM lyro-tonewright MODE rich-report SMOKE
  --platform xcb --pulse --keep --judge rich-missing-tak --ffmpeg-stand-in drain --expect-exit 1
  --formats-without "Tonewright Test - TAK No Last Frame.tak"
  --expect-error "Cannot isolate next TAK variant" --timeout 170)
set_tests_properties(ReportRichMissingTak PROPERTIES TIMEOUT 180 RUN_SERIAL TRUE
  FIXTURES_REQUIRED "lyro_smoke_fixture;lyro_rich_fixtures")
# An ffmpeg that refuses the fixture runs ends the run at the MP4 review with
# its own words; the reviews before it still hold.
lyro_report_test(NAME ReportRichRefusedFixture PROGRAM lyro-tonewright MODE rich-report SMOKE
  --platform xcb --keep --judge rich-refused-fixture --ffmpeg-stand-in refuse --expect-exit 1
  --expect-error "Cannot generate isolated MP4 fixture: refused\n" --timeout 170)
set_tests_properties(ReportRichRefusedFixture PROPERTIES TIMEOUT 180)
lyro_report_test(NAME ReportRichNoFixture PROGRAM lyro-tonewright MODE rich-report
  --platform offscreen --judge rich-refusal --expect-exit 1 --expect-error "Cannot isolate fixture")
# A fixture whose open fails ends the run with the document's error.
lyro_report_test(NAME ReportRichBrokenFixture PROGRAM lyro-tonewright MODE rich-report
  --platform offscreen --judge rich-refusal --smoke-fixture ${LYRO_SMOKE_BROKEN}
  --expect-exit 1 --expect-error "ID3 tag exceeds 16 MiB")
set_tests_properties(ReportRichBrokenFixture PROPERTIES FIXTURES_REQUIRED lyro_smoke_broken)

# The fixtures the reports build from bytes, judged by ffmpeg and mutagen.
lyro_gtest(report_seeds_test ${lyro_report_dir}/report_seeds_test.cpp
  LIBS tonewright_reports lyro_test_support
  DEFINITIONS LYRO_REPORT_SCRIPTS="${lyro_report_dir}")

# The rich report's step into its DSDIFF review, over the formats folder's
# own DSDIFF maker: a fixture that cannot be copied ends the run with 1.
lyro_gtest(report_rich_dff_fixture_test ${lyro_report_dir}/rich_dff_fixture_test.cpp
  MAIN ${CMAKE_CURRENT_LIST_DIR}/../kinet/qt_gtest_main.cpp
  LIBS tonewright_reports Qt6::Test
  DEFINITIONS LYRO_TEST_GUI=1 LYRO_REPORT_SCRIPTS="${lyro_report_dir}"
  ENVIRONMENT QT_QPA_PLATFORM=offscreen)

# The lyrics report under Xvfb: its files kept through LYRO_REPORT_KEEP and
# judged with mutagen and ffmpeg; 60 s is one and a half times its limit.
lyro_report_test(NAME ReportLyrics PROGRAM lyro-tonewright MODE lyrics-report SMOKE
  --platform xcb --keep --judge lyrics --timeout 60)
lyro_report_test(NAME ReportLyricsNoFixture PROGRAM lyro-tonewright MODE lyrics-report
  --platform offscreen --expect-exit 1 --expect-no-report)

# The ID3 half of the chapter report: with no "chapters.m4a" beside the
# evidence it ends at phase 16 with the missing MP4 fixture, after the
# repair's read-back; its kept files are judged with mutagen, ffprobe, ffmpeg
# and a frame walk of their own. 90 s is one and a half times its limit.
lyro_report_test(NAME ReportChapterId3 PROGRAM lyro-tonewright MODE chapter-report SMOKE
  --platform xcb --keep --judge chapters --expect-exit 1 --expect-error "Missing MP4 chapter smoke fixture"
  --timeout 90)
lyro_report_test(NAME ReportChapterNoFixture PROGRAM lyro-tonewright MODE chapter-report
  --platform offscreen --expect-exit 1 --expect-no-report)
# The chaptered M4A the MP4 half of the chapter report checks: its maker
# refuses a layout the report's variants cannot be seeded from; ffprobe,
# ffmpeg and mutagen judge what it makes.
add_test(NAME ReportChapterFixture COMMAND /usr/bin/python3 ${lyro_report_dir}/chapter_fixture_check.py)
set_tests_properties(ReportChapterFixture PROPERTIES TIMEOUT 120)
# The rich report's "formats" folder (the DSDIFF, elementary and TAK files it
# finds beside the smoke MP3's folder): ffprobe, ffmpeg under CRC checks and
# mutagen judge what the maker writes into a temporary folder.
add_test(NAME ReportRichFixture COMMAND /usr/bin/python3 ${lyro_report_dir}/rich_fixture_check.py)
set_tests_properties(ReportRichFixture PROPERTIES TIMEOUT 180)
# The folder itself, made once per test run beside the smoke MP3's folder
# (the report finds it as "../formats/" from there); the maker decodes every
# file it writes and fails on any that does not decode. A rich run that
# reads the folder requires lyro_rich_fixtures.
set(LYRO_RICH_FORMATS ${CMAKE_BINARY_DIR}/formats)
add_test(NAME report_rich_fixtures
  COMMAND /usr/bin/python3 ${lyro_report_dir}/make_rich_fixtures.py ${LYRO_RICH_FORMATS})
set_tests_properties(report_rich_fixtures PROPERTIES FIXTURES_SETUP lyro_rich_fixtures TIMEOUT 120)
# The whole chapter run over that fixture beside its own evidence: the MP4
# half drives the structure check dialog through phase 25; the judge reads the
# kept variants and copies with mutagen, ffprobe, ffmpeg and a box walk of the
# chapter text track. A fixture with other titles ends the run at phase 17.
lyro_report_test(NAME ReportChapter PROGRAM lyro-tonewright MODE chapter-report SMOKE
  --platform xcb --keep --judge mp4-chapters --chapter-fixture Opening Middle --timeout 90)
lyro_report_test(NAME ReportChapterOtherTitles PROGRAM lyro-tonewright MODE chapter-report SMOKE
  --platform xcb --keep --judge mp4-chapters-other --chapter-fixture Intro Verse --expect-exit 1
  --expect-error "Missing chapter-list title in M4A fixture" --timeout 90)
# The MP4 half runs a dozen structure checks and copies, each starting ffmpeg
# and ffprobe several times; alone on the machine it takes 15-25 s of its own
# 60 s limit, beside a loaded suite up to 55 s.
set_tests_properties(ReportChapter PROPERTIES RUN_SERIAL TRUE)
# The report's readings of the real structure check of that fixture and of
# the variants it seeds.
lyro_gtest(report_mp4_chapter_checks_test ${lyro_report_dir}/mp4_chapter_checks_test.cpp
  LIBS tonewright_reports lyro_test_support
  DEFINITIONS LYRO_CHAPTER_MAKER="${lyro_report_dir}/make_chapter_fixture.py")
# Bad input of both: a fixture the document cannot open ends the run at
# phase 0 with the document's error; evidence that cannot be written leaves
# no file, and the exit code still follows the checks.
lyro_report_test(NAME ReportLyricsBrokenFixture PROGRAM lyro-tonewright MODE lyrics-report
  --platform offscreen --smoke-fixture ${LYRO_SMOKE_BROKEN} --expect-exit 1 --expect-error "ID3 tag exceeds 16 MiB")
lyro_report_test(NAME ReportChapterBrokenFixture PROGRAM lyro-tonewright MODE chapter-report
  --platform offscreen --smoke-fixture ${LYRO_SMOKE_BROKEN} --expect-exit 1 --expect-error "ID3 tag exceeds 16 MiB")
set_tests_properties(ReportLyricsBrokenFixture ReportChapterBrokenFixture PROPERTIES
  FIXTURES_REQUIRED lyro_smoke_broken)
lyro_report_test(NAME ReportLyricsUnwritable PROGRAM lyro-tonewright MODE lyrics-report SMOKE
  --platform offscreen --report-under-file --expect-exit 0 --expect-no-report --timeout 60)

# The bundle report builds its own bundle with ffmpeg, so it needs no smoke
# MP3. The full run plays its mix past 200 ms under Xvfb with the null sink
# and is judged from the folder LYRO_REPORT_KEEP received; with no ffmpeg on
# the search path it ends with 1 and the four-key refusal, taking no picture.
lyro_report_test(NAME ReportBundle PROGRAM lyro-tonewright MODE bundle-report
  --platform xcb --pulse --keep --timeout 280)
set_tests_properties(ReportBundle PROPERTIES TIMEOUT 300)
# A report folder that is a regular file: the first screenshot cannot be
# saved, which ends the run with 1, and the evidence has nowhere to go.
lyro_report_test(NAME ReportBundleScreenshotFails PROGRAM lyro-tonewright MODE bundle-report
  --platform xcb --pulse --report-under-file --expect-exit 1 --expect-no-report --timeout 280)
set_tests_properties(ReportBundleScreenshotFails PROPERTIES TIMEOUT 300)
lyro_report_test(NAME ReportBundleNoFfmpeg PROGRAM lyro-tonewright MODE bundle-report
  --platform offscreen --no-ffmpeg --expect-exit 1)

# The bundle report's finder order and its fixture without ffmpeg.
lyro_gtest(bundle_report_test ${CMAKE_CURRENT_LIST_DIR}/bundle_report_test.cpp
  MAIN ${CMAKE_CURRENT_LIST_DIR}/../kinet/qt_gtest_main.cpp
  LIBS tonewright_reports Qt6::Quick
  DEFINITIONS LYRO_TEST_GUI=1
  ENVIRONMENT QT_QPA_PLATFORM=offscreen)
