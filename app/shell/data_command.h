// The data command: JSON <-> GCF conversion and measurement from the command
// line, run before any application object exists.
#pragma once

#include "base/command_outcome.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace tonewright {

// Not handled unless the first argument after the program path is exactly
// "data" or "capabilities".
CommandOutcome runDataCommand(int argc, char **argv, const QString &tool, const QString &version);

// Writes {"message","schemaVersion":1,"status":"error"} and a newline to
// standard error; returns a handled outcome with the exit code.
CommandOutcome writeDataCommandError(const QString &message, std::int32_t exitCode);

} // namespace tonewright
