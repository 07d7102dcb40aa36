// GoogleTest entry for tests that need a Qt application object: signal spies,
// the global thread pool's results and (for the GUI suites) the platform.
#include <gtest/gtest.h>

#ifdef LYRO_TEST_GUI
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
#ifdef LYRO_TEST_GUI
    // The tests never need a real display unless a suite starts its own Xvfb.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    TestApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
