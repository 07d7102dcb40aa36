// Byte patches that make the editor open a file read only: a flagged locale
// on an MP4 item, a set flag bit in a CAF file header. Each changes exactly
// one byte of a file the run wrote itself.
#pragma once

#include <QByteArray>

#include <optional>

namespace tonewright {

// Sets the language byte (the last locale byte) of the first item value after
// the first "ilst" to 1. Nothing when there is no "ilst", no "data" after it,
// or that byte lies past the end of the file.
std::optional<QByteArray> mp4LocaleFlagged(const QByteArray &file);

// Sets the low byte of the CAF file header's flags (byte 7) to 1. Nothing
// when the file is too short to hold a header.
std::optional<QByteArray> cafHeaderFlagged(const QByteArray &file);

} // namespace tonewright
