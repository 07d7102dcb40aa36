/*
 * Runs the vault window as a complete application: it checks the arguments, sets style and
 * identity, loads the QML with the vault object as a property and stays in the event loop until
 * the application quits. In report mode a timer started before the loop captures the window,
 * writes the report and ends that same loop.
 */
#include "vault/vault_window_mode.h"

#include "vault/session_vault_window.h"

#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>

// Q_INIT_RESOURCE must be used outside any namespace.
void registerVaultResource() { Q_INIT_RESOURCE(session_vault); }

namespace tonewright {

namespace {

// The identity the editor sets too (the shell's constants sit above this layer).
const char *const kVaultOrganizationName = "Vantelo Digital";
const char *const kVaultOrganizationDomain = "vantelo.digital";
const char *const kVaultApplicationName = "Lyro Tonewright";
constexpr int kReportDelayMs = 700;

} // namespace

CommandOutcome runSessionVaultWindow(const QStringList &arguments) {
    if (arguments.size() < 2 || arguments.at(1) != QLatin1String("--session-vault-window")) return {};
    // The program name counts as an argument, so 2 is the option alone and 4 adds the report
    // option and its path. A count of 3, a report without a path, is refused.
    const bool plain = arguments.size() == 2;
    const bool withReport = arguments.size() == 4 && arguments.at(2) == QLatin1String("--vault-ui-report");
    if (!plain && !withReport) return {2, true};

    registerVaultResource();
    // The style has to be chosen before any QML that uses the controls is loaded.
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    QGuiApplication::setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
    // The application-data location, where the device identity lives, is derived from these names,
    // so they are set before the vault object exists.
    QCoreApplication::setOrganizationName(QString::fromLatin1(kVaultOrganizationName));
    QCoreApplication::setOrganizationDomain(QString::fromLatin1(kVaultOrganizationDomain));
    QCoreApplication::setApplicationName(QString::fromLatin1(kVaultApplicationName));

    // Declared first, so the engine (and every QML binding to it) goes first.
    SessionVaultWindow vault(true);
    QQmlApplicationEngine engine;
    // The window takes its colours from the editor's module in the resources.
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.setInitialProperties({{QStringLiteral("vault"), QVariant::fromValue<QObject *>(&vault)}});
    engine.load(QUrl(QStringLiteral("qrc:/vault/SessionVault.qml")));
    if (engine.rootObjects().isEmpty()) return {1, true};

    if (withReport) {
        const QString path = arguments.at(3);
        // `path` is copied because it goes out of scope before the timer fires; the engine and the
        // vault outlive exec() and can be held by reference.
        QTimer::singleShot(kReportDelayMs, &vault, [&engine, &vault, path] { captureVaultUiReport(engine, vault, path); });
    }
    return {QCoreApplication::exec(), true};
}

void captureVaultUiReport(const QQmlApplicationEngine &engine, const SessionVaultWindow &vault, const QString &path) {
    const QList<QObject *> roots = engine.rootObjects();
    auto *window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.first());
    // True only if the picture was also saved; a failed grab or save still produces a report, with
    // false in it.
    const bool rendered = window && window->grabWindow().save(path + QStringLiteral(".png"));

    QFile report(path);
    if (report.open(QIODevice::WriteOnly | QIODevice::Truncate))
        report.write(QJsonDocument(QJsonObject{{QStringLiteral("rendered"), rendered},
                                               {QStringLiteral("busy"), vault.busy()}})
                         .toJson(QJsonDocument::Indented));
    // Reached whether or not the report could be opened, so the process always ends.
    QCoreApplication::quit();
}

} // namespace tonewright
