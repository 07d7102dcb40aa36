// What every report mode shares: the run state, the evidence object and its
// one finish, screenshots, the two-stage control lookup with the control
// families of the modes, simulated keys and clicks, and the guarded step
// timer with its time-out. A mode adds its fixtures, its phases and its
// checks on top; everything here runs on the GUI thread.
#pragma once

#include <QElapsedTimer>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QPointF>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantList>

#include <functional>

class AudioDocument;
class QAudioBuffer;
class QGuiApplication;
class QQuickItem;
class QQuickWindow;

namespace tonewright {

class DecodedAudioTap;

// The JSON evidence of one run. The object keeps its keys in ascending
// order, which is the order of the written file; a key written twice keeps
// the last value.
class EvidenceReport {
public:
    void set(const QString &key, const QJsonValue &value) { values.insert(key, value); }
    QJsonValue value(const QString &key) const { return values.value(key); }
    bool contains(const QString &key) const { return values.contains(key); }
    const QJsonObject &object() const { return values; }
    // True when `error` is empty and every boolean value is true; strings,
    // numbers and nested values do not count.
    bool passes(const QString &error) const;
    // The object as indented UTF-8 JSON.
    QByteArray toJson() const;

private:
    QJsonObject values;
};

// A report that holds "appVersion" and "renderPlatform".
EvidenceReport startEvidence();
// Writes the report to `path`, truncating it; false when it cannot be opened
// or written.
bool writeEvidence(const EvidenceReport &report, const QString &path);

// The whole file, or empty bytes when it cannot be opened.
QByteArray readReportFile(const QString &path);

// The isolated folder of a run, removed with everything in it when the run
// state goes. When LYRO_REPORT_KEEP names a folder, the files are copied
// there first (relative paths kept), so the test runner can look at them.
class ReportFolder {
public:
    ReportFolder();
    ~ReportFolder();
    ReportFolder(const ReportFolder &) = delete;
    ReportFolder &operator=(const ReportFolder &) = delete;

    bool isValid() const { return dir.isValid(); }
    QString path() const { return dir.path(); }
    QString filePath(const QString &name) const { return dir.filePath(name); }

private:
    QTemporaryDir dir;
};

// Copies every file under `from` into `to`, keeping the paths relative to
// `from`; an existing copy is replaced. False when any copy failed.
bool keepReportFiles(const QString &from, const QString &to);

// The run state an entry keeps on its stack for the whole run; its step
// routine, its time-out and its finish all work on it. Modes extend it.
struct ReportRun {
    ReportRun(QGuiApplication &application, QQuickWindow *window, const QString &reportPath);

