// The DSDIFF identity (everything but the metadata) and the chapter pointer
// relocation between a DSDIFF file and its rewritten copy; the chunk reading
// lives in media/dff_chunks.h.
#pragma once

#include "base/cancel_flag.h"
#include "media/dff_chunks.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tonewright {

// 64 lower-case hexadecimal characters, equal for two files that differ only
// in their ID3 chunks, native title and artist, and chunk offsets; empty with
// `error` set on failure.
QByteArray dffIdentity(const QString &path, const CancelFlag &cancel, QString &error);

std::optional<DffChunk> findDffSoundChunk(const QString &path, const CancelFlag &cancel, QString &error);

// Moves a chapter byte pointer from the sound chunk of `sourcePath` to that of
// `targetPath`; false with `error` set when it cannot be moved soundly.
bool verifyDffChapterPointers(const QString &sourcePath, const QString &targetPath, quint32 pointer,
                              quint32 &relocated, const CancelFlag &cancel, QString &error);

} // namespace tonewright
