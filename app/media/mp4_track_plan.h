// Planning of the MP4 chapter copies that rebuild the chapter text track:
// the chapter edit (titles, starts, added and removed chapters), the title
// edit and the text-track recovery from an intact chapter list. Pure
// functions of the structure check report and the targets.
#pragma once

#include "media/mp4_report_records.h"

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <expected>
#include <vector>

namespace tonewright {

// Each rebuilt text sample: a 2-byte text length, the text, and a 12-byte
// encoding atom.
inline constexpr qint64 kTextSampleOverheadBytes = 14;

enum class ChapterTrackMode { Recovery, ChapterEdit, TitleEdit };

// "chapter-edit" and "title-edit" name the edits; any other text a recovery.
ChapterTrackMode chapterTrackMode(const QString &mode);

// An atom between the chapter timing table and the movie atom, whose size
// field a changed timing table changes.
struct Mp4TimingAncestor {
    qint64 offset = 0;
    qint64 size = 0;
    QString type;
};

// The reviewed request of a chapter text-track copy.
struct Mp4ChapterTrackRequest {
    ChapterTrackMode mode = ChapterTrackMode::Recovery;
    QString sourcePath;
    QString sourceSha256;
    qint64 sourceSize = 0;
    qint64 moovOffset = 0, moovSize = 0;
    qint64 stszOffset = 0, stszSize = 0;
    qint64 stscOffset = 0, stscSize = 0;
    qint64 chunkOffsetOffset = 0, chunkOffsetSize = 0;
    QString chunkOffsetType;
    quint32 fixedSampleSize = 0;
    QVariantList oldSamples;           // the checked samples as reported
    std::vector<CheckedChunk> chunks;  // the chunks the rebuilt samples go into
    QVariantList chunkRows;            // the same as the request map carries them
    std::vector<ChapterEntry> targets;
    std::vector<quint64> sampleSizes;
    bool rebuildSampleMap = false;
    qint64 newMdatSize = 0;
    qint64 expectedOutputSize = 0;
    // Edits: the chapter list and its user data atom.
    qint64 chplOffset = 0, chplSize = 0;
    int chplVersion = 0;
    qint64 udtaOffset = 0, udtaSize = 0;
    // Chapter edits: the timing table and what it changes.
    qint64 sttsOffset = 0, sttsSize = 0;
    std::vector<Mp4TimingAncestor> timingAncestors;
    std::vector<quint64> sampleDurations;
    quint64 durationTicks = 0;

    bool edit() const { return mode != ChapterTrackMode::Recovery; }
    bool wide() const;
    QVariantMap toVariant() const;
};

struct Mp4ChapterTrackPlan {
    Mp4ChapterTrackRequest request;
    QString detail;
    QVariantMap toVariant() const;
};

// The plan of one mode for a checked report, or the refusal sentence.
std::expected<Mp4ChapterTrackPlan, QString> planMp4ChapterTrack(const CheckedReport &report,
                                                                const std::vector<ChapterEntry> &targets,
                                                                ChapterTrackMode mode);

// `mode` "chapter-edit" or "title-edit" plans an edit; anything else a recovery.
QVariantMap planMp4ChapterTrackEdit(const QVariantMap &report, const QVariantList &targets, const QString &mode);

// `entries`: maps {"title", "startTime" (seconds)} in the new order.
QVariantMap previewMp4ChapterEdit(const QVariantMap &report, const QVariantList &entries);
QVariantMap previewMp4TitleEdit(const QVariantMap &report, const QVariantList &titles);
QVariantMap previewMp4ChapterTrackRepair(const QVariantMap &report);

} // namespace tonewright
