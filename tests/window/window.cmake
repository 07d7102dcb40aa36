# The main window: the theme and the window with recording fakes in Qt Quick
# Test (QmlTheme, QmlMainWindow), and the window as main builds it with the
# real document and bundle (ShellWindow).
find_package(Qt6 6.4 REQUIRED COMPONENTS Gui Qml Quick QuickControls2 QuickTest Test)

# lyro_quick_test(name folder): one CTest test running every tst_*.qml of the
# folder offscreen; a skipped case shows as a skipped test.
function(lyro_quick_test name folder)
  add_executable(${name} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/quick_test_main.cpp)
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_compile_definitions(${name} PRIVATE LYRO_QUICK_TEST_NAME="${name}"
    QUICK_TEST_SOURCE_DIR="${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${folder}")
  target_link_libraries(${name} PRIVATE lyro_tonewright_qml Qt6::QuickTest Qt6::Quick Qt6::Qml)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen
    SKIP_REGULAR_EXPRESSION "SKIP   :" TIMEOUT 300)
endfunction()

lyro_quick_test(QmlTheme theme)
lyro_quick_test(QmlMainWindow main_window)

# The window with the real document and bundle session, offscreen, beside
# the other suites that build a media player on the null PulseAudio sink.
lyro_gtest(shell_window_inprocess_test ${CMAKE_CURRENT_LIST_DIR}/shell_window_inprocess_test.cpp
  MAIN ${CMAKE_CURRENT_LIST_DIR}/../bundle/session_gtest_main.cpp
  LIBS tonewright_document tonewright_bundle_session tonewright_vault tonewright_startup lyro_tonewright_qml
    lyro_test_support Qt6::Quick Qt6::QuickControls2 Qt6::Test
  FIXTURES lyro_null_sink
  ENVIRONMENT PULSE_SERVER=unix:${LYRO_PULSE_DIR}/native XDG_RUNTIME_DIR=${LYRO_PULSE_DIR}
    QT_QPA_PLATFORM=offscreen QT_MEDIA_BACKEND=gstreamer)

# Google Benchmark: spawn to first frame of the program with a file, against
# a bare QQuickWindow (-DLYRO_BENCH=ON).
lyro_bench(window_start_bench ${CMAKE_CURRENT_LIST_DIR}/bench/window_start_bench.cpp
  LIBS lyro_test_support Qt6::Quick
  DEFINITIONS LYRO_TONEWRIGHT_EXE="$<TARGET_FILE:lyro-tonewright>" DEPENDS lyro-tonewright)

# The window's dialogs, the status footer and the settings dialog.
lyro_quick_test(QmlMainDialogs main_dialogs)
lyro_quick_test(QmlStatusFooter status_footer)
lyro_quick_test(QmlSettingsPanel settings_panel)

# The close handshake with the real document and bundle session, and the
# real program closed by the window manager on the shell suites' Xvfb.
lyro_gtest(shell_close_test ${CMAKE_CURRENT_LIST_DIR}/shell_close_test.cpp
  MAIN ${CMAKE_CURRENT_LIST_DIR}/../bundle/session_gtest_main.cpp
  LIBS tonewright_document tonewright_bundle_session tonewright_vault tonewright_startup lyro_tonewright_qml
    lyro_test_support tagmason_test_support Qt6::Quick Qt6::QuickControls2 Qt6::Test xcb
  DEFINITIONS LYRO_TONEWRIGHT_EXE="$<TARGET_FILE:lyro-tonewright>" LYRO_SHELL_XVFB_DIR="${shell_xvfb_dir}"
  DEPENDS lyro-tonewright
  FIXTURES lyro_null_sink shell_xvfb
  ENVIRONMENT PULSE_SERVER=unix:${LYRO_PULSE_DIR}/native XDG_RUNTIME_DIR=${LYRO_PULSE_DIR}
    QT_QPA_PLATFORM=offscreen QT_MEDIA_BACKEND=gstreamer)
