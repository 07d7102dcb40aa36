// Planning of MP4 chapter copies from a structure check report: the
// chapter-list repair, which rebuilds only moov/udta/chpl from the demuxed
// timeline. Pure functions of the report: no file is read, and one report
// always gives an equal request.
#pragma once

#include "media/mp4_report_records.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <expected>
#include <vector>

namespace tonewright {

// Bounds of a reviewable chapter copy.
inline constexpr int kMaxPlannedChapters = 255;
inline constexpr int kMaxPlannedAtomNodes = 900;
inline constexpr int kMaxChapterTitleBytes = 255;
inline constexpr double kMaxChapterStartSeconds = 900000000000.0;
inline constexpr qint64 kMaxPlannedMoovBytes = 16777216;
inline constexpr qint64 kMaxPlannedCopyBytes = 4294967296;

// A chapter list's header: size, type, version and flags, four more bytes in
// version 1, then the entry count byte.
inline constexpr qint64 chplHeaderBytes(int version) { return version == 1 ? 17 : 13; }
// Each chapter-list entry: an 8-byte start and a length byte before the title.
inline constexpr qint64 kChplEntryHeaderBytes = 9;

// {"ok": false, "error": message}: how every synchronous preview refuses.
QVariantMap errorMap(const QString &message);

// Element `index` of `list` as a map; an empty map when out of range.
QVariantMap mapAt(const QVariantList &list, qint64 index);

// The streams of a report as both planners count them: audio streams, and
// referenced chapter text tracks (the last one's ID kept). `unrelated` is set,
// and counting stops, at the first stream that is neither.
struct PlannedStreams {
    int audio = 0;
    int chapterTracks = 0;
    quint64 chapterTrackId = 0;
    bool unrelated = false;
};
PlannedStreams plannedStreams(const std::vector<CheckedStream> &streams);

// The chapter models of an atom map as both planners count them (the last of each kind kept).
struct PlannedModels {
    int lists = 0;
    int references = 0;
    CheckedChapterModel list;
    CheckedChapterModel reference;
    bool referencesTrack(quint64 trackId) const;
};
PlannedModels plannedModels(const CheckedLayout &layout);

// The top-level atoms both planners accept, counted; `moov` the last movie
// atom (all zero when there is none). `outsideContract` is set at the first
// top-level atom of another type or not plainly sized.
struct PlannedTopLevel {
    int moovCount = 0;
    int mdatCount = 0;
    CheckedNode moov;
    bool outsideContract = false;
};
PlannedTopLevel plannedTopLevel(const CheckedLayout &layout);

// A rebuilt movie atom stays within what a reviewed copy may hold.
bool withinMovieBounds(qint64 bytes);

// The reviewed request of a chapter-list repair.
struct Mp4ChapterListRequest {
    QString sourcePath;
    QString sourceSha256;
    qint64 sourceSize = 0;
    qint64 moovOffset = 0, moovSize = 0;
    qint64 udtaOffset = 0, udtaSize = 0;
    qint64 chplOffset = 0, chplSize = 0;
    int chplVersion = 0;
    std::vector<ChapterEntry> targets;
    QVariantList targetRows; // the timeline entries as reported
    qint64 expectedOutputSize = 0;
    QVariantMap toVariant() const;
};

struct Mp4ChapterListPlan {
    Mp4ChapterListRequest request;
    QVariantList removed;
    bool removedCorrupt = false;
    QString removedDetail;
    QString detail;
    QVariantMap toVariant() const;
};

// The chapter-list repair of a checked report, or the refusal sentence.
std::expected<Mp4ChapterListPlan, QString> planMp4ChapterListRepair(const CheckedReport &report);

// The chapter-list repair plan of a checked MP4 whose chapter list is
// malformed or disagrees with the demuxed timeline.
QVariantMap previewMp4ChapterListRepair(const QVariantMap &report);

} // namespace tonewright
