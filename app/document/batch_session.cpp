/*
 * Runs metadata edits over many files as two background jobs: a review that produces entries, and
 * a write that takes those same entries. The pool thread works on copies plus a shared cancel
 * flag, and one future watcher brings the result back to onJobFinished. beginJob and onJobFinished
 * bracket a job by setting and clearing the busy state of both session and document. Between jobs,
 * a change of selection, file list or settings discards the review, so a write then needs a new
 * one.
 */
#include "document/batch_session.h"

#include "document/audio_document.h"
#include "worker/batch_apply.h"

#include <QSet>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <exception>
#include <functional>
#include <utility>

using tonewright::BatchEntry;
using tonewright::BatchResult;

namespace {

const QString kReview = QStringLiteral("review");
const QString kWrite = QStringLiteral("write");

// Runs a batch engine on a pool thread. The engines report failures in their
// result; anything thrown past them still ends the job with a sentence
// instead of taking the process down on the GUI thread.
QFuture<BatchResult> runJob(std::function<BatchResult()> work) {
    return QtConcurrent::run(QThreadPool::globalInstance(), [work = std::move(work)]() -> BatchResult {
        try {
            return work();
        } catch (const std::exception &) {
        } catch (...) {
        }
        // entries stays empty here, so onJobFinished clears the rows and a failed job leaves
        // nothing that applyAllowed would accept.
        BatchResult failed;
        failed.error = QStringLiteral("The batch job stopped unexpectedly. Reopen the files to check them.");
        return failed;
    });
}

} // namespace

BatchSession::BatchSession(AudioDocument *document_) : document(document_) {
    connect(document, &AudioDocument::filesChanged, this, &BatchSession::syncWithDocumentFiles);
    connect(document, &AudioDocument::settingsChanged, this, &BatchSession::invalidate);
    connect(document, &AudioDocument::fieldsChanged, this, &BatchSession::onDraftChanged);
    connect(document, &AudioDocument::cancelPreparationWork, this, &BatchSession::cancel);
}

BatchSession::~BatchSession() {
    // Both senders are cut off first, so their signals start no slot during teardown. The running
    // job shares the flag, and the wait lasts until the engine has returned, so no file is still
    // being written when the document is released.
    disconnect(document, nullptr, this, nullptr);
    disconnect(&watcher, nullptr, this, nullptr);
    if (cancelFlag) cancelFlag->exchange(true);
    watcher.waitForFinished();
    // The finish handler will not run: give the document back, so that it is
    // not held busy by a session that no longer exists.
    if (busy_) {
        busy_ = false;
        document->setBusy(false);
    }
}

// ---- properties ----------------------------------------------------------

QVariantList BatchSession::rows() const {
    QVariantList list;
    list.reserve(entries.size());
    for (const BatchEntry &entry : entries) list.append(entry.row);
    return list;
}

int BatchSession::readyCount() const {
    return int(std::count_if(entries.cbegin(), entries.cend(), [](const BatchEntry &entry) { return entry.ready; }));
}

bool BatchSession::documentFree() const { return !document->busy(); }

// confirmApply clears reviewed_, so a review cannot be written twice. A dirty draft blocks the
// write even when the review itself succeeded.
bool BatchSession::applyAllowed() const {
    return !busy_ && documentFree() && !document->dirty() && reviewed_ && readyCount() > 0;
}

QStringList BatchSession::loadedPaths() const { return document->filePaths(); }

// ---- selection -----------------------------------------------------------

void BatchSession::select(int index, bool toggle, bool range) {
    if (busy_ || !documentFree()) return;
    const QStringList files = loadedPaths();
    if (index < 0 || index >= files.size()) return;
    const QString &path = files.at(index);

    // The anchor stays put in this branch, so repeated range clicks pivot on the same row: with
    // anchor 2, a click on 5 selects rows 2 to 5, and a next click on 0 selects 0 to 2. With
    // toggle the range joins the existing selection, and the set keeps paths from being added
    // twice.
    if (range && anchor >= 0 && anchor < files.size()) {
        if (!toggle) selectedPaths_.clear();
        QSet<QString> selected(selectedPaths_.cbegin(), selectedPaths_.cend());
        const int last = std::max(index, anchor);
        for (int i = std::min(index, anchor); i <= last; ++i) {
            if (selected.contains(files.at(i))) continue;
            selected.insert(files.at(i));
            selectedPaths_.append(files.at(i));
        }
    } else {
        if (!toggle) {
            selectedPaths_ = QStringList{path};
        } else if (const qsizetype at = selectedPaths_.indexOf(path); at >= 0) {
            selectedPaths_.removeAt(at);
        } else {
            selectedPaths_.append(path);
        }
        anchor = index;
    }
    invalidate();
    emit selectionChanged();
}

void BatchSession::selectAll() {
    if (busy_ || !documentFree()) return;
    selectedPaths_ = loadedPaths();
    anchor = 0;
    invalidate();
    emit selectionChanged();
}

void BatchSession::syncWithDocumentFiles() {
    // A set: the list holds up to 1,000 files and so may the selection.
    const QStringList files = loadedPaths();
    const QSet<QString> loaded(files.cbegin(), files.cend());
    QStringList kept;
    kept.reserve(selectedPaths_.size());
    for (const QString &path : std::as_const(selectedPaths_))
        if (loaded.contains(path)) kept.append(path);
    if (kept != selectedPaths_) {
        selectedPaths_ = std::move(kept);
        // The anchor is a row number and may now point at another file.
        anchor = -1;
        emit selectionChanged();
    }
    // Needed even when the selection stayed the same, because a review can cover all loaded files.
    invalidate();
}

