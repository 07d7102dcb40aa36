/*
 * Drives a report run from set-up to exit code. An entry copies its fixtures, calls beginReport
 * and openReportFixtures, then blocks in runReportLoop, whose timer calls the mode's step through
 * a re-entry guard. Steps act on controls found by objectName, and a ControlFamily decides whether
 * a failure ends the run or is merely returned. Success, failure and time-out meet in
 * finishReport, which takes effect once, fixes the exit code and stops the loop. ReportRun is the
 * shared state and must outlive the loop.
 */
#include "reports/report_frame.h"

#include "document/audio_document.h"
#include "document/decoded_audio_tap.h"

#include <QAudioBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QMetaMethod>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>
#include <QUrl>

namespace tonewright {

namespace {

const char kKeepVariable[] = "LYRO_REPORT_KEEP";

QString named(const QString &message, const QString &name) {
    // The test for the marker avoids Qt's warning about arg() on a text without one. "Cannot click
    // %1" with "metaTab" gives "Cannot click metaTab", while "Missing lyric text item" stays as it
    // is.
    return message.contains(QStringLiteral("%1")) ? message.arg(name) : message;
}

// Finishes with `message` when there is one; returns false either way, so a
// failing operation can end with `return fail(...)`.
bool fail(ReportRun &run, const QString &message, const QString &name) {
    // With an empty message the run goes on, and the caller has to act on the false result itself.
    if (!message.isEmpty()) finishReport(run, named(message, name));
    return false;
}

QObject *findOrFail(ReportRun &run, const QString &message, const QString &name) {
    // A null result means the run has finished only if the message was not empty.
    QObject *control = findReportObject(run.window, name);
    if (!control) fail(run, message, name);
    return control;
}

} // namespace

bool EvidenceReport::passes(const QString &error) const {
    bool ok = error.isEmpty();
    // Stops at the first false. A report without any boolean passes when the error is empty.
    for (auto it = values.begin(); ok && it != values.end(); ++it)
        if (it.value().isBool()) ok = it.value().toBool();
    return ok;
}

QByteArray EvidenceReport::toJson() const { return QJsonDocument(values).toJson(QJsonDocument::Indented); }

EvidenceReport startEvidence() {
    EvidenceReport report;
    report.set(QStringLiteral("appVersion"), QCoreApplication::applicationVersion());
    report.set(QStringLiteral("renderPlatform"), QGuiApplication::platformName());
    return report;
}

bool writeEvidence(const EvidenceReport &report, const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    const QByteArray json = report.toJson();
    return file.write(json) == json.size();
}

QByteArray readReportFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

ReportFolder::ReportFolder() = default;

ReportFolder::~ReportFolder() {
    // The body runs before the member dir is destroyed, so the files still exist and can be
    // copied. A failed copy only warns, since the exit code has been chosen by then.
    const QString keep = qEnvironmentVariable(kKeepVariable);
    if (!keep.isEmpty() && dir.isValid() && !keepReportFiles(dir.path(), keep))
        qWarning("Could not keep every report file in %s.", qPrintable(keep));
}

bool keepReportFiles(const QString &from, const QString &to) {
    const QDir source(from);
    bool ok = true;
    // Takes hidden files and subfolders along but skips symbolic links.
    QDirIterator it(from, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = QDir(to).filePath(source.relativeFilePath(file));
        if (!QDir().mkpath(QFileInfo(target).absolutePath())) {
            ok = false;
            continue;
        }
        // QFile::copy refuses to overwrite, so an earlier copy has to go first.
        QFile::remove(target);
        // The copy stands on the left of && so that it is still tried after an earlier file has
        // failed; the other way round, one failure would skip the rest.
        ok = QFile::copy(file, target) && ok;
    }
    return ok;
}

ReportRun::ReportRun(QGuiApplication &app, QQuickWindow *reportWindow, const QString &path)
    : application(app), window(reportWindow), reportPath(path) {}

bool copyReportFixture(ReportRun &run, const QString &source, const QString &fileName) {
    if (!run.folder.isValid() || source.isEmpty()) return false;
    const QString target = run.folder.filePath(fileName);
    // Fails when the target exists, so each copy in a run needs its own file name.
    if (!QFile::copy(source, target)) return false;
    // Resolves links in the path of the temporary folder, so comparisons with other canonical
    // paths hold. It is empty when the file does not exist.
    const QString canonical = QFileInfo(target).canonicalFilePath();
    if (canonical.isEmpty()) return false;
    // Both lists grow together, so the same index means the same copy in each.
    run.fixturePaths.append(canonical);
    run.fixtureUrls.append(QUrl::fromLocalFile(canonical));
    return true;
}

// Does not add the file to fixturePaths or fixtureUrls, so openReportFixtures will not open it.
QString writeReportFixture(ReportRun &run, const QString &fileName, const QByteArray &bytes) {
    if (!run.folder.isValid()) return {};
    const QString target = run.folder.filePath(fileName);
    QFile file(target);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) return {};
    file.close();
    return QFileInfo(target).canonicalFilePath();
}

