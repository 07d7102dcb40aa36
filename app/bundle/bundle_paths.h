// Bundle paths and bounded JSON reads: the only way any bundle operation
// turns a path written inside a document into a file to read.
#pragma once

#include "bundle/recording_bundle.h"

#include <QJsonObject>
#include <QString>

namespace tonewright {

inline constexpr qsizetype kMaxBundlePathChars = 4096;
inline constexpr qint64 kMaxBundleJsonBytes = 1 << 20;

// The absolute path of a readable regular file below bundle.rootPath, or empty
// when `bundlePath` is empty, too long, holds U+0000 or a backslash, is not
// relative, has an empty, "." or ".." part, or passes through a link.
QString resolveBundlePath(const RecordingBundle &bundle, const QString &bundlePath);

// A JSON object of at most 1 MiB. On failure `error` gets the sentence and the
// result is empty (an empty path cannot be opened).
QJsonObject readBundleJson(const QString &path, QString &error);

} // namespace tonewright
