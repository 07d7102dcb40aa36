/*
 * Finds controls in the run's window by object name, acts on them through their properties and
 * methods, and reads the outcome back from the document. The phases call these helpers one step at
 * a time: a step first asks whether what it waits for has happened, then acts, records its checks
 * and sets the next phase. All state travels in the RichReportRun passed in, including one step
 * clock and the playback counters. A missing control does not crash a helper: it yields null,
 * false, zero or an empty value, or finishes the run, so a step must stop once `finished` is set.
 */
#include "reports/rich_run.h"

#include "document/decoded_audio_tap.h"
#include "reports/rich_format_seeds.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaMethod>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>

namespace tonewright::rich {

// These lists are filled during static initialisation, and each RichReportRun copies them into its
// own members. A run must therefore not be constructed by a static object in another source, which
// could find them still empty.
const QStringList kElementaryFixtures = elementaryFixtureNames();
const QStringList kTakFixtures = takFixtureNames();

// An empty file and one that cannot be opened look alike here, so two failed reads compare equal.
// Where that matters, the caller also tests for emptiness.
QByteArray readWholeFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

void richReportFinish(RichReportRun &run, const QString &error) { finishReport(run, error); }

// An empty error string is how a run ends without an error, as the last TAK step does, so the
// status text stands in when the document gives no error text.
void richReportOperationFailed(RichReportRun &run, bool succeeded) {
    if (succeeded) return;
    run.operationFailed = true;
    const QString error = run.document.errorText();
    richReportFinish(run, error.isEmpty() ? run.document.statusText() : error);
}

QObject *findReportControl(const RichReportRun &run, const QString &name) { return findReportObject(run.window, name); }

QQuickItem *findReportItem(const RichReportRun &run, const QString &name) {
    return qobject_cast<QQuickItem *>(findReportControl(run, name));
}

// The answer comes from the run's state and not from the control, so it is also false when the run
// had finished before the call.
bool richReportSetText(RichReportRun &run, const QString &name, const QString &text) {
    reportSetText(run, kRichControls, name, text);
    return !run.finished;
}

bool invokeWithArgument(QObject *object, const char *member, const QVariant &argument) {
    if (!object) return false;
    const QMetaObject *meta = object->metaObject();
    // Qt numbers inherited methods first, so counting down finds the most derived overload before
    // the one it hides.
    for (int i = meta->methodCount() - 1; i >= 0; --i) {
        const QMetaMethod method = meta->method(i);
        if (method.name() != member || method.parameterCount() != 1) continue;
        const QMetaType type = method.parameterMetaType(0);
        // A QML function with an untyped parameter takes a QVariant, so the argument is passed on
        // as it is.
        if (type == QMetaType::fromType<QVariant>())
            return method.invoke(object, Qt::AutoConnection, Q_ARG(QVariant, argument));
        // The conversion works on a copy that stays alive through the call, because the generic
        // argument holds just a pointer to its data. If the first match cannot take the value, no
        // other overload is tried.
        QVariant converted = argument;
        if (!converted.convert(type)) return false;
        return method.invoke(object, Qt::AutoConnection, QGenericArgument(type.name(), converted.constData()));
    }
    return false;
}

// True means that the control exists, not that the click had an effect; callers check the effect
// through the document or another control.
bool click(const RichReportRun &run, const QString &name) {
    QObject *control = findReportControl(run, name);
    if (control) invokeClick(control);
    return control != nullptr;
}

void choose(QObject *control, int index) {
    if (!control) return;
    // Setting currentIndex from code does not make a Qt Quick ComboBox emit activated, so the
    // signal is invoked by hand. The index goes first, so that a handler reading it sees the new
    // choice.
    control->setProperty("currentIndex", index);
    invokeWithArgument(control, "activated", index);
}

// Count and order both matter: held values "b", "a" do not match "a", "b". A row with the right
// key but other values does not end the search, since a later row may have the same key.
bool customFieldValues(const RichReportRun &run, const QString &name, const QStringList &values) {
    const QVariantList rows = run.document.customFields();
    for (const QVariant &row : rows) {
        const QVariantMap map = row.toMap();
        if (map.value(QStringLiteral("key")).toString() != name) continue;
        const QVariantList held = map.value(QStringLiteral("values")).toList();
        // Equal sizes are what keep values.at(i) in range in the loop below.
        if (held.size() != values.size()) continue;
        bool same = true;
        for (qsizetype i = 0; same && i < held.size(); ++i) same = held.at(i).toString() == values.at(i);
        if (same) return true;
    }
    return false;
}

void addFieldValue(RichReportRun &run, const QString &value) {
    click(run, QStringLiteral("addMetadataValueButton"));
    if (!richReportSetText(run, QStringLiteral("newMetadataValue"), value)) return;
    click(run, QStringLiteral("confirmMetadataValueButton"));
}

bool addArtists(RichReportRun &run, const QStringList &artists) {
    click(run, QStringLiteral("metadataValuesTab"));
    choose(findReportControl(run, QStringLiteral("valuesFieldSelector")), 0);
    for (const QString &artist : artists) {
        addFieldValue(run, artist);
        // addFieldValue returns nothing, so a missing dialog field shows only in the run's state;
        // without this test the loop would go on after the run had finished.
        if (run.finished) return false;
    }
    return true;
}

bool setComposerAndDisc(RichReportRun &run, const QString &composer) {
    click(run, QStringLiteral("metadataMoreTab"));
    return richReportSetText(run, QStringLiteral("composerField"), composer) &&
           richReportSetText(run, QStringLiteral("discField"), QStringLiteral("2/9"));
}

void addCustomField(RichReportRun &run, const QString &name, const QString &value) {
    click(run, QStringLiteral("newCustomFieldButton"));
    if (!richReportSetText(run, QStringLiteral("newCustomFieldName"), name) ||
        !richReportSetText(run, QStringLiteral("newCustomFieldValue"), value))
        return;
    click(run, QStringLiteral("confirmCustomValueButton"));
}

bool enterComposerNoteAndFront(RichReportRun &run, const QString &composer, const QString &note,
                               const QString &value) {
    click(run, QStringLiteral("metadataMoreTab"));
    if (!richReportSetText(run, QStringLiteral("composerField"), composer)) return false;
    click(run, QStringLiteral("metadataCustomTab"));
    addCustomField(run, note, value);
    if (run.finished) return false;
    // The import comes last and its outcome is not awaited here. True means it was asked for, and
    // a later phase has to wait for the picture to appear.
    run.document.importArtwork(fileUrl(run.frontImagePath));
    return true;
}

bool artworkPreviewReady(const RichReportRun &run) {
    const QObject *preview = findReportControl(run, QStringLiteral("artworkPreview"));
    // In the status values of Qt Quick's Image, 1 is Ready; 0 is Null, 2 is Loading and 3 is
    // Error.
    return preview && preview->property("status").toInt() == 1;
}

bool artistsAre(const RichReportRun &run, const QStringList &artists) {
    return run.document.fieldValues(QStringLiteral("artist")) == QVariant(artists).toList();
}

void record(RichReportRun &run, const QString &key, bool held) { run.report.set(key, held); }

// The canonical path is empty while the file does not exist. Without the emptiness test, a file
// not yet written would match a document that has no path.
bool currentPathIs(const RichReportRun &run, const QString &path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return !canonical.isEmpty() && run.document.filePath() == canonical;
}

QVariantMap firstPicture(const RichReportRun &run) {
    const QVariantList pictures = run.document.artwork();
    return pictures.isEmpty() ? QVariantMap() : pictures.first().toMap();
}

qsizetype pictureCount(const RichReportRun &run) { return run.document.artwork().size(); }

QString fieldText(const RichReportRun &run, const QString &key) {
    return run.document.fields().value(key).toString();
}

// A missing control and a flag that is off both give false, so a check that expects false cannot
// tell them apart.
bool controlFlag(const RichReportRun &run, const QString &name, const char *property) {
    QObject *control = findReportControl(run, name);
    return control && control->property(property).toBool();
}

QString controlText(const RichReportRun &run, const QString &name, const char *property) {
    QObject *control = findReportControl(run, name);
    return control ? control->property(property).toString() : QString();
}

QUrl fileUrl(const QString &path) { return QUrl::fromLocalFile(path); }

void restartClock(RichReportRun &run) { run.elapsed.restart(); }
// There is one clock for the whole run, so a step that wants a delay restarts it just before
// handing over. The comparison is strict: at exactly 150 ms, a wait of 150 has not passed.
bool clockPassed(const RichReportRun &run, qint64 ms) { return run.elapsed.elapsed() > ms; }

void scrollFlickable(QObject *flickable, bool toEnd) {
    if (!flickable) return;
    // Content 1200 high in a view of 900 scrolls to 300. Content of 600 would give -300, which is
    // raised to 0 so that a short page stays at its top.
    const qreal end = flickable->property("contentHeight").toReal() - flickable->property("height").toReal();
    flickable->setProperty("contentY", toEnd ? std::max<qreal>(0, end) : 0);
}

QObject *contentItemOf(const RichReportRun &run, const QString &name) {
    QObject *view = findReportControl(run, name);
    return view ? view->property("contentItem").value<QObject *>() : nullptr;
}

void scrollMeta(const RichReportRun &run, bool toEnd) {
    scrollFlickable(contentItemOf(run, QStringLiteral("metaScroll")), toEnd);
}

std::optional<std::pair<qreal, qreal>> sceneEdges(const RichReportRun &run, const QString &name) {
    QQuickItem *item = findReportItem(run, name);
    if (!item) return std::nullopt;
    // Both corners are mapped, instead of adding the height to the top, so that a scaled parent is
    // taken into account.
    return std::pair{item->mapToScene(QPointF(0, 0)).y(), item->mapToScene(QPointF(0, item->height())).y()};
}

// Scene y grows downwards. With the footer's top at 600, a control from 560 to 596 passes and one
// from 580 to 604 fails. With a margin of 70, a top edge at exactly 70 passes only when `strict`
// is off.
bool aboveFooter(const RichReportRun &run, const QString &name, std::optional<qreal> headerMargin, bool strict) {
    const auto control = sceneEdges(run, name);
    const auto footer = sceneEdges(run, QStringLiteral("statusFooter"));
    if (!control || !footer) return false;
    if (control->second > footer->first) return false;
    if (!headerMargin) return true;
    return strict ? control->first > *headerMargin : control->first >= *headerMargin;
}

// The caller must restart the clock before the first call: with more than 3000 ms already on it,
// the first miss would count as final. Success is returned at once, without waiting.
std::optional<bool> compactReachable(const RichReportRun &run, const QString &name) {
    scrollMeta(run, true);
    const bool reachable = aboveFooter(run, name, kHeaderBottom, true);
    if (!reachable && !clockPassed(run, 3000)) return std::nullopt;
    return reachable;
}

void resizeWindow(RichReportRun &run, QSize size) { run.window->resize(size); }

bool writeWholeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() &&
           file.flush();
}

