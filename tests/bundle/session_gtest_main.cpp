// GoogleTest entry of the bundle session suites: a QGuiApplication for the
// signal spies, the clipboard and the media player.
//
// The process leaves without tearing Qt down. Debian 12's libpulse can abort
// in its main loop's cleanup ("io_events_please_scan == 0", mainloop.c) when
// Qt Multimedia frees its PulseAudio connection at exit, after every test has
// passed; seen once in about fifteen runs of the suites.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
    // The leak check would otherwise run at the normal exit skipped below.
    __lsan_do_leak_check();
#endif
    std::_Exit(result);
}
