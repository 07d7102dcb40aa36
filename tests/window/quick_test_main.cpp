// Qt Quick Test entry of the window's QML suites: the editor's module is
// reached from the resources, as the program reaches it.
#include <QQmlEngine>
#include <QtQuickTest>

class ModuleSetup : public QObject {
    Q_OBJECT

public slots:
    void qmlEngineAvailable(QQmlEngine *engine) { engine->addImportPath(QStringLiteral("qrc:/")); }
};

int main(int argc, char **argv) {
    QTEST_SET_MAIN_SOURCE_PATH
    ModuleSetup setup;
    return quick_test_main_with_setup(argc, argv, LYRO_QUICK_TEST_NAME, QUICK_TEST_SOURCE_DIR, &setup);
}

#include "quick_test_main.moc"
