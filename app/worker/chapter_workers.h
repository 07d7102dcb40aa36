// The document's ID3 chapter editing against the tag library's chapter
// entries: the check of chapters read back from a written tag, the draft
// validation and the repair review.
#pragma once

#include "base/cancel_flag.h"
#include "base/job_result.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace tonewright {

// True when the staged tag's chapters are exactly the requested ones once
// their byte pointers moved with the audio; false with `error` set.
bool verifyWrittenChapters(const FileSnapshot &original, const QVariantMap &draft, const FileSnapshot &staged,
                           const CancelFlag &cancel, QString &error);

// The chapter validation reply for a draft of chapter records.
QVariantMap prepareChaptersEdit(const FileSnapshot &snapshot, const QVariantList &records);

// The repair review reply; on success with the exact "request" (and "reviewed" false).
QVariantMap planChapterRepair(const FileSnapshot &snapshot, const QVariantList &remove, bool rebuildContents);

} // namespace tonewright
