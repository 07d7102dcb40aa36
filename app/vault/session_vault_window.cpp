#include "vault/session_vault_window.h"

#include <QtGlobal>

SessionVaultWindow::SessionVaultWindow(QObject *parent) : QObject(parent) {}

SessionVaultWindow::~SessionVaultWindow() = default;

void SessionVaultWindow::openWindow() {}

namespace tonewright {

CommandOutcome runSessionVaultWindow(const QStringList &arguments) {
    if (arguments.size() < 2 || arguments.at(1) != QLatin1String("--session-vault-window")) return {};
    const bool plain = arguments.size() == 2;
    const bool withReport = arguments.size() == 4 && arguments.at(2) == QLatin1String("--vault-ui-report");
    if (!plain && !withReport) return {2, true};
    qCritical("The session vault window is not part of this build.");
    return {1, true};
}

} // namespace tonewright
