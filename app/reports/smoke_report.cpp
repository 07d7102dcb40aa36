// The smoke run's entry: it builds the run, copies the fixture, wires the
// document's signals to the run and keeps the event loop until the one finish.
#include "document/audio_document.h"
#include "document/audio_editor.h"
#include "reports/smoke_metadata.h"
#include "reports/smoke_run.h"
#include "reports/smoke_steps.h"
#include "reports/workflow_reports.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace tonewright {

namespace {

// The copy gets this name whatever the fixture file is called, so the artist and title in the file
// name are known in advance.
const QString kFixtureName = QStringLiteral("Example Artist - Example Title.mp3");

} // namespace

int runSmokeReport(QGuiApplication &application, AudioDocument &document, QQuickWindow *window,
                   const QString &smokeFixture, const QString &output) {
    // Made absolute first: the run state keeps the report path for good.
    const QString reportPath = QFileInfo(output).absoluteFilePath();
    SmokeRun run(application, document, window, reportPath);
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) window->resize(1120, 860);
    window->requestActivate();
    run.smokeFixture = smokeFixture;
    run.fixtureCopyPath = run.folder.filePath(kFixtureName);
    QDir().mkpath(QFileInfo(reportPath).absolutePath());
    run.report = startEvidence();
    run.report.set(QStringLiteral("schemaVersion"), 2);
    run.secondTrackPath = run.folder.filePath(QStringLiteral("Second Track.mp3"));
    run.thirdTrackPath = run.folder.filePath(QStringLiteral("Third Track.mp3"));
    run.elapsed.start();
    run.audioEditor = qobject_cast<AudioEditor *>(window->property("audioEditor").value<QObject *>());

    countDecodedAudio(run, document.audioBufferOutput());
    // The lambdas hold a reference to the local run. With run.context as the receiver, Qt drops
    // the connections when that object is destroyed, so none can fire after this function returns.
    QObject::connect(&document, &AudioDocument::saveFilenameAsRequested, &run.context,
                     [&run](const QUrl &suggested) { captureSaveUrl(run, suggested); });
    document.setVolume(0);
    QObject::connect(&document, &AudioDocument::operationFinished, &run.context,
                     [&run](const QString &kind, bool succeeded) { smokeOperationFinished(run, kind, succeeded); });

    // The copy is tried last, once the folder and the fixture name are known to be usable. The 150
    // ms delay gives the window time to draw its empty state before the screenshot.
    if (run.folder.isValid() && !smokeFixture.isEmpty() && QFile::copy(smokeFixture, run.fixtureCopyPath)) {
        QTimer::singleShot(150, &run.context, [&run] {
            if (run.finished) return;
            smokeReportScreenshot(run, QStringLiteral("empty"));
            run.document.requestOpen(QUrl::fromLocalFile(run.fixtureCopyPath));
        });
    } else {
        // The failure is reported from inside the event loop. QCoreApplication::exit() has no
        // effect before exec(), so a direct call would leave the loop running with the run already
        // finished.
        QTimer::singleShot(0, &run.context, [&run] {
            smokeReportFinish(run, false, QStringLiteral("Could not copy isolated fixture."));
        });
    }

    auto step = std::make_unique<QTimer>();
    step->setInterval(kSmokeStepMs);
    QObject::connect(step.get(), &QTimer::timeout, &run.context, [&run] {
        // A handler that waits with QTest::qWait lets this timer fire in the middle of it. That
        // tick is dropped, and the next one tries again.
        if (run.handling) return;
        runGuardedStep(run, [&run] { smokeReportStep(run); });
    });
    step->start();
    QTimer::singleShot(kSmokeTimeoutMs, &run.context,
                       [&run] { smokeReportFinish(run, false, smokeTimeoutSentence(run.document)); });

    QCoreApplication::exec();
    // The timer goes first, because the finish below can process events and must not set off
    // another step.
    step.reset();
    // A loop ended by someone else (the window closed) is no finished run.
    if (!run.finished) smokeReportFinish(run, false, QStringLiteral("The report's event loop ended before the run finished."));
    // Normally the finish has already given the snapshot back, which leaves this pointer null. One
    // that is still held is restored before returning.
    if (run.clipboardSnapshot) restoreClipboardSnapshot(run);
    return run.exitCode;
}

} // namespace tonewright
