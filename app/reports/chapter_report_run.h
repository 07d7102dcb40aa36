// The chapter report's run state and control routines, shared by its ID3
// phases (chapter_report.cpp) and its MP4 phases (mp4_chapter_phases.cpp).
#pragma once

#include "document/audio_document.h"
#include "reports/metadata_reports.h"
#include "reports/report_frame.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QSize>

namespace tonewright {

// The window of the wide phases, ID3 and MP4 alike.
inline constexpr QSize kChapterWideWindow(1440, 900);

struct ChapterReportRun : ReportRun {
    ChapterReportRun(QGuiApplication &app, AudioDocument &doc, QQuickWindow *reportWindow, const QString &path)
        : ReportRun(app, reportWindow, path), document(doc) {}

    AudioDocument &document;
    QString sourcePath, copyPath, brokenPath, corruptedPath, mp4FixturePath;
    QByteArray sourceBytes, copyBytes, brokenBytes, corruptedBytes, mp4FixtureBytes;
    // The MP4 variants keep the bytes written, so later phases can prove them
    // unchanged; the copies keep only their paths.
    QString mp4DisagreementPath, mp4RebuiltCopyPath, mp4MalformedPath, mp4RecoveredPath, mp4DamagedPath,
        mp4RebuiltTrackPath, mp4EditedPath;
    QByteArray mp4DisagreementBytes, mp4MalformedBytes, mp4DamagedBytes;

    void record(const char *key, bool value) { report.set(QLatin1String(key), value); }
    void record(const char *key, const QString &value) { report.set(QLatin1String(key), value); }
    bool sourceUnchanged() const { return readReportFile(sourcePath) == sourceBytes; }
    QVariantList chapters() const { return document.chapters(); }
    bool holds(qsizetype records) const { return document.chapters().size() == records; }
    bool isCurrent(const QString &path) const { return QFileInfo(path).canonicalFilePath() == document.filePath(); }
    QVariantMap check() const { return document.structureCheckReport(); }
    QString checkStatus(const char *row) const {
        return check().value(QLatin1String(row)).toMap().value(QStringLiteral("status")).toString();
    }
};

// One row of the phase table: the phase runs once `ready` holds and more than
// `waitMs` have passed on the phase timer (-1: no wait beyond `ready`).
struct ChapterPhase {
    bool (*ready)(ChapterReportRun &);
    qint64 waitMs;
    void (*act)(ChapterReportRun &);
};

inline QObject *chapterReportFindControl(ChapterReportRun &run, const QString &name) {
    return reportFindControl(run, kChapterControls, name);
}

inline bool chapterReportClick(ChapterReportRun &run, const QString &name) {
    return reportClickControls(run, kChapterControls, {name});
}

inline bool chapterReportSetText(ChapterReportRun &run, const QString &name, const QString &text) {
    return reportTypeText(run, kChapterControls, name, text);
}

} // namespace tonewright
