// Timed lyrics to and from LRC text files; the LRC syntax itself is the tag
// library's.
#pragma once

#include "base/cancel_flag.h"
#include "base/job_result.h"

#include <QString>
#include <QVariantMap>

namespace tonewright {

// Byte bound of an imported LRC file.
inline constexpr qint64 kMaxLrcFileBytes = 262144;

// Writes one editable millisecond lyric record as a new .lrc file; never
// replaces an existing file. On success `outputPath` is set.
FileResult exportLrc(const QVariantMap &record, const QString &destination, const CancelFlag &cancel);

// Reads a UTF-8 .lrc file; on success `lyricImport` holds the parse reply
// with "sourcePath" added.
FileResult importLrc(const QString &path, const CancelFlag &cancel);

// The LRC entry's parse reply for the text (empty when it did not answer).
QVariantMap parseLrcText(const QString &text);

} // namespace tonewright