void startCountedPlayback(RichReportRun &run) {
    run.decodedBuffers = 0;
    run.playbackSeen = false;
    run.playbackDuration = 0;
    run.document.togglePlayback();
}

bool playbackCounted(RichReportRun &run) {
    // The decoded-audio tap runs only while the spectrum shows; the run keeps
    // it on while it waits for its count.
    run.document.audioBufferOutput().setEnabled(true);
    // Keeping the maximum means that readings of 0, 1200 and 0 leave 1200, so buffers and duration
    // need not be present on the same tick.
    run.playbackDuration = std::max(run.playbackDuration, qint64(run.document.duration()));
    if (run.decodedBuffers > 0 && run.playbackDuration > 0) return true;
    if (run.document.playing()) {
        run.playbackSeen = true;
    } else if (run.playbackSeen && run.document.playbackErrorText().isEmpty()) {
        // Clearing the flag before the restart allows one toggle for each ending seen. Otherwise
        // the next tick, with the player perhaps not yet running, would toggle it again. After a
        // playback error there is no restart.
        run.playbackSeen = false;
        run.document.togglePlayback();
    }
    return false;
}

QJsonObject stopCountedPlayback(RichReportRun &run, const QString &fixture) {
    run.document.stopPlayback();
    return {{QStringLiteral("file"), fixture},
            {QStringLiteral("decodedBuffers"), run.decodedBuffers},
            {QStringLiteral("duration"), run.playbackDuration}};
}

bool openVariant(RichReportRun &run, const std::optional<QByteArray> &variant, const QString &path,
                 QByteArray &kept, const QString &error) {
    if (!variant || !writeWholeFile(path, *variant)) {
        richReportFinish(run, error);
        return false;
    }
    kept = *variant;
    run.document.requestOpen(fileUrl(path));
    return true;
}

QVariantMap compatibility(const RichReportRun &run) { return run.document.compatibilityReportMap(); }
bool compatibilityReady(const RichReportRun &run) {
    return compatibility(run).value(QStringLiteral("ready")).toBool();
}
int firstIssueIndex(const RichReportRun &run) {
    const QVariantList issues = compatibility(run).value(QStringLiteral("issues")).toList();
    // -1 means there are no issues. An issue without an index reads as 0, the same as one whose
    // index is 0.
    return issues.isEmpty() ? -1 : issues.first().toMap().value(QStringLiteral("index")).toInt();
}

} // namespace tonewright::rich
