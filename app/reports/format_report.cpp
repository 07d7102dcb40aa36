// The format report: opens a folder of fixtures as one file list and, file by
// file, plays each until decoded audio arrives, reads its duration, checks
// that the Meta page shows the document's title, and moves on with F2 as a
// user would. One row of evidence per file; a failed row never stops the run.
#include "reports/format_report.h"

#include "document/audio_document.h"
#include "media/audio_formats.h"
#include "reports/report_frame.h"
#include "reports/workflow_reports.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QUrl>
#include <QVariant>

namespace tonewright {

namespace {

const QString kPrefix = QStringLiteral("Tonewright Test - ");
constexpr int kMinimumFixtures = 31;
constexpr int kStartDelayMs = 250;
constexpr int kPollPeriodMs = 50;
constexpr qint64 kFileLimitMs = 30000;
constexpr qint64 kFileHoldMs = 400;
// While the document sits idle on the previous file, F2 is sent again no more
// often than this: a key that arrived while a timed-out file still kept the
// document busy was dropped, and waiting for it would fail every later row.
constexpr qint64 kResendNextMs = 500;

enum FileState { NotPlaying = 0, Playing = 1, Stopped = 2 };

// The run's folder is the temporary folder of the copies; its decoded-buffer
// count is the current file's.
struct FormatReportRun : ReportRun {
    FormatReportRun(QGuiApplication &app, AudioDocument &doc, QQuickWindow *root, const QString &path)
        : ReportRun(app, root, path), document(doc) {}

    AudioDocument &document;
    QStringList fileNames;
    QJsonArray rows;
    int currentIndex = 0;
    int fileState = NotPlaying;
    QElapsedTimer fileTimer;
    QElapsedTimer nextSent;
    QTimer pollTimer;
    bool polling = false;
    bool playedOnce = false; // the current file has been seen playing
};

void formatReportFinish(FormatReportRun &run) {
    if (run.finished) return;
    run.finished = true;
    run.document.stopPlayback();
    bool verdict = run.rows.size() == run.fixtureUrls.size() && run.window->isVisible() && run.window->isExposed();
    for (const QJsonValue &row : std::as_const(run.rows)) verdict = verdict && row.toObject().value("ok").toBool(false);

    const QString screenshot = run.reportPath + QStringLiteral(".png");
    const bool saved = run.window->grabWindow().save(screenshot, "PNG");

    QJsonObject evidence{
        {QStringLiteral("appVersion"), QCoreApplication::applicationVersion()},
        {QStringLiteral("renderPlatform"), QGuiApplication::platformName()},
        {QStringLiteral("dockIconApplied"), run.application.property("dockIconApplied").toBool()},
        {QStringLiteral("ok"), verdict && saved},
        {QStringLiteral("windowVisible"), run.window->isVisible()},
        {QStringLiteral("screenshot"), screenshot},
        {QStringLiteral("formats"), run.rows},
    };
    QFile file(run.reportPath);
    const QByteArray json = QJsonDocument(evidence).toJson(QJsonDocument::Indented);
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(json) == json.size();
    // Evidence that was never written cannot pass: a run whose report is
    // missing must not end as a success.
    run.exitCode = !written ? 2 : (verdict && saved ? 0 : 1);
    run.pollTimer.stop();
    QCoreApplication::exit(run.exitCode);
}

void formatReportRecordRow(FormatReportRun &run, bool ok, const QString &error) {
    run.document.stopPlayback();
    run.rows.append(QJsonObject{
        {QStringLiteral("file"), run.fileNames.value(run.currentIndex)},
        {QStringLiteral("format"), run.document.formatLabel()},
        {QStringLiteral("tagType"), run.document.tagVersionLabel()},
        {QStringLiteral("decodedBuffers"), double(run.decodedBuffers)},
        {QStringLiteral("duration"), double(run.document.duration())},
        {QStringLiteral("ok"), ok},
        {QStringLiteral("error"), ok ? QString() : error},
    });
    // One progress line per file: a long run shows where it stands.
    qInfo().noquote() << "format report:" << run.fileNames.value(run.currentIndex) << (ok ? "ok" : error);
    ++run.currentIndex;
    if (run.currentIndex >= run.fileNames.size()) {
        formatReportFinish(run);
        return;
    }
    run.decodedBuffers = 0;
    run.fileState = NotPlaying;
    run.playedOnce = false;
    run.fileTimer.restart();
    run.nextSent.restart();
    reportKeyClick(run.window, Qt::Key_F2);
}

bool titleShown(const FormatReportRun &run) {
    auto *field = qobject_cast<QQuickItem *>(findReportObject(run.window, QStringLiteral("titleField")));
    if (!field) return false;
    return field->property("text").toString() == run.document.fields().value(QStringLiteral("title")).toString();
}

void formatReportPoll(FormatReportRun &run) {
    if (run.fileTimer.elapsed() > kFileLimitMs) {
        const QString error = run.document.errorText();
        formatReportRecordRow(run, false, error.isEmpty() ? QStringLiteral("Format workflow timed out") : error);
        return;
    }
    if (run.document.busy()) return;
    const int shown = run.document.currentFileIndex();
    if (shown != run.currentIndex) {
        if (run.currentIndex > 0 && shown == run.currentIndex - 1 && run.nextSent.elapsed() >= kResendNextMs) {
            run.nextSent.restart();
            reportKeyClick(run.window, Qt::Key_F2);
        }
        return;
    }
    if (run.fileState == NotPlaying) {
        run.fileState = Playing;
        run.document.togglePlayback();
    }
    // The decoded-audio tap feeds the spectrum and runs only while it shows;
    // with a file list beside it the window is too narrow for the spectrum,
    // so the report keeps the tap on itself while its file plays. The
    // document turns it off again when playback stops.
    if (run.fileState == Playing) run.document.audioBufferOutput().setEnabled(true);
    // A short file can play to its end before a slow machine's first decoded
    // buffer arrives; it is played again rather than left to time out.
    if (run.fileState == Playing && run.document.playing()) run.playedOnce = true;
    if (run.fileState == Playing && run.playedOnce && run.decodedBuffers == 0 && !run.document.playing() &&
        run.document.playbackErrorText().isEmpty()) {
        run.playedOnce = false;
        run.document.togglePlayback();
    }
    if (run.fileState == Playing && run.decodedBuffers > 0 && run.document.duration() > 0) {
        run.fileState = Stopped;
        run.document.stopPlayback();
    }
    if (run.fileState == Stopped) {
        const bool titleHolds = titleShown(run);
        if (run.fileTimer.elapsed() < kFileHoldMs) return;
        formatReportRecordRow(run, titleHolds,
                              titleHolds ? QString() : QStringLiteral("Metadata projection did not match current file"));
        return;
    }
    if (run.fileState == Playing && !run.document.playbackErrorText().isEmpty())
        formatReportRecordRow(run, false, run.document.playbackErrorText());
}

void formatReportStart(FormatReportRun &run) {
    run.document.requestFiles(run.fixtureUrls, false);
    run.fileTimer.start();
    run.nextSent.start();
    run.pollTimer.start(kPollPeriodMs);
}

} // namespace

QStringList admittedFormatFixtures(const QString &folder) {
    const QStringList extensions = supportedAudioExtensions();
    QStringList admitted;
    const QStringList names =
        QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QString &name : names) {
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        if (!name.startsWith(kPrefix) || dot < 0) continue;
        if (extensions.contains(name.mid(dot + 1))) admitted.append(name);
    }
    return admitted;
}

