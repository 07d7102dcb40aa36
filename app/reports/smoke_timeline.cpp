#include "reports/smoke_timeline.h"

#include "document/audio_document.h"
#include "document/audio_editor.h"
#include "reports/smoke_run.h"

#include <QJsonValue>
#include <QQuickItem>
#include <QQuickWindow>

#include <array>

namespace tonewright {

namespace {

// What the file-navigation stretch recorded, in the order the verdict reads it.
constexpr std::array kRailVerdictChecks = {
    "multiFileDrop", "fileRailVisible", "f2NextFile", "f1PreviousFile", "fileNavigationGuard",
    "navigationEscapeKeepsDraft", "railHomeKey", "railEndKey", "singleFileRailHidden"};

bool railVerdict(SmokeRun &run) {
    bool passed = run.audioEditor != nullptr;
    for (const char *key : kRailVerdictChecks) {
        const QJsonValue value = run.report.value(QString::fromLatin1(key));
        passed = passed && value.isBool() && value.toBool();
    }
    return passed;
}

QQuickItem *visualItem(SmokeRun &run, const QString &name) {
    return qobject_cast<QQuickItem *>(smokeFindControl(run, name));
}

QPointF sceneTopLeft(const QQuickItem *item) { return item->mapToScene(QPointF(0, 0)); }

void singleFile(SmokeRun &run) {
    if (run.elapsed.elapsed() <= 250) return;
    AudioDocument &document = run.document;
    {
        const QVariant width = smokeControlProperty(run, QStringLiteral("fileRail"), "width");
        smokeCheck(run, "singleFileRailHidden",
                   document.fileEntries().size() == 1 && width.isValid() && width.toReal() < 1);
    }
    smokeReportScreenshot(run, QStringLiteral("single-file"));
    if (run.finished) return;
    if (!railVerdict(run)) {
        smokeReportFinish(run, false, QStringLiteral("File rail/navigation assertions failed."));
        return;
    }
    {
        const QVariantMap technical = document.technical();
        bool isNumber = false;
        const int rate = technical.value(QStringLiteral("sampleRate")).toInt(&isNumber);
        // The codec is compared as written: another case is another name.
        smokeCheck(run, "technicalInspector",
                   technical.value(QStringLiteral("codec")).toString() == QStringLiteral("mp3") && isNumber &&
                       rate >= 1);
    }
    run.window->resize(1440, 900);
    run.phase = 16;
    run.elapsed.restart();
}

void wideLayout(SmokeRun &run) {
    if (run.elapsed.elapsed() <= 150) return;
    smokeReportScreenshot(run, QStringLiteral("wide-meta"));
    smokeCheck(run, "wideMetadataColumns",
               smokeControlProperty(run, QStringLiteral("workspace"), "wide").toBool());
    QQuickItem *filename = visualItem(run, QStringLiteral("filenamePanel"));
    QQuickItem *metadata = visualItem(run, QStringLiteral("metadataPanel"));
    QQuickItem *inspector = visualItem(run, QStringLiteral("inspectorRail"));
    smokeCheck(run, "filenameAboveMetadata",
               filename && metadata && sceneTopLeft(filename).y() < sceneTopLeft(metadata).y());
    smokeCheck(run, "inspectorRightRail",
               inspector && metadata && inspector->isVisible() &&
                   sceneTopLeft(inspector).x() > sceneTopLeft(metadata).x() + metadata->width());
    smokeCheck(run, "metadataFillsHeight", metadata && metadata->height() > 430);
    if (run.finished) return;
    smokeClick(run, QStringLiteral("audioTab"));
    if (run.audioEditor) run.audioEditor->prepare();
    run.phase = 17;
    run.elapsed.restart();
}

} // namespace

void smokeTimelineStep(SmokeRun &run) {
    if (run.phase == 15) singleFile(run);
    else if (run.phase == 16) wideLayout(run);
}

} // namespace tonewright
