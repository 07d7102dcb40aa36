// Pictures between image files and the draft's artwork list.
#pragma once

#include "base/cancel_flag.h"
#include "base/job_result.h"

#include <QString>
#include <QVariantMap>

namespace tonewright {

inline constexpr qint64 kMaxArtworkFileBytes = 8388608;       // 8 MiB imported
inline constexpr qint64 kMaxArtworkDataChars = 25165824;      // Base64 text extracted
inline constexpr qint64 kMaxExtractedArtworkBytes = 16777216; // 16 MiB decoded

// A front-cover record for a PNG or JPEG file, admitted by the tag library's
// picture rules and decodable as an image; on success `picture` holds it.
FileResult importArtwork(const QString &imagePath, const CancelFlag &cancel);

// Writes the record's picture bytes to a new file, never replacing anything;
// on success `outputPath` holds the file.
FileResult extractArtwork(const QVariantMap &record, const QString &targetPath, const CancelFlag &cancel);

} // namespace tonewright
