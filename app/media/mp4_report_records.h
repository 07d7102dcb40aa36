// The structure check report as the MP4 chapter planners and writers read
// it: typed records filled from the report map in one place, so a key is
// spelt once. Values convert as QVariant converts them; a missing key reads
// as empty, zero or false. The lists that a plan hands back unchanged (the
// removed rows, the timeline entries, the checked chunks) are also kept as
// the report gave them.
#pragma once

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <vector>

namespace tonewright {

// Chapter-list starts are stored in 100-ns units.
inline constexpr double kChplUnitsPerSecond = 10000000.0;
// The largest value an MP4 32-bit size or offset field holds.
inline constexpr qint64 kMax32BitField = 4294967295LL;
// A SHA-256 digest as lower-case hexadecimal text.
inline constexpr qsizetype kSha256HexChars = 64;

// A chapter as a plan asks for it: a start in seconds and a title.
struct ChapterEntry {
    double startTime = 0;
    QString title;
};
// Reads maps {"startTime", "title"}.
std::vector<ChapterEntry> chapterEntries(const QVariantList &rows);
QVariantList chapterEntryRows(const std::vector<ChapterEntry> &entries);

// A chapter as a chapter list stores it.
struct ListedChapter {
    quint64 start100ns = 0;
    QString title;
    double startSeconds() const { return static_cast<double>(start100ns) / kChplUnitsPerSecond; }
};
// Reads maps {"start100ns", "title"}.
std::vector<ListedChapter> listedChapters(const QVariantList &rows);

struct CheckedNode {
    QString type;
    qint64 id = 0;
    qint64 parent = 0; // -1 at the top level
    qint64 offset = 0;
    qint64 size = 0;
    QString sizeEncoding;
};

struct CheckedChapterModel {
    QString kind; // "nero-chpl" or "quicktime-track-reference"
    QString status;
    QString path;
    QString detail;
    int version = -1; // 0 or 1 when the report names one of those, else -1
    qint64 count = 0;
    std::vector<ListedChapter> chapters;
    QVariantList chapterRows; // the chapters as reported
    std::vector<quint64> trackIds;
    bool isList() const;
    bool isTrackReference() const;
};

struct CheckedLayout {
    QString status;
    QString topologyStatus;
    std::vector<CheckedNode> nodes; // in report order: a node's "parent" is an index here
    std::vector<CheckedChapterModel> models;
    // The node at list index `index`, or null.
    const CheckedNode *nodeAt(qint64 index) const;
};
CheckedLayout readCheckedLayout(const QVariantMap &containerLayout);

struct CheckedStream {
    QString type;
    bool chapterTrack = false;
    quint64 trackId = 0;
};

struct CheckedSample {
    QString status;
    QString title;
    double startTime = 0;
    quint64 offset = 0;
};

struct CheckedChunk {
    qint64 firstSample = 0;
    qint64 count = 0;
};

struct CheckedSampleTable {
    QString status;
    quint64 trackId = 0;
    double timescale = 0;
    quint64 durationTicks = 0;
    quint32 fixedSampleSize = 0;
    QString chunkOffsetType; // "stco" or "co64"
    qint64 sttsOffset = 0, sttsSize = 0;
    qint64 stscOffset = 0, stscSize = 0;
    qint64 stszOffset = 0, stszSize = 0;
    qint64 chunkOffsetOffset = 0, chunkOffsetSize = 0;
    std::vector<double> slotStarts; // one per sample slot
    std::vector<CheckedChunk> chunks;
    QVariantList chunkRows; // the chunks as reported
    bool wide() const;
};

struct CheckedChapterSamples {
    QString status;
    std::vector<CheckedSample> samples;
    QVariantList sampleRows; // the samples as reported
    CheckedSampleTable table;
};
CheckedChapterSamples readCheckedChapterSamples(const QVariantMap &chapterSamples);

struct CheckedTimeline {
    QString status;
    QString detail;
    std::vector<ChapterEntry> entries;
    QVariantList entryRows; // the entries as reported
};

// The rows of a report that the planners and writers read.
struct CheckedReport {
    QString path;
    QString sourceSha256;
    qint64 size = 0;
    QString containerStatus;
    QString audioDecodeStatus;
    QString metadataStatus;
    std::vector<CheckedStream> streams;
    CheckedLayout layout;
    CheckedChapterSamples chapterSamples;
    CheckedTimeline timeline;
    bool identified() const; // a path and a whole SHA-256
};
CheckedReport readCheckedReport(const QVariantMap &report);

} // namespace tonewright