int runFormatReport(QGuiApplication &application, AudioDocument &document, QQuickWindow *window,
                    const QString &fixtureFolder, const QString &output) {
    FormatReportRun run(application, document, window, output);
    if (!run.folder.isValid()) return 2;
    const QStringList admitted = admittedFormatFixtures(fixtureFolder);
    // Counted before copying: a kit too small to judge leaves no copies behind.
    if (admitted.size() < kMinimumFixtures) return 2;
    const QDir source(fixtureFolder);
    for (const QString &name : admitted) {
        const QString copy = run.folder.filePath(name);
        if (!QFile::copy(source.filePath(name), copy)) return 2;
        run.fileNames.append(name);
        run.fixtureUrls.append(QUrl::fromLocalFile(copy));
    }

    document.setVolume(0);
    countDecodedAudio(run, document.audioBufferOutput());
    QObject::connect(&run.pollTimer, &QTimer::timeout, &run.context, [&run] {
        if (run.finished || run.polling) return;
        run.polling = true;
        formatReportPoll(run);
        run.polling = false;
    });
    // Under Xvfb without a window manager nothing activates the window, and
    // window shortcuts such as F2 never fire in an inactive window.
    window->requestActivate();
    QTimer::singleShot(kStartDelayMs, &run.context, [&run] { formatReportStart(run); });
    QCoreApplication::exec();
    // A loop that ended without a finish (the window closed by someone else)
    // proved nothing.
    return run.finished ? run.exitCode : 1;
}

} // namespace tonewright