void beginReport(ReportRun &run, QSize windowSize) {
    // Replaces the whole report; anything recorded before this call is lost.
    run.report = startEvidence();
    run.finished = false;
    run.phase = 0;
    run.elapsed.start();
    run.window->resize(windowSize);
    // Activation is only requested and may come later, which is why firstPhaseReady can wait for
    // it.
    run.window->requestActivate();
}

void openReportFixtures(ReportRun &run, AudioDocument &document) {
    // Muted before the files are opened, so nothing that starts playing is heard.
    document.setVolume(0);
    document.requestFiles(run.fixtureUrls, false);
}

void runGuardedStep(ReportRun &run, const std::function<void()> &step) {
    // A tick that arrives during a step is dropped, not queued; the timer's next tick tries again.
    if (run.finished || run.stepping) return;
    run.stepping = true;
    step();
    run.stepping = false;
}

int runReportLoop(ReportRun &run, const ReportTiming &timing, const std::function<void()> &step,
                  const std::function<QString()> &timeoutSentence) {
    // Exiting has no effect before the event loop runs, so starting the loop after an early finish
    // would leave it waiting.
    if (run.finished) return run.exitCode;
    QTimer stepTimer;
    QObject::connect(&stepTimer, &QTimer::timeout, &run.context, [&run, &step] { runGuardedStep(run, step); });
    stepTimer.start(timing.stepPeriodMs);
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &run.context, [&run, &timeoutSentence] {
        // Not held back by the step guard: it can fire inside a step that is processing events,
        // and that step then has to notice run.finished.
        if (!run.finished) finishReport(run, timeoutSentence());
    });
    timeout.start(timing.timeoutMs);
    QCoreApplication::exec();
    // Qt also quits when its last window closes; that is no passed run.
    if (!run.finished) finishReport(run, QStringLiteral("The report's event loop ended before the run finished."));
    // Returns the run's own code rather than that of exec(), which can be 0 when the last window
    // closes before the run has finished.
    return run.exitCode;
}

bool phaseDue(const ReportRun &run, int phase, qint64 waitMs) {
    // With a wait of 200, an elapsed time of 200 ms is not yet due and 201 ms is.
    return run.phase == phase && run.elapsed.elapsed() > waitMs;
}

void advancePhase(ReportRun &run) {
    ++run.phase;
    run.elapsed.restart();
}

bool firstPhaseReady(const ReportRun &run, const AudioDocument &document, bool needActive) {
    return !document.filePath().isEmpty() && run.window->isExposed() && (!needActive || run.window->isActive());
}

void finishReport(ReportRun &run, const QString &error) {
    if (run.finished) return;
    // Set first, so later failures in the same step cannot replace the error or write the file
    // again.
    run.finished = true;
    run.report.set(QStringLiteral("phase"), run.phase);
    run.report.set(QStringLiteral("error"), error);
    // Computed before "ok" is stored, because "ok" is a boolean itself and would be counted by
    // passes.
    const bool ok = run.report.passes(error);
    run.report.set(QStringLiteral("ok"), ok);
    // Taken before the file is written, so that its path is part of the evidence.
    reportScreenshot(run, QStringLiteral("final"));
    if (!writeEvidence(run.report, run.reportPath))
        qWarning("Could not write the report %s.", qPrintable(run.reportPath));
    run.exitCode = ok ? 0 : 1;
    // Only asks the loop to stop. The current step still runs to its end, so its code must check
    // run.finished before doing more.
    QCoreApplication::exit(run.exitCode);
}

