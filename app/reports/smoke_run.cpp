/*
 * Supplies what the run's steps share: handlers that cannot overlap, a clipboard backup, simulated
 * input, lookups of named controls and the single finish. Steps find a control by name, act on it
 * and store results in the report held by SmokeRun. The finished, stepping and handling flags
 * there decide whether a handler may start. The input helpers tolerate a missing control, so the
 * absence shows up in the checks rather than as a crash. The finish restores the clipboard, adds
 * the closing facts, writes the report and ends the event loop.
 */
#include "reports/smoke_run.h"

#include "document/audio_document.h"
#include "document/audio_editor.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMap>
#include <QPointingDevice>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

namespace tonewright {

namespace {

// QTest's mouse calls take window coordinates, which the scene coordinates of a Qt Quick window
// match.
QPoint sceneCentre(const QQuickItem *item) {
    return item->mapToScene(QPointF(item->width() / 2.0, item->height() / 2.0)).toPoint();
}

// A platform may have no binding for a standard key. The default combination then returned holds
// Key_unknown, which keyClickCombination ignores. For a sequence of several chords only the first
// is used.
QKeyCombination firstBinding(QKeySequence::StandardKey key) {
    const QList<QKeySequence> bindings = QKeySequence::keyBindings(key);
    if (bindings.isEmpty() || bindings.first().isEmpty()) return QKeyCombination();
    return bindings.first()[0];
}

void keyClickCombination(QQuickWindow *window, QKeyCombination combination) {
    if (combination.key() == Qt::Key_unknown || combination.toCombined() == 0) return;
    QTest::keyClick(window, combination.key(), combination.keyboardModifiers());
}

} // namespace

SmokeRun::SmokeRun(QGuiApplication &app, AudioDocument &doc, QQuickWindow *runWindow, const QString &path)
    : ReportRun(app, runWindow, path), document(doc) {}

// Handlers may spin the event loop, so another timer can arrive while one is running. The handling
// flag turns that second call away, and false tells the caller that its handler did not run.
bool runSmokeHandler(SmokeRun &run, const std::function<void()> &handler) {
    if (run.finished || run.stepping || run.handling) return false;
    run.handling = true;
    handler();
    run.handling = false;
    return true;
}

void scheduleSmokeHandler(SmokeRun &run, int delayMs, std::function<void()> handler) {
    QTimer::singleShot(delayMs, &run.context, [&run, handler = std::move(handler)]() mutable {
        if (run.finished) return;
        if (run.stepping || run.handling) {
            // A busy run delays the handler by another 10 ms instead of losing it. The handler is
            // moved into the new timer, which is why the lambda is mutable.
            scheduleSmokeHandler(run, 10, std::move(handler));
            return;
        }
        runSmokeHandler(run, handler);
    });
}

// Suggestions after phase 0 are ignored, so later steps keep working with the first stretch's save
// target.
void captureSaveUrl(SmokeRun &run, const QUrl &suggested) {
    if (run.phase == 0) run.saveUrl = suggested;
}

// Copies the clipboard's data, since the source object belongs to the clipboard and may go when
// its content changes. An empty clipboard gives an empty snapshot, which differs from a null one:
// empty means restore to nothing, null means there is nothing to restore. False means that the
// content exceeds a limit and no snapshot is kept.
bool saveClipboardSnapshot(SmokeRun &run) {
    run.clipboardSnapshot = std::make_unique<QMimeData>();
    const QMimeData *source = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!source) return true;
    const QStringList formats = source->formats();
    if (formats.size() > kSmokeClipboardFormats) {
        run.clipboardSnapshot.reset();
        return false;
    }
    qint64 total = 0;
    for (const QString &format : formats) {
        const QByteArray data = source->data(format);
        total += data.size();
        // The running total is tested before the data is stored. With a limit of 10 bytes, formats
        // of 6 and 5 bytes reach 11 at the second one, and the whole snapshot is dropped rather
        // than kept in part.
        if (total > kSmokeClipboardBytes) {
            run.clipboardSnapshot.reset();
            return false;
        }
        run.clipboardSnapshot->setData(format, data);
    }
    return true;
}

bool restoreClipboardSnapshot(SmokeRun &run) {
    if (!run.clipboardSnapshot) return true;
    // The digests must be taken before the hand-over, after which the snapshot is no longer this
    // run's to read.
    QMap<QString, QByteArray> digests;
    const QStringList formats = run.clipboardSnapshot->formats();
    for (const QString &format : formats)
        digests.insert(format, QCryptographicHash::hash(run.clipboardSnapshot->data(format), QCryptographicHash::Sha256));
    QClipboard *clipboard = QGuiApplication::clipboard();
    // The clipboard takes ownership here. release() also leaves the pointer null, so a second call
    // returns true without touching the clipboard.
    clipboard->setMimeData(run.clipboardSnapshot.release(), QClipboard::Clipboard);
    const QMimeData *back = clipboard->mimeData(QClipboard::Clipboard);
    if (!back) return digests.isEmpty();
    // Each saved format must come back with the same bytes. Formats that the platform adds on its
    // own are not counted as a difference.
    for (auto it = digests.cbegin(); it != digests.cend(); ++it) {
        if (!back->hasFormat(it.key())) return false;
        if (QCryptographicHash::hash(back->data(it.key()), QCryptographicHash::Sha256) != it.value()) return false;
    }
    return true;
}

