// The vault worker: one child process per vault action, started as
// `lyro-tonewright --session-vault REQUEST.json`.
#pragma once

#include "base/command_outcome.h"

#include <QStringList>

namespace tonewright {

// Not handled unless the second argument is "--session-vault". Otherwise one
// line on standard output and exit code 0, or one sentence on standard error
// and exit code 2.
CommandOutcome runSessionVaultCommand(const QStringList &arguments);

// Qt's own warnings (standard paths, network, TLS) would break the worker's
// one-line output: install before the application object exists.
void silenceQtMessages();

} // namespace tonewright