void reportScreenshot(ReportRun &run, const QString &name) {
    reportScreenshot(run.window, run.report, run.reportPath, name);
}

void reportScreenshot(QQuickWindow *window, EvidenceReport &report, const QString &reportPath, const QString &name) {
    // For "report.json" and "preview" the file is "report.json.preview.png". Using a name twice
    // overwrites both the image and its entry.
    const QString path = reportPath + QLatin1Char('.') + name + QStringLiteral(".png");
    const QImage image = window ? window->grabWindow() : QImage();
    const bool saved = !image.isNull() && image.save(path);
    // The entry is a text in either case, so a failed screenshot does not make the run fail.
    report.set(QStringLiteral("screenshot_") + name, saved ? path : QString());
}

QQuickItem *findItemByObjectName(QQuickItem *root, const QString &name) {
    if (!root) return nullptr;
    if (root->objectName() == name) return root;
    const QList<QQuickItem *> children = root->childItems();
    for (QQuickItem *child : children)
        if (QQuickItem *found = findItemByObjectName(child, name)) return found;
    return nullptr;
}

QObject *findReportObject(QQuickWindow *window, const QString &name) {
    if (!window) return nullptr;
    // QObject children come first because they include objects that are no visual items. The
    // second walk catches items, such as those made by delegates, that may be linked only through
    // the visual tree.
    if (QObject *object = window->findChild<QObject *>(name, Qt::FindChildrenRecursively)) return object;
    return findItemByObjectName(window->contentItem(), name);
}

// A missing control or a failed click ends the run here. The empty notTextItem lets text be set on
// an object that is no Quick item.
const ControlFamily kRenameControls{
    QStringLiteral("Missing rename control: %1"), QStringLiteral("Missing rename control: %1"),
    QStringLiteral("Cannot click %1"), QStringLiteral("Missing rename control: %1"), QString(), false};
const ControlFamily kBatchControls{
    QStringLiteral("Missing batch control %1"), QStringLiteral("Missing batch control %1"),
    QStringLiteral("Unable to click %1"), QStringLiteral("Missing batch control %1"), QString(), false};
// The click messages are empty, so a failed click in this family is only returned and does not end
// the run.
const ControlFamily kLyricsControls{QStringLiteral("Missing lyric control %1"), QString(), QString(),
                                    QStringLiteral("Missing lyric control %1"),
                                    QStringLiteral("Missing lyric text item"), true};
const ControlFamily kChapterControls{QStringLiteral("Missing chapter control %1"), QString(), QString(),
                                     QStringLiteral("Missing chapter control %1"),
                                     QStringLiteral("Missing chapter text item"), true};
// The rich editor's value editors are text areas: their text change is the
// edit, and they have no textEdited to emit.
const ControlFamily kRichControls{QString(), QString(), QString(), QStringLiteral("Missing control %1"), QString(),
                                  true};
// No operation of this family ends the run, so its callers must look at the results.
const ControlFamily kSmokeControls{QString(), QString(), QString(), QString(), QString(), false};

QObject *reportFindControl(ReportRun &run, const ControlFamily &family, const QString &name) {
    return findOrFail(run, family.missing, name);
}

bool reportClick(ReportRun &run, const ControlFamily &family, const QString &name) {
    QObject *control = findOrFail(run, family.clickMissing, name);
    if (!control) return false;
    // A disabled button counts as clicked, since invokeClick returns true for it, so true does not
    // prove that anything happened.
    if (!invokeClick(control)) return fail(run, family.clickFailed, name);
    return true;
}

bool reportChoose(ReportRun &run, const ControlFamily &family, const QString &name, int index) {
    QObject *control = findOrFail(run, family.missing, name);
    if (!control) return false;
    // Setting the property from code does not emit activated, so the signal is sent explicitly. If
    // that call fails, the result is false but the run goes on.
    control->setProperty("currentIndex", index);
    return QMetaObject::invokeMethod(control, "activated", Qt::DirectConnection, Q_ARG(int, index));
}