void smokeReportScreenshot(SmokeRun &run, const QString &name) { reportScreenshot(run, name); }

QString smokeTimeoutSentence(const AudioDocument &document) {
    return QStringLiteral("Smoke timed out: ") + document.errorText() + document.playbackErrorText();
}

void smokeReportFinish(SmokeRun &run, bool ok, const QString &error) {
    if (run.finished) return;
    // Set before anything else, because the work below can process events; a time-out or a step
    // arriving then finds the run finished and returns.
    run.finished = true;
    run.document.stopPlayback();
    // The clipboard is restored before the report is written, so that a failed restore can still
    // turn the result into a failure.
    const bool restored = restoreClipboardSnapshot(run);
    // A check recorded false before the finish must not come out as a pass,
    // whatever verdict the caller reached from its own list.
    bool passed = ok && restored && run.report.passes(QString());
    run.report.set(QStringLiteral("clipboardRestored"), restored);
    run.report.set(QStringLiteral("ok"), passed);
    run.report.set(QStringLiteral("error"), error);
    run.report.set(QStringLiteral("phase"), run.phase);
    run.report.set(QStringLiteral("windowVisible"), run.window && run.window->isVisible());
    run.report.set(QStringLiteral("windowExposed"), run.window && run.window->isExposed());
    run.report.set(QStringLiteral("decodedAudioBuffers"), run.decodedBuffers);
    const QString screenshot = run.reportPath + QStringLiteral(".png");
    run.report.set(QStringLiteral("screenshot"), screenshot);
    const QImage image = run.window ? run.window->grabWindow() : QImage();
    run.report.set(QStringLiteral("screenshotSaved"), !image.isNull() && image.save(screenshot));
    // The close shortcut is tried only on a run that has passed so far, and after the screenshot,
    // which needs the window. Quitting on the last closed window is switched off first, or closing
    // could end the event loop before the report is on disk. The outcome then replaces the earlier
    // "ok".
    if (passed && run.window) {
        QGuiApplication::setQuitOnLastWindowClosed(false);
        keyClickCombination(run.window, firstBinding(QKeySequence::Close));
        QTest::qWait(80);
        passed = !run.window->isVisible();
        run.report.set(QStringLiteral("closeShortcutWorks"), passed);
        run.report.set(QStringLiteral("ok"), passed);
    }
    QFile file(run.reportPath);
    // The exit code is 0 for a pass and 1 for a failed run. It is 2 when the report file cannot be
    // opened, whatever the verdict was.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(run.report.toJson());
        file.close();
        run.exitCode = passed ? 0 : 1;
    } else {
        run.exitCode = 2;
    }
    QCoreApplication::exit(run.exitCode);
}

QObject *smokeFindControl(SmokeRun &run, const QString &name) { return findReportObject(run.window, name); }

// Calls the control's click without the mouse, so neither its position nor its visibility is
// tested here. smokeClickItem sends a real mouse click to the item's centre and refuses a hidden
// item.
bool smokeClick(SmokeRun &run, const QString &name) {
    QObject *control = smokeFindControl(run, name);
    return control && invokeClick(control);
}

bool smokeClickItem(SmokeRun &run, const QString &name) {
    auto *item = qobject_cast<QQuickItem *>(smokeFindControl(run, name));
    if (!item || !item->isVisible()) return false;
    QTest::mouseClick(run.window, Qt::LeftButton, Qt::NoModifier, sceneCentre(item));
    QTest::qWait(100);
    return true;
}

// Setting the text property from code does not emit textEdited, which Qt Quick reserves for
// typing. The signal is therefore invoked by hand, so that handlers bound to it see the new text.
bool smokeSetText(SmokeRun &run, const QString &name, const QString &text) {
    QObject *control = smokeFindControl(run, name);
    if (!control) return false;
    if (auto *item = qobject_cast<QQuickItem *>(control)) item->forceActiveFocus();
    control->setProperty("text", text);
    return QMetaObject::invokeMethod(control, "textEdited", Qt::DirectConnection);
}

// Drags sideways from the item's centre; a negative dx goes left. Both points are worked out
// before the press, so an item that moves along does not shift the target.
void smokeDragItem(SmokeRun &run, const QString &name, int dx) {
    auto *item = qobject_cast<QQuickItem *>(smokeFindControl(run, name));
    if (!item) return;
    const QPoint start = sceneCentre(item);
    const QPoint end = start + QPoint(dx, 0);
    QTest::mousePress(run.window, Qt::LeftButton, Qt::NoModifier, start);
    QTest::mouseMove(run.window, end, 40);
    QTest::mouseRelease(run.window, Qt::LeftButton, Qt::NoModifier, end);
}

