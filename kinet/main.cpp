// Lyro Kinet: migrate the former identity, then show the analytics dashboard.
#include "kinet/dashboard_scene.h"
#include "shell/identity_migration.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QQuickWindow>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cstring>

#ifndef LYRO_KINET_SCENE
#define LYRO_KINET_SCENE kKinetSceneUrl
#endif

namespace {

constexpr char kMigrateOption[] = "--migrate-vantelo-identity";

bool hasMigrateOption(int argc, char **argv) {
    for (int i = 0; i < argc; ++i)
        if (std::strcmp(argv[i], kMigrateOption) == 0) return true;
    return false;
}

// Without OpenGL (the offscreen platform, a machine with no GL driver) Qt
// Quick falls back to its software adaptation, whose threaded loop in Qt 6.4
// can wait forever when the window is destroyed at exit; that adaptation gets
// the basic loop instead. Decided before the first window exists.
void keepRenderLoopUsable() {
    QOpenGLContext probe;
    if (!probe.create()) qputenv("QSG_RENDER_LOOP", "basic");
}

void setIdentity() {
    QCoreApplication::setOrganizationName(QString::fromLatin1(tonewright::kOrganizationName));
    QCoreApplication::setOrganizationDomain(QString::fromLatin1(tonewright::kOrganizationDomain));
    QCoreApplication::setApplicationName(QStringLiteral("Lyro Kinet"));
}

// Copies the former organisation's settings and data (once per user); false,
// with the sentence logged, when they cannot be copied.
bool migrateIdentity() {
    setIdentity();
    QString error;
    if (tonewright::migrateLegacyIdentity(QString(), false, &error)) return true;
    qCritical("%s", qUtf8Printable(error));
    return false;
}

} // namespace

int main(int argc, char **argv) {
    // Looked at before Qt takes its own options out of argv. The migration
    // alone needs no display (a server, an ssh session): no GUI application.
    if (hasMigrateOption(argc, argv)) {
        QCoreApplication app(argc, argv);
        if (!migrateIdentity()) return 2;
        qInfo("Vantelo identity migration complete.");
        return 0;
    }

    qputenv("QSG_RENDER_LOOP", "threaded");
    // The model's projections run here; two threads even on one core.
    QThreadPool::globalInstance()->setMaxThreadCount(std::max(QThread::idealThreadCount(), 2));

    QGuiApplication app(argc, argv);
    keepRenderLoopUsable();
    if (!migrateIdentity()) return 2;

    std::optional<KinetAnalyticsModel> model;
    std::optional<QQmlApplicationEngine> engine;
    QQuickWindow *window = openKinetDashboard(QUrl(QString::fromLatin1(LYRO_KINET_SCENE)), model, engine);
    if (!window) return 1;
    // Smoke runs (tests, packaging checks) ask the program to leave once the
    // window is up: the window is closed as a user closes it.
    if (qEnvironmentVariableIsSet("LYRO_KINET_QUIT_AFTER_START"))
        QTimer::singleShot(qEnvironmentVariableIntValue("LYRO_KINET_QUIT_AFTER_START"), window, &QWindow::close);
    return app.exec();
}