bool reportSetText(ReportRun &run, const ControlFamily &family, const QString &name, const QString &text) {
    QObject *control = findOrFail(run, family.textMissing, name);
    if (!control) return false;
    auto *item = qobject_cast<QQuickItem *>(control);
    if (!item && !family.notTextItem.isEmpty()) return fail(run, family.notTextItem, name);
    // An object that is no item cannot take focus; its text is still set when the family allows
    // it.
    if (item) item->forceActiveFocus();
    control->setProperty("text", text);
    // Without the signal, the text change alone counts as the edit. Families that leave this flag
    // off get false instead.
    if (family.textEditedWhenDeclared && control->metaObject()->indexOfSignal("textEdited()") < 0) return true;
    return QMetaObject::invokeMethod(control, "textEdited", Qt::DirectConnection);
}

bool invokeClick(QObject *object) {
    if (!object) return false;
    const QMetaObject *meta = object->metaObject();
    if (meta->indexOfMethod("click()") >= 0) return QMetaObject::invokeMethod(object, "click", Qt::DirectConnection);
    // Qt 6.4's buttons have no click(): do what it does. A disabled button
    // ignores it; an action takes the click; a checkable button toggles
    // first; then clicked() goes out.
    if (meta->indexOfSignal("clicked()") < 0) return false;
    if (!object->property("enabled").toBool()) return true;
    // An enabled action takes over the click completely. With a disabled one, the code goes on to
    // the button's own toggle and clicked().
    if (auto *action = object->property("action").value<QObject *>()) {
        if (action->property("enabled").toBool())
            return QMetaObject::invokeMethod(action, "trigger", Qt::DirectConnection, Q_ARG(QObject *, object));
    }
    if (object->property("checkable").toBool()) {
        // toggle() changes the checked state without emitting toggled(), so that follows by hand.
        // Both come before clicked(), whose handlers then see the new state.
        if (!QMetaObject::invokeMethod(object, "toggle", Qt::DirectConnection)) return false;
        if (meta->indexOfSignal("toggled()") >= 0) QMetaObject::invokeMethod(object, "toggled", Qt::DirectConnection);
    }
    return QMetaObject::invokeMethod(object, "clicked", Qt::DirectConnection);
}

void reportKeyClick(QQuickWindow *window, int key, Qt::KeyboardModifiers modifiers, int delay) {
    // Qt Test processes events during this call, so due timers can fire inside it; runGuardedStep
    // exists for that case.
    QTest::keyClick(window, static_cast<Qt::Key>(key), modifiers, delay);
}

void reportMouseClick(QQuickWindow *window, QPointF scenePoint) {
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, scenePoint.toPoint());
}

QPointF itemScenePoint(const QQuickItem *item, QPointF local) { return item->mapToScene(local); }

void typeBundleDuration(QQuickItem *item, QQuickWindow *window) {
    item->forceActiveFocus();
    reportKeyClick(window, Qt::Key_2);
    // Runs the event loop for 30 ms, so the timeline can handle the first digit before the rest
    // arrives.
    QTest::qWait(30);
    reportKeyClick(window, Qt::Key_Period);
    reportKeyClick(window, Qt::Key_6);
    reportKeyClick(window, Qt::Key_Return);
    QTest::qWait(30);
}

void countDecodedAudioBuffer(ReportRun &run, const QAudioBuffer &buffer) {
    if (buffer.format().isValid() && buffer.frameCount() > 0) ++run.decodedBuffers;
}

void countDecodedAudio(ReportRun &run, DecodedAudioTap &output) {
    // With run.context as receiver, the connection ends before the captured run is gone, and the
    // counting happens in that object's thread even if the signal comes from another one, so the
    // counter needs no lock.
    QObject::connect(&output, &DecodedAudioTap::audioBufferReceived, &run.context,
                     [&run](const QAudioBuffer &buffer) { countDecodedAudioBuffer(run, buffer); });
}

} // namespace tonewright
