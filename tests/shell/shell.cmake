# Lyro Tonewright's start-up: its pieces in process (ShellStartup, HandTool)
# and the program as a user starts it (ShellCommandLine).
find_package(Qt6 6.4 REQUIRED COMPONENTS Gui Qml Quick QuickControls2 Test)

lyro_gtest(shell_startup_test ${CMAKE_CURRENT_LIST_DIR}/shell_startup_test.cpp
  MAIN ${CMAKE_CURRENT_LIST_DIR}/../kinet/qt_gtest_main.cpp
  LIBS tonewright_startup lyro_tonewright_qml Qt6::Qml Qt6::Test DEFINITIONS LYRO_TEST_GUI=1
  ENVIRONMENT QT_QPA_PLATFORM=offscreen)

lyro_gtest(shell_hand_tool_test ${CMAKE_CURRENT_LIST_DIR}/hand_tool_test.cpp
  MAIN ${CMAKE_CURRENT_LIST_DIR}/../kinet/qt_gtest_main.cpp
  LIBS tonewright_hand_tool Qt6::Qml Qt6::Quick Qt6::Test DEFINITIONS LYRO_TEST_GUI=1
  ENVIRONMENT QT_QPA_PLATFORM=offscreen)

# Twins of main that load another root: an Item, which the program must
# refuse, and a probe window that tells what main handed it.
lyro_tonewright_program(shell_item_root_probe ROOT "qrc:/shell-test/ItemRoot.qml")
qt_add_resources(shell_item_root_probe shell_item_root PREFIX /shell-test
  BASE ${CMAKE_CURRENT_LIST_DIR} FILES ${CMAKE_CURRENT_LIST_DIR}/ItemRoot.qml)
lyro_tonewright_program(shell_window_probe ROOT "qrc:/shell-test/ProbeRoot.qml")
qt_add_resources(shell_window_probe shell_probe_root PREFIX /shell-test
  BASE ${CMAKE_CURRENT_LIST_DIR} FILES ${CMAKE_CURRENT_LIST_DIR}/ProbeRoot.qml)

lyro_gtest(shell_command_line_test ${CMAKE_CURRENT_LIST_DIR}/shell_command_line_test.cpp
  LIBS lyro_test_support Qt6::Core
  DEFINITIONS LYRO_TONEWRIGHT_EXE="$<TARGET_FILE:lyro-tonewright>" LYRO_VERSION="${PROJECT_VERSION}"
              LYRO_ITEM_ROOT_PROBE="$<TARGET_FILE:shell_item_root_probe>"
              LYRO_WINDOW_PROBE="$<TARGET_FILE:shell_window_probe>"
  DEPENDS lyro-tonewright shell_item_root_probe shell_window_probe)

# The real window on an Xvfb of its own (started by the Kinet suites' script),
# with the bundle suites' null PulseAudio sink for the document's player.
set(shell_xvfb_dir ${CMAKE_CURRENT_BINARY_DIR}/shell-xvfb)
add_test(NAME shell_xvfb_start COMMAND ${CMAKE_CURRENT_LIST_DIR}/../kinet/xvfb_fixture.sh start ${shell_xvfb_dir})
add_test(NAME shell_xvfb_stop COMMAND ${CMAKE_CURRENT_LIST_DIR}/../kinet/xvfb_fixture.sh stop ${shell_xvfb_dir})
set_tests_properties(shell_xvfb_start PROPERTIES FIXTURES_SETUP shell_xvfb)
set_tests_properties(shell_xvfb_stop PROPERTIES FIXTURES_CLEANUP shell_xvfb)
lyro_gtest(shell_window_test ${CMAKE_CURRENT_LIST_DIR}/shell_window_test.cpp
  MAIN ${CMAKE_CURRENT_LIST_DIR}/../kinet/qt_gtest_main.cpp LIBS lyro_test_support Qt6::Core
  DEFINITIONS LYRO_TONEWRIGHT_EXE="$<TARGET_FILE:lyro-tonewright>" LYRO_SHELL_XVFB_DIR="${shell_xvfb_dir}"
  DEPENDS lyro-tonewright
  FIXTURES shell_xvfb lyro_null_sink
  ENVIRONMENT PULSE_SERVER=unix:${LYRO_PULSE_DIR}/native XDG_RUNTIME_DIR=${LYRO_PULSE_DIR} QT_MEDIA_BACKEND=gstreamer)
