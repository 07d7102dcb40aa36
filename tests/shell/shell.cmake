# Lyro Tonewright's start-up: its pieces in process (ShellStartup, HandTool)
# and the program as a user starts it (ShellCommandLine).
find_package(Qt6 6.4 REQUIRED COMPONENTS Gui Qml Quick Test)

lyro_gtest(shell_startup_test ${CMAKE_CURRENT_LIST_DIR}/shell_startup_test.cpp
  MAIN ${CMAKE_CURRENT_LIST_DIR}/../kinet/qt_gtest_main.cpp
  LIBS tonewright_startup Qt6::Qml Qt6::Test DEFINITIONS LYRO_TEST_GUI=1 ENVIRONMENT QT_QPA_PLATFORM=offscreen)

lyro_gtest(shell_hand_tool_test ${CMAKE_CURRENT_LIST_DIR}/hand_tool_test.cpp
  MAIN ${CMAKE_CURRENT_LIST_DIR}/../kinet/qt_gtest_main.cpp
  LIBS tonewright_hand_tool Qt6::Qml Qt6::Quick Qt6::Test DEFINITIONS LYRO_TEST_GUI=1
  ENVIRONMENT QT_QPA_PLATFORM=offscreen)
