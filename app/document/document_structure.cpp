// The file structure check and the reviewed MP4 chapter copies. The previews
// plan from the kept report on the interface thread; the copies run as jobs
// whose writers check the request, the source and the staged copy themselves.
#include "document/audio_document.h"

#include "media/mp4_chapter_copy.h"
#include "media/mp4_chapter_plan.h"
#include "media/mp4_track_copy.h"
#include "media/mp4_track_plan.h"
#include "media/structure_check.h"

using tonewright::CancelFlag;

namespace {

// Checks a local file in a job, plans chapter changes from the report kept in structureCheck, and
// writes an accepted plan as a new MP4 copy. The previews are const and take no path, so they
// describe whatever file was checked last. The four save methods differ in job kind, progress text
// and writer; startMp4Copy() holds their shared guards and starts the job.
QVariantMap busyRefusal() {
    return tonewright::errorMap(QStringLiteral("Wait for the current file check to finish."));
}

} // namespace

void AudioDocument::checkFileStructure(QUrl path) {
    if (busy() || !path.isLocalFile()) return;
    // Emptied before the job starts, so a check that fails cannot leave the previous file's report
    // behind for the previews.
    structureCheck.clear();
    emit structureCheckChanged();
    const QString localPath = path.toLocalFile();
    startJob(QStringLiteral("structure-check"), QStringLiteral("Checking file structure and complete audio decode…"),
             [localPath](const CancelFlag &cancel) { return tonewright::checkFileStructure(localPath, cancel); });
}

QVariantMap AudioDocument::previewMp4ChapterListRepair() const {
    // A running check has already emptied the report, so the caller gets an error to show instead
    // of a plan made from nothing.
    if (busy()) return busyRefusal();
    return tonewright::previewMp4ChapterListRepair(structureCheck);
}

QVariantMap AudioDocument::previewMp4ChapterTrackRepair() const {
    if (busy()) return busyRefusal();
    return tonewright::previewMp4ChapterTrackRepair(structureCheck);
}

QVariantMap AudioDocument::previewMp4ChapterTitleEdit(QVariantList titles) const {
    if (busy()) return busyRefusal();
    // The titles go in next to the report and the plan comes back as the result; no member
    // changes, so a preview can be repeated freely with other titles.
    return tonewright::previewMp4TitleEdit(structureCheck, titles);
}

QVariantMap AudioDocument::previewMp4ChapterEdit(QVariantList entries) const {
    if (busy()) return busyRefusal();
    return tonewright::previewMp4ChapterEdit(structureCheck, entries);
}

void AudioDocument::startMp4Copy(const QString &kind, const QString &progressStatus, const QUrl &destination,
                                 Mp4CopyWriter writer) {
    // Returns without a status, leaving the running job's own message on display.
    if (busy()) return;
    if (!destination.isLocalFile()) {
        setStatus(QStringLiteral("Choose a local MP4 copy destination."), QString());
        return;
    }
    // The writer gets the request exactly as the interface handed it back:
    // the checks of review, source and plan are all its own.
    startJob(kind, progressStatus,
             [writer = std::move(writer), target = destination.toLocalFile()](const CancelFlag &cancel) {
                 return writer(target, cancel);
             });
}

void AudioDocument::saveReviewedMp4ChapterListCopy(QVariantMap request, QUrl destination) {
    startMp4Copy(QStringLiteral("mp4-chapter-repair-copy"),
                 QStringLiteral("Rechecking the reviewed MP4 chapter list and staging a new copy…"), destination,
                 [request](const QString &target, const CancelFlag &cancel) {
                     return tonewright::saveMp4ChapterListCopy(request, target, cancel);
                 });
}

void AudioDocument::saveReviewedMp4ChapterTrackCopy(QVariantMap request, QUrl destination) {
    startMp4Copy(QStringLiteral("mp4-chapter-track-copy"),
                 QStringLiteral("Rechecking the reviewed MP4 chapter text track and staging a new copy…"), destination,
                 [request](const QString &target, const CancelFlag &cancel) {
                     return tonewright::saveMp4ChapterTrackCopy(request, target, cancel);
                 });
}

void AudioDocument::saveReviewedMp4ChapterTitleCopy(QVariantMap request, QUrl destination) {
    startMp4Copy(QStringLiteral("mp4-chapter-title-copy"),
                 QStringLiteral("Rechecking both reviewed MP4 chapter representations and staging a new copy…"),
                 destination, [request](const QString &target, const CancelFlag &cancel) {
                     return tonewright::saveMp4TitleEditCopy(request, target, cancel);
                 });
}

// Takes the request from an edit of titles and timing together. The job kind differs from that of
// the title copy, so the two can be told apart when they finish.
void AudioDocument::saveReviewedMp4ChapterEditCopy(QVariantMap request, QUrl destination) {
    startMp4Copy(QStringLiteral("mp4-chapter-edit-copy"),
                 QStringLiteral("Rechecking the reviewed MP4 chapter titles and timing, then staging a new copy…"),
                 destination, [request](const QString &target, const CancelFlag &cancel) {
                     return tonewright::saveMp4ChapterEditCopy(request, target, cancel);
                 });
}
