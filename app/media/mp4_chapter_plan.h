// Planning of MP4 chapter copies from a structure check report: the
// chapter-list repair, which rebuilds only moov/udta/chpl from the demuxed
// timeline. Pure functions of the report: no file is read, and one report
// always gives an equal request.
#pragma once

#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace tonewright {

// Bounds of a reviewable chapter copy.
inline constexpr int kMaxPlannedChapters = 255;
inline constexpr int kMaxPlannedAtomNodes = 900;
inline constexpr int kMaxChapterTitleBytes = 255;
inline constexpr double kMaxChapterStartSeconds = 900000000000.0;
inline constexpr qint64 kMaxPlannedMoovBytes = 16777216;
inline constexpr qint64 kMaxPlannedCopyBytes = 4294967296;

// {"ok": false, "error": message}: how every synchronous preview refuses.
QVariantMap errorMap(const QString &message);

// Element `index` of `list` as a map; an empty map when out of range.
QVariantMap mapAt(const QVariantList &list, qint64 index);

// The chapter-list repair plan of a checked MP4 whose chapter list is
// malformed or disagrees with the demuxed timeline.
QVariantMap previewMp4ChapterListRepair(const QVariantMap &report);

} // namespace tonewright
