// Qt Quick Test entry of the vault window's QML suite: the window from the
// vault resource, the editor's module (its Theme) from the resources, and a
// folder of small files made here for the dialogs to pick.
#include "vault/vault_window_mode.h"

#include <QDir>
#include <QFile>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtQuickTest>

class VaultSetup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable() {
        registerVaultResource();
        const QDir dir(folder_.path());
        for (const char *name : {"recipient.json", "history.csv"}) {
            QFile file(dir.filePath(QLatin1String(name)));
            if (file.open(QIODevice::WriteOnly)) file.write("{}");
        }
        // One folder in each, which a folder dialog selects as it opens.
        dir.mkpath(QStringLiteral("recordings/take.lyro"));
        dir.mkpath(QStringLiteral("targets/downloads"));
    }

    void qmlEngineAvailable(QQmlEngine *engine) {
        engine->addImportPath(QStringLiteral("qrc:/"));
        engine->rootContext()->setContextProperty(QStringLiteral("fixtureFolder"),
                                                  QUrl::fromLocalFile(folder_.path()));
    }

private:
    QTemporaryDir folder_;
};

int main(int argc, char **argv) {
    QTEST_SET_MAIN_SOURCE_PATH
    VaultSetup setup;
    return quick_test_main_with_setup(argc, argv, "VaultWindowQml", QUICK_TEST_SOURCE_DIR, &setup);
}

#include "window_quick_main.moc"
