// The smoke run's frame: the state every smoke routine shares, its one
// finish, its screenshots, the clipboard snapshot it restores on the way out
// and the control routines the scripted phases drive the window with. The
// phases themselves live in the smoke modules beside this one.
#pragma once

#include "reports/report_frame.h"

#include <QByteArray>
#include <QKeySequence>
#include <QMimeData>
#include <QPoint>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <memory>
#include <optional>
#include <utility>

class AudioDocument;
class AudioEditor;
class QQuickItem;

namespace tonewright {

// The clipboard a run may hold and restore: more formats or more bytes than
// this are refused rather than copied.
inline constexpr int kSmokeClipboardFormats = 64;
inline constexpr qint64 kSmokeClipboardBytes = 16 * 1024 * 1024;

inline constexpr int kSmokeStepMs = 50;
inline constexpr int kSmokeTimeoutMs = 45000;

struct SmokeRun : ReportRun {
    SmokeRun(QGuiApplication &application, AudioDocument &document, QQuickWindow *window, const QString &reportPath);

    AudioDocument &document;
    AudioEditor *audioEditor = nullptr;
    QString smokeFixture; // the --smoke-fixture file, never written
    QString fixtureCopyPath;
    QString secondTrackPath;
    QString thirdTrackPath;
    // A value one phase keeps for a later one: a position or a buffer count.
    qint64 savedValue = 0;
    // The name the document suggested for the first Save Copy.
    QUrl saveUrl;
    std::unique_ptr<QMimeData> clipboardSnapshot;
    // Kept for the operation-results handler.
    QByteArray bytes;
    // Set while a single-shot handler runs: its simulated input runs due
    // timers, and a handler that arrives then must not run inside it.
    bool handling = false;
};

// The only way a smoke run ends. "ok" holds only when `ok` does, the
// clipboard came back and no check recorded before is false; then the
// platform's Close shortcut must close the window too. Later calls do
// nothing. Exit code 0, 1, or 2 when the evidence cannot be written.
void smokeReportFinish(SmokeRun &run, bool ok, const QString &error);
// The time-out's sentence: the document's error and playback error appended.
QString smokeTimeoutSentence(const AudioDocument &document);
void smokeReportScreenshot(SmokeRun &run, const QString &name);

// Takes the save URL the document suggests, only while the run is at phase 0.
void captureSaveUrl(SmokeRun &run, const QUrl &suggested);

bool saveClipboardSnapshot(SmokeRun &run);
bool restoreClipboardSnapshot(SmokeRun &run);

// Runs a single-shot handler unless the run is finished or another step or
// handler is under way; true when it ran.
bool runSmokeHandler(SmokeRun &run, const std::function<void()> &handler);
// Runs `handler` after `delayMs` through runSmokeHandler; one that finds a
// step or another handler under way tries again shortly instead of being lost.
void scheduleSmokeHandler(SmokeRun &run, int delayMs, std::function<void()> handler);

QObject *smokeFindControl(SmokeRun &run, const QString &name);
// invokeClick on the control; a missing one is skipped.
bool smokeClick(SmokeRun &run, const QString &name);
bool smokeClickItem(SmokeRun &run, const QString &name);
bool smokeSetText(SmokeRun &run, const QString &name, const QString &text);
void smokeDragItem(SmokeRun &run, const QString &name, int dx);
void smokeWheel(SmokeRun &run, QQuickItem *item, int angleDeltaY, Qt::KeyboardModifiers modifiers);
// The first key combination the platform binds to `key`.
void smokeStandardKeyClick(SmokeRun &run, QKeySequence::StandardKey key);
bool smokeOpenMissingTags(SmokeRun &run);

// The timeline stretches' pointer vocabulary: a control that is a visual
// item, or null; the point at fractions of an item's size, or at a pixel
// offset inside it, in whole scene pixels. Input aimed at a missing item is
// skipped, so the check that follows reads false.
QQuickItem *smokeVisualItem(SmokeRun &run, const QString &name);
std::optional<QPoint> smokeItemPoint(const QQuickItem *item, qreal fx, qreal fy);
std::optional<QPoint> smokeItemOffset(const QQuickItem *item, qreal x, qreal y);
void smokeMousePress(SmokeRun &run, std::optional<QPoint> point, Qt::MouseButton button = Qt::LeftButton);
void smokeMouseMove(SmokeRun &run, std::optional<QPoint> point, int delayMs);
void smokeMouseRelease(SmokeRun &run, std::optional<QPoint> point);
void smokeMouseClick(SmokeRun &run, std::optional<QPoint> point, Qt::MouseButton button = Qt::LeftButton);
void smokeFocus(QQuickItem *item);
// The editor's selection as (start, end); (-1, -1) without an editor.
std::pair<qint64, qint64> smokeSelection(const SmokeRun &run);
bool smokeSelectionIs(const SmokeRun &run, qint64 start, qint64 end);

// Records a check of the run.
void smokeCheck(SmokeRun &run, const char *key, bool value);
// A property of a control that is not there reads as an invalid value, so
// the check built on it records false.
QVariant smokeControlProperty(SmokeRun &run, const QString &name, const char *property);
bool smokeControlVisible(SmokeRun &run, const QString &name);
// The whole file, or nothing when it cannot be read.
QByteArray smokeFileBytes(const QString &path);

} // namespace tonewright
