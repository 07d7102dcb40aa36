// The file structure check: a read-only verdict on whether one audio file is
// intact within stated bounds. It combines the file's identity, the open
// inspection's admission, the MP4 atom map and chapter track, ffprobe's view
// of streams and chapters and a strict decode into one report.
#pragma once

#include "base/cancel_flag.h"
#include "base/job_result.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

namespace tonewright {

inline constexpr int kMaxProbeStreams = 128;
inline constexpr int kMaxProbeChapters = 512;
// Seconds within which two views of one chapter start agree.
inline constexpr double kChapterTimeTolerance = 0.005;

// Test seams called at fixed points of the check, so a test can change the
// file or cancel there instead of racing the job.
struct StructureCheckHooks {
    std::function<void()> beforeDecode;
    std::function<void()> beforeSecondHash;
};

// The whole check; on success `structureCheck` holds the report.
FileResult checkFileStructure(const QString &path, const CancelFlag &cancel, const StructureCheckHooks &hooks = {});

// The 32-byte SHA-256 of the whole file (at most 4 GiB), or empty with the
// sentence in `error`.
QByteArray hashFileForCheck(const QString &path, const CancelFlag &cancel, QString &error);

// The non-zero chapter track IDs the atom map references, when its walk was complete.
QSet<quint64> referencedChapterTrackIds(const QVariantMap &containerLayout);

// What the report learns from ffprobe's reply.
struct ProbeFindings {
    QVariantMap container;        // the tool row with the stream facts
    QVariantList streams;
    QVariantMap chapterTimeline;  // MP4 files only
    int audioStreams = 0;
    bool additionalStreams = false;
};

// Reads ffprobe's JSON (`reply`, when the run exited with code 0) against
// the MP4 inspections: streams, container layout and, for MP4 files, the
// demuxed chapter timeline checked against every chapter view.
ProbeFindings readProbeReply(const QVariantMap &toolRow, bool exitedWithZero, const QByteArray &reply, bool isMp4,
                             const QVariantMap &containerLayout, const QVariantMap &chapterSamples);

// "checks-passed" or "attention" for an assembled report.
QString structureVerdict(const QVariantMap &report, const QVariantMap &metadataReply, bool admitted, bool isMp4);

} // namespace tonewright
