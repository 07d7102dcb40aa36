// The chapter report's seed of a file whose ID3 tag holds two chapter frames
// with the same element ID, which no editor would write: the report saves a
// copy with a second chapter "later" and renames it in the bytes.
#pragma once

#include "base/job_result.h"

#include <QByteArray>
#include <QString>
#include <QVariantList>

namespace tonewright {

struct ChapterSeed {
    QString error;    // empty on success
    QByteArray bytes; // the seeded file as written
};

// Saves `snapshot`'s file to `destination` (which must not exist) with
// `chapters`, whose last chapter record is repeated as "later" (3000 to
// 4000 ms) and whose contents records link "intro" and "later"; then
// renames the second chapter frame of the copy to "intro" in place.
ChapterSeed seedDuplicateChapterId(const FileSnapshot &snapshot, const QVariantList &chapters,
                                   const QString &destination);

} // namespace tonewright