    QGuiApplication &application;
    QQuickWindow *window;
    QString reportPath;
    bool finished = false;
    int phase = 0;
    // The code the first finish chose; what the entry returns.
    int exitCode = 1;
    QElapsedTimer elapsed;
    EvidenceReport report;
    ReportFolder folder;
    QStringList fixturePaths; // canonical paths of the copies, in creation order
    QVariantList fixtureUrls; // local-file URLs of the same copies, for opening
    qint64 decodedBuffers = 0;
    // Set while the step routine runs: simulated input runs due timers inside
    // its call, and a tick that arrives then must do nothing.
    bool stepping = false;
    // The context of every connection made for the run: they end with it.
    QObject context;
};

// Set-up. Copies `source` into the run's folder as `fileName` and records the
// copy; false when the folder or the copy failed (the entry then returns 1
// without a report).
bool copyReportFixture(ReportRun &run, const QString &source, const QString &fileName);
// Writes `bytes` into the run's folder as `fileName`; the canonical path, or
// an empty text when it could not be written.
QString writeReportFixture(ReportRun &run, const QString &fileName, const QByteArray &bytes);
// Starts the evidence, the phase counter and the elapsed timer, resizes the
// window and asks for its activation. The window is shown by main already.
void beginReport(ReportRun &run, QSize windowSize);
// Mutes the document's player and opens the fixture copies as the file list.
void openReportFixtures(ReportRun &run, AudioDocument &document);

// Runs `step` with the re-entry guard: nothing happens while the run is
// finished or a step is still under way.
void runGuardedStep(ReportRun &run, const std::function<void()> &step);

struct ReportTiming {
    int stepPeriodMs = 100;
    int timeoutMs = 60000;
};

// Starts the repeating step timer and the single-shot time-out, runs the
// application's event loop and returns the run's exit code. The time-out
// finishes with the text `timeoutSentence` gives when it fires. A run that
// finished during set-up returns at once; a loop that ends without a finish
// (the window closed by someone else) finishes the run as a failure.
int runReportLoop(ReportRun &run, const ReportTiming &timing, const std::function<void()> &step,
                  const std::function<QString()> &timeoutSentence);

// Phase helpers of the step routine. A phase is due when the counter holds
// it and its elapsed time is strictly above its wait.
bool phaseDue(const ReportRun &run, int phase, qint64 waitMs);
void advancePhase(ReportRun &run);
// Phase 0's condition: the document has a current file and the window is
// exposed (and active, when asked).
bool firstPhaseReady(const ReportRun &run, const AudioDocument &document, bool needActive);

// Ends the run once: writes "phase", "error" and "ok", takes the "final"
// screenshot, writes the file and asks the event loop to exit with 0 when ok
// holds, else 1. Later calls do nothing.
void finishReport(ReportRun &run, const QString &error);

// Saves the window's content beside the report as <report>.<name>.png and
// records "screenshot_<name>": the path, or "" when saving failed.
void reportScreenshot(ReportRun &run, const QString &name);
void reportScreenshot(QQuickWindow *window, EvidenceReport &report, const QString &reportPath, const QString &name);

// Lookup by objectName. The first item in depth-first pre-order from `root`
// (the root first), walking visual children only; null when none.
QQuickItem *findItemByObjectName(QQuickItem *root, const QString &name);
// The two-stage find: the window's QObject descendants first, then the
// visual items from its content item.
QObject *findReportObject(QQuickWindow *window, const QString &name);

// How one mode's control operations answer a failure. "%1" in a message
// becomes the control's name; an empty message means the failure finishes
// nothing and the operation just reports it.
struct ControlFamily {
    QString missing;      // find (and choose) found nothing
    QString clickMissing; // click found nothing
    QString clickFailed;  // the click invocation failed
    QString textMissing;  // set text found nothing
    QString notTextItem;  // set text found something that is no Quick item (empty: any object will do)
    bool textEditedWhenDeclared = false; // invoke textEdited only when the control has it
};

extern const ControlFamily kRenameControls;
extern const ControlFamily kBatchControls;
extern const ControlFamily kLyricsControls;
extern const ControlFamily kChapterControls;
extern const ControlFamily kRichControls;
extern const ControlFamily kSmokeControls;

// The control operations, each as a user's action would trigger it. Each
// returns whether it was carried out; a failure with a message finishes the
// run with it.
QObject *reportFindControl(ReportRun &run, const ControlFamily &family, const QString &name);
bool reportClick(ReportRun &run, const ControlFamily &family, const QString &name);
// Sets currentIndex and emits activated(index), so onActivated runs.
bool reportChoose(ReportRun &run, const ControlFamily &family, const QString &name, int index);
// Focuses the control, sets its text and emits textEdited(); true when
// textEdited was emitted.
bool reportSetText(ReportRun &run, const ControlFamily &family, const QString &name, const QString &text);
// Clicks the object synchronously as a user's click would: its click() where
// it has one, else what that method does for a Quick Controls button.
// False for null, an object that cannot be clicked or a failed call.
bool invokeClick(QObject *object);

// A key press and release sent to the window (its focus item and shortcuts);
// delay -1 is Qt Test's default.
void reportKeyClick(QQuickWindow *window, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, int delay = -1);
// A left click at a scene point (rounded as QPointF::toPoint does).
void reportMouseClick(QQuickWindow *window, QPointF scenePoint);
// The scene point of a point of `item`.
QPointF itemScenePoint(const QQuickItem *item, QPointF local);

// Types the selection length "2.6" into a waveform timeline: focus, "2",
// 30 ms of event loop, ".", "6", Return, 30 ms.
void typeBundleDuration(QQuickItem *item, QQuickWindow *window);

// Adds 1 to the run's decoded-buffer count for a valid buffer (a valid
// format and at least one frame).
void countDecodedAudioBuffer(ReportRun &run, const QAudioBuffer &buffer);
// Counts every buffer `output` delivers for as long as the run lives.
void countDecodedAudio(ReportRun &run, DecodedAudioTap &output);

} // namespace tonewright
