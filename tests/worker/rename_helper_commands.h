// The session helper's "rename" and "undo" commands.
#pragma once

#include <QStringList>

// Answered for arguments that are not a rename command.
inline constexpr int kRenameUsage = 2;

// Runs `arguments` (the helper's whole command line) when its first argument
// is "rename" or "undo"; the process's exit code, kRenameUsage for anything
// it cannot run.
int runRenameCommand(const QStringList &arguments);
