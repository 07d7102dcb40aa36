// The vault window: its own process of this program, started as
// `lyro-tonewright --session-vault-window [--vault-ui-report PATH]`, and the
// object through which the editor's window opens it. The window itself is not
// built yet: the mode knows its argument forms, and the object is idle.
#pragma once

#include "base/command_outcome.h"

#include <QObject>
#include <QStringList>

class SessionVaultWindow : public QObject {
    Q_OBJECT

public:
    explicit SessionVaultWindow(QObject *parent = nullptr);
    ~SessionVaultWindow() override;

    // Opens the vault window. Nothing to open yet, so nothing happens.
    Q_INVOKABLE void openWindow();
};

namespace tonewright {

// Not handled unless the second argument is "--session-vault-window". Handled
// otherwise: the forms are the option alone, or followed by "--vault-ui-report"
// and an output path; any other form ends with 2 and no message. An accepted
// form logs that the window is missing and ends with 1, as a window that
// cannot be loaded does.
CommandOutcome runSessionVaultWindow(const QStringList &arguments);

} // namespace tonewright
