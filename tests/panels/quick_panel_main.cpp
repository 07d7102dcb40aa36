// Qt Quick Test entry of the panel suites: the editor's module from the
// resources, the test host module beside the suites, the Fusion style the
// program uses, and the fixture as the context property `fixture`.
//
// The process leaves without tearing Qt down, as the document suites do:
// Debian 12's libpulse can abort in its main loop's cleanup when Qt
// Multimedia frees its PulseAudio connection at exit.
#include "qml_fixture.h"

#include "bundle/cdg_frame_provider.h"

#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QtQuickTest>

#include <cstdio>
#include <cstdlib>

class PanelSetup : public QObject {
    Q_OBJECT

public:
    QmlFixture *fixture = nullptr;

public slots:
    void qmlEngineAvailable(QQmlEngine *engine) {
        engine->addImportPath(QStringLiteral("qrc:/"));
        engine->addImportPath(QStringLiteral(LYRO_PANEL_HOST_DIR));
        engine->rootContext()->setContextProperty(QStringLiteral("fixture"), fixture);
        // The engine owns the provider from here on and deletes it with itself.
        auto *provider = new CdgFrameProvider;
        engine->addImageProvider(QStringLiteral("cdg"), provider);
        fixture->setCdgProvider(provider);
    }

    // The bundle sessions publish into the engine's provider: they go first.
    void cleanupTestCase() {
        fixture->dropEditors();
        fixture->setCdgProvider(nullptr);
        fixture->dropDocuments();
        fixture->release();
    }
};

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    QmlFixture fixture;
    PanelSetup setup;
    setup.fixture = &fixture;
    QTEST_SET_MAIN_SOURCE_PATH
    const int result = quick_test_main_with_setup(argc, argv, LYRO_QUICK_TEST_NAME, QUICK_TEST_SOURCE_DIR, &setup);
    fixture.release();
    fixture.dropDocuments();
    std::fflush(nullptr);
    std::_Exit(result);
}

#include "quick_panel_main.moc"
