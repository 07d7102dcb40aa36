// The data command: JSON <-> GCF conversion and measurement from the command
// line, run before any application object exists.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace tonewright {

struct CommandOutcome {
    std::int32_t exitCode = 0;
    bool handled = false;
};

// Not handled unless the first argument after the program path is exactly
// "data" or "capabilities".
CommandOutcome runDataCommand(int argc, char **argv, const QString &tool, const QString &version);

// The converter's output for `format`, or empty bytes when it refuses.
QByteArray convertStructuredData(const QByteArray &input, std::uint32_t format);

// tagmason_write_callback: replaces the QByteArray behind `context` with the bytes.
void storeConverterOutput(const std::uint8_t *bytes, std::uint64_t len, void *context);

// Writes {"message","schemaVersion":1,"status":"error"} and a newline to
// standard error; returns a handled outcome with the exit code.
CommandOutcome writeDataCommandError(const QString &message, std::int32_t exitCode);

} // namespace tonewright
