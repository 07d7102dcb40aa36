// The leading ID3v2 tag of elementary-stream files: the layout step that reads
// and rewrites it through the tag library, and the two reviews (version
// conversion, secondary ID3v1 tag) that bind a staged change to the exact
// bytes the user saw by a SHA-256 digest.
#pragma once

#include "base/cancel_flag.h"
#include "base/job_result.h"
#include "media/tag_calls.h"

#include <QByteArray>
#include <QFileDevice>
#include <QVariantMap>

#include <optional>

namespace tonewright {

// Reads the leading tag from the device (positioned at its start) into
// `leading` (the first 10 bytes when there is no tag) and answers the ID3
// inspection reply; with a plan, the reply and bytes of the new leading tag.
// Never fails by itself: a refusal is a reply whose "ok" is not true.
TagReply inspectId3Conversion(QFileDevice &device, QByteArray &leading, const std::optional<QVariantMap> &plan);

// Job "compatibility": the ID3v2 version-conversion review of the snapshot's tag.
FileResult previewId3Conversion(const FileSnapshot &snapshot, const QVariantMap &draft, const QVariantMap &options,
                                const CancelFlag &cancel);

// Job "secondary": the ID3v1 tail review, with "approvedHash" over the new
// leading tag followed by the new tail.
FileResult previewSecondaryTags(const FileSnapshot &snapshot, const QVariantMap &draft, const QVariantMap &options,
                                const CancelFlag &cancel);

// Lower-case hexadecimal SHA-256 of the bytes, as the reviews' digests are written.
QByteArray sha256Hex(const QByteArray &bytes);

} // namespace tonewright