// Paths are replaced in place, so the selection keeps its order. Call this before the document
// reports its new file list, since syncWithDocumentFiles would drop the old paths as no longer
// loaded.
void BatchSession::applyRenamedPaths(const QVariantMap &renamed) {
    bool replaced = false;
    for (QString &path : selectedPaths_) {
        const auto it = renamed.constFind(path);
        if (it == renamed.constEnd()) continue;
        path = it.value().toString();
        replaced = true;
    }
    if (!replaced) return;
    invalidate();
    emit selectionChanged();
}

// ---- review and write ------------------------------------------------------

void BatchSession::invalidate() {
    if (busy_) return;
    reviewed_ = false;
    confirmationPending_ = false;
    entries.clear();
    status_.clear();
    emit changed();
}

void BatchSession::onDraftChanged() {
    if (!busy_ && document->dirty()) invalidate();
}

void BatchSession::review(bool allLoaded, QVariantMap operations) {
    if (busy_ || !documentFree()) return;
    // Runs before the draft check, so a refused review also drops the earlier result. It clears
    // status_, so messages have to be set after it.
    invalidate();
    if (document->dirty()) {
        status_ = QStringLiteral("Save or revert the current metadata draft before batch editing. "
                                 "Your draft is preserved.");
        emit changed();
        return;
    }
    QStringList paths = allLoaded ? loadedPaths() : selectedPaths_;
    const QVariantMap settings = document->settingsMap();
    // The values fill WriteOptions by position, so their order has to match its members. A key
    // absent from the settings reads as false.
    writeOptions = {settings.value(QStringLiteral("backupBeforeWrite")).toBool(),
                    settings.value(QStringLiteral("preserveModifiedTime")).toBool(),
                    settings.value(QStringLiteral("verifyAfterWrite")).toBool(),
                    settings.value(QStringLiteral("preventEmptyWrite")).toBool()};

    // A flag stays raised once cancelled, so each job needs its own.
    cancelFlag = tonewright::makeCancelFlag();
    // Comes before setFuture because it connects the finish handler, and a very short job could
    // otherwise end unheard.
    beginJob(kReview);
    status_ = QStringLiteral("Reading and verifying batch changes\u2026");
    emit changed();
    watcher.setFuture(runJob([paths = std::move(paths), operations = std::move(operations), options = writeOptions,
                              flag = cancelFlag] { return tonewright::reviewBatch(paths, operations, options, flag); }));
}

void BatchSession::requestApply() {
    if (!applyAllowed()) return;
    if (document->settingsMap().value(QStringLiteral("confirmBatchWrite")).toBool()) {
        confirmationPending_ = true;
        emit changed();
        return;
    }
    confirmApply();
}

void BatchSession::confirmApply() {
    // Checked again because the draft or the review may have changed while the confirmation was
    // open.
    if (!applyAllowed()) return;
    // The player must hold none of the files while they are replaced.
    document->stopPlayback();
    document->detachPlayerSource();

    cancelFlag = tonewright::makeCancelFlag();
    QList<BatchEntry> reviewedEntries = entries;
    reviewed_ = false;
    beginJob(kWrite);
    status_ = QStringLiteral("Writing reviewed metadata\u2026");
    emit changed();
    watcher.setFuture(runJob([reviewedEntries = std::move(reviewedEntries), options = writeOptions,
                              flag = cancelFlag] { return tonewright::applyBatch(reviewedEntries, options, flag); }));
}

void BatchSession::cancelConfirmation() {
    confirmationPending_ = false;
    emit changed();
}

void BatchSession::cancel() {
    // This is a request: the session stays busy until the engine returns and onJobFinished has
    // run.
    if (cancelFlag) cancelFlag->exchange(true);
}

void BatchSession::beginJob(const QString &kind) {
    busy_ = true;
    confirmationPending_ = false;
    document->setBusy(true);
    emit changed();
    // The handler carries the job kind, so the previous job's connection has to go. Otherwise a
    // write that follows a review would run onJobFinished twice, the first time as a review.
    disconnect(&watcher, nullptr, this, nullptr);
    connect(&watcher, &QFutureWatcherBase::finished, this, [this, kind] { onJobFinished(kind); });
}

void BatchSession::onJobFinished(const QString &kind) {
    BatchResult result = watcher.future().result();
    entries = std::move(result.entries);
    if (kind == kWrite) {
        // The document takes a written file only when it is the loaded one
        // and its draft is clean.
        for (const tonewright::FileResult &written : std::as_const(result.fileResults))
            if (written.ok) document->acceptBatchWrite(written);
        document->setPlaybackSource(QString());
    }
    const bool succeeded = result.error.isEmpty();
    reviewed_ = kind == kReview && succeeded;
    if (!succeeded)
        status_ = result.error;
    else if (kind == kReview)
        status_ = QStringLiteral("%1 file(s) ready. Review each file before applying.").arg(readyCount());
    else
        status_ = QStringLiteral("Batch finished. Check each file\u2019s result; "
                                 "earlier writes are retained if later files fail.");
    // Cleared before the document is released, because invalidate and the methods that start work
    // return early while busy_ is set, and resumed work may call them.
    busy_ = false;
    emit changed();
    // May resume an open, a navigation or a close that waited for the job.
    document->setBusy(false);
    emit operationFinished(kind, succeeded);
}
