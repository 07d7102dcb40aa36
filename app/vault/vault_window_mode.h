// The vault window as a process of its own:
// `lyro-tonewright --session-vault-window [--vault-ui-report PATH]`.
#pragma once

#include "base/command_outcome.h"

#include <QString>
#include <QStringList>

class QQmlApplicationEngine;
class SessionVaultWindow;

namespace tonewright {

// Not handled unless the second argument is "--session-vault-window". Handled
// otherwise: the option alone, or followed by "--vault-ui-report" and a report
// path, runs the window until it closes; any other form ends with 2 and no
// message; a window that cannot be loaded ends with 1.
CommandOutcome runSessionVaultWindow(const QStringList &arguments);

// Saves the window's picture to `path` + ".png", writes {"busy","rendered"} to
// `path` (skipped when it cannot be opened) and quits the application.
void captureVaultUiReport(const QQmlApplicationEngine &engine, const SessionVaultWindow &vault, const QString &path);

} // namespace tonewright

// Registers the resource that holds "/vault/SessionVault.qml" (it lives in a
// static library, which the linker would otherwise leave out).
void registerVaultResource();