// Builds the wheel event itself and delivers it to the window at the item's centre. The angle is
// in eighths of a degree, so one notch of a common mouse wheel is 120.
void smokeWheel(SmokeRun &run, QQuickItem *item, int angleDeltaY, Qt::KeyboardModifiers modifiers) {
    if (!item) return;
    const QPointF scene = item->mapToScene(QPointF(item->width() / 2.0, item->height() / 2.0));
    const QPointF global = run.window->mapToGlobal(scene.toPoint());
    QWheelEvent event(scene, global, QPoint(0, 0), QPoint(0, angleDeltaY), Qt::NoButton, modifiers, Qt::NoScrollPhase,
                      false, Qt::MouseEventNotSynthesized, QPointingDevice::primaryPointingDevice());
    QCoreApplication::sendEvent(run.window, &event);
    QTest::qWait(30);
}

void smokeStandardKeyClick(SmokeRun &run, QKeySequence::StandardKey key) {
    keyClickCombination(run.window, firstBinding(key));
}

// The order matters: the menu entry has to be visible to be clicked, and the tools button is what
// brings it up. The 100 ms wait inside each click gives the menu and the dialog time to appear.
bool smokeOpenMissingTags(SmokeRun &run) {
    if (!smokeClickItem(run, QStringLiteral("metadataToolsButton"))) return false;
    if (!smokeClickItem(run, QStringLiteral("metadataCheckMissingTags"))) return false;
    QObject *dialog = smokeFindControl(run, QStringLiteral("missingTagsDialog"));
    return dialog && dialog->property("visible").toBool();
}

QQuickItem *smokeVisualItem(SmokeRun &run, const QString &name) {
    return qobject_cast<QQuickItem *>(smokeFindControl(run, name));
}

std::optional<QPoint> smokeItemOffset(const QQuickItem *item, qreal x, qreal y) {
    if (!item) return std::nullopt;
    return item->mapToScene(QPointF(x, y)).toPoint();
}

// The factors are fractions of the item's size: 0.25 across an item 800 wide is 200 from its left
// edge. A null item gives no point, and the mouse helpers below then do nothing.
std::optional<QPoint> smokeItemPoint(const QQuickItem *item, qreal fx, qreal fy) {
    if (!item) return std::nullopt;
    return smokeItemOffset(item, fx * item->width(), fy * item->height());
}

void smokeMousePress(SmokeRun &run, std::optional<QPoint> point, Qt::MouseButton button) {
    if (point) QTest::mousePress(run.window, button, Qt::NoModifier, *point);
}

void smokeMouseMove(SmokeRun &run, std::optional<QPoint> point, int delayMs) {
    if (point) QTest::mouseMove(run.window, *point, delayMs);
}

// Releases the left button only, so it pairs with a press of that button.
void smokeMouseRelease(SmokeRun &run, std::optional<QPoint> point) {
    if (point) QTest::mouseRelease(run.window, Qt::LeftButton, Qt::NoModifier, *point);
}

void smokeMouseClick(SmokeRun &run, std::optional<QPoint> point, Qt::MouseButton button) {
    if (point) QTest::mouseClick(run.window, button, Qt::NoModifier, *point);
}

void smokeFocus(QQuickItem *item) {
    if (item) item->forceActiveFocus();
}

std::pair<qint64, qint64> smokeSelection(const SmokeRun &run) {
    if (!run.audioEditor) return {-1, -1};
    return {run.audioEditor->selectionStart(), run.audioEditor->selectionEnd()};
}

// The editor is tested separately, because smokeSelection returns -1 for both ends without one,
// and a comparison with that pair would otherwise succeed.
bool smokeSelectionIs(const SmokeRun &run, qint64 start, qint64 end) {
    return run.audioEditor && smokeSelection(run) == std::pair<qint64, qint64>(start, end);
}

void smokeCheck(SmokeRun &run, const char *key, bool value) { run.report.set(QString::fromLatin1(key), value); }

// A missing control gives an invalid QVariant. Callers that compare numbers can test isValid(),
// while toBool() on it is simply false.
QVariant smokeControlProperty(SmokeRun &run, const QString &name, const char *property) {
    QObject *control = smokeFindControl(run, name);
    return control ? control->property(property) : QVariant();
}

bool smokeControlVisible(SmokeRun &run, const QString &name) {
    return smokeControlProperty(run, name, "visible").toBool();
}

// An unreadable file and an empty one both give an empty array, so a caller that compares two
// files must rule out the empty result itself.
QByteArray smokeFileBytes(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace tonewright
