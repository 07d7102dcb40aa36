#include "kinet/dashboard_scene.h"

#include "kinet/terrain_geometry.h"

#include <QQmlContext>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqml.h>

QQuickWindow *openKinetDashboard(const QUrl &scene, std::optional<KinetAnalyticsModel> &model,
                                 std::optional<QQmlApplicationEngine> &engine) {
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    qmlRegisterType<ActivityTerrainContourGeometry>("LyroKinet", 1, 0, "ActivityTerrainContourGeometry");
    qmlRegisterType<ActivityTerrainGeometry>("LyroKinet", 1, 0, "ActivityTerrainGeometry");
    model.emplace();
    engine.emplace();
    // Qt 6.4 does not look under :/qt/qml by itself; the module's qmldir there
    // names the panels and the Theme singleton that `import LyroKinet` brings.
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine->rootContext()->setContextProperty(QStringLiteral("kinetAnalytics"), &*model);
    engine->load(scene);
    if (engine->rootObjects().isEmpty()) return nullptr;
    auto *window = qobject_cast<QQuickWindow *>(engine->rootObjects().first());
    if (!window) {
        qWarning("Lyro Kinet root object is not a QQuickWindow.");
        return nullptr;
    }
    // The window is the timer's context: if it is gone first, nothing runs.
    QTimer::singleShot(0, window, [window] {
        if (!window->isVisible()) window->show();
        window->raise();
        window->requestActivate();
    });
    return window;
}
