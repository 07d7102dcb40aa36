/*
 * Drives a rename through two background jobs, a review that fills rows_ and an apply that works
 * on a copy of those rows. Both go through beginJob, which marks the session and the document
 * busy, and end in onJobFinished on the session's thread, which stores the result and releases
 * both. An undo takes the same path: reviewUndo turns the saved undo records into reviewed rows,
 * and undoing_ tells the later apply what it was. Changes to the files, settings, selection or
 * draft discard a review while no job runs.
 */
#include "document/rename_session.h"

#include "document/audio_document.h"
#include "document/batch_session.h"
#include "worker/rename_apply.h"
#include "worker/rename_preview.h"

#include <QSet>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <exception>
#include <utility>

using tonewright::RenameOperation;
using tonewright::RenameResult;
using tonewright::RenameRow;

namespace {

// These two strings select the branch in onJobFinished and are also sent to listeners as the kind
// in operationFinished.
const QString kReview = QStringLiteral("review");
const QString kApply = QStringLiteral("apply");

// Runs a rename engine on a pool thread. The engines report failures in
// their result; anything thrown past them still ends the job with a sentence
// instead of taking the process down on the GUI thread.
QFuture<RenameResult> runJob(std::function<RenameResult(tonewright::CancelFlag)> work, tonewright::CancelFlag flag) {
    return QtConcurrent::run(QThreadPool::globalInstance(),
                             [work = std::move(work), flag = std::move(flag)]() -> RenameResult {
                                 try {
                                     return work(flag);
                                 } catch (const std::exception &) {
                                 } catch (...) {
                                 }
                                 // The non-empty error is what makes onJobFinished treat the job
                                 // as failed and show this sentence as the status.
                                 RenameResult failed;
                                 failed.error = QStringLiteral(
                                     "The rename job stopped unexpectedly. Reopen the files to check their names.");
                                 return failed;
                             });
}

} // namespace

RenameSession::RenameSession(AudioDocument *document_, BatchSession *batch_) : document(document_), batch(batch_) {
    connect(document, &AudioDocument::filesChanged, this, &RenameSession::invalidate);
    connect(document, &AudioDocument::documentChanged, this, &RenameSession::invalidate);
    connect(document, &AudioDocument::settingsChanged, this, &RenameSession::invalidate);
    // Field changes go through onDraftChanged rather than straight to invalidate, because they
    // count only when they leave the draft dirty.
    connect(document, &AudioDocument::fieldsChanged, this, &RenameSession::onDraftChanged);
    connect(document, &AudioDocument::cancelPreparationWork, this, &RenameSession::cancel);
    connect(batch, &BatchSession::selectionChanged, this, &RenameSession::invalidate);
}

RenameSession::~RenameSession() {
    // All connections go first, so nothing signalled during the wait or the calls below reaches a
    // session that is being destroyed.
    disconnect(document, nullptr, this, nullptr);
    disconnect(batch, nullptr, this, nullptr);
    disconnect(&watcher, nullptr, this, nullptr);
    if (cancelFlag) cancelFlag->exchange(true);
    watcher.waitForFinished();
    // When busy_ is already false, onJobFinished has handled the last job and released the
    // document.
    if (!busy_) return;
    // The finish handler will not run. Files an apply already moved keep
    // their new names, so the document and the selection must learn them;
    // and the document must not stay held by a session that is gone.
    if (watcher.future().isValid() && watcher.future().resultCount() > 0) {
        const QVariantMap renamed = watcher.future().result().renamed;
        if (!renamed.isEmpty()) {
            // The selection is told before the document, the same order as in onJobFinished.
            batch->applyRenamedPaths(renamed);
            document->acceptRenames(renamed);
        }
    }
    busy_ = false;
    document->setBusy(false);
}

// ---- properties ----------------------------------------------------------

QVariantList RenameSession::rows() const {
    QVariantList list;
    list.reserve(rows_.size());
    for (const RenameRow &row : rows_) list.append(row.view);
    return list;
}

int RenameSession::readyCount() const {
    return int(std::count_if(rows_.cbegin(), rows_.cend(), [](const RenameRow &row) { return row.ready; }));
}

bool RenameSession::settingOn(const QString &key) const { return document->settingsMap().value(key).toBool(); }

// ---- review, apply and undo ------------------------------------------------

void RenameSession::invalidate() {
    // A running job still needs undoing_ when it ends, and its own renames can raise the signals
    // that lead here, so nothing is reset until it is over.
    if (busy_) return;
    rows_.clear();
    reviewed_ = false;
    confirmationPending_ = false;
    undoing_ = false;
    status_.clear();
    emit changed();
}

void RenameSession::onDraftChanged() {
    // A field change that leaves the draft clean keeps the review, since renaming is refused only
    // for a dirty draft.
    if (document->dirty()) invalidate();
}

bool RenameSession::cleanDraftGuard() {
    if (busy_ || document->busy()) return false;
    // A busy refusal above is silent, while this one sets a status the user can act on.
    if (document->dirty()) {
        status_ = QStringLiteral("Save or revert the current Meta draft before renaming. Your draft is preserved.");
        emit changed();
        return false;
    }
    return true;
}

QStringList RenameSession::scopePaths(int scope) const {
    const QStringList &files = document->filePaths();
    switch (scope) {
    // With no file loaded the scope is an empty list, not a list holding one empty path.
    case 0: {
        const QString loaded = document->filePath();
        return loaded.isEmpty() ? QStringList{} : QStringList{loaded};
    }
    case 1: {
        // The document's order, not the order of selection.
        const QStringList selectedList = batch->selectedPaths();
        // A set keeps the lookup cheap for long lists. Selected paths that the document does not
        // list drop out: files a, b, c with selection c, a, x give a, c.
        const QSet<QString> selected(selectedList.cbegin(), selectedList.cend());
        QStringList paths;
        for (const QString &path : files)
            if (selected.contains(path)) paths.append(path);
        return paths;
    }
    case 2:
        return files;
    default:
        return {};
    }
}

void RenameSession::review(int scope, QVariantMap rules) {
    if (!cleanDraftGuard()) return;
    // Clears the rows of an earlier review and also undoing_, so the apply that follows is
    // recorded as a new rename and not as an undo.
    invalidate();
    QStringList paths = scopePaths(scope);
    // Read here and captured by value, so the worker thread does not touch the document.
    const bool pairCdg = settingOn(QStringLiteral("renamePairedCdg"));
    beginJob(kReview, QStringLiteral("Checking names, collisions and source files\u2026"),
             [paths = std::move(paths), rules = std::move(rules), pairCdg](tonewright::CancelFlag flag) {
                 return tonewright::previewRenames(paths, rules, pairCdg, flag);
             });
}

void RenameSession::reviewUndo() {
    if (!cleanDraftGuard() || undoRecords.isEmpty()) return;
    invalidate();
    // Must follow invalidate, which resets the flag. It then stays set through the review until
    // the apply has ended.
    undoing_ = true;
    beginJob(kReview, QStringLiteral("Checking the last rename for undo\u2026"),
             [records = undoRecords](tonewright::CancelFlag flag) {
                 return tonewright::reviewRenameUndo(records, flag);
             });
}

void RenameSession::requestApply() {
    // A review that found no ready row cannot be applied, even though it succeeded.
    if (!cleanDraftGuard() || !reviewed_ || readyCount() == 0) return;
    if (settingOn(QStringLiteral("confirmRename"))) {
        // Nothing has started yet. A change that calls invalidate in the meantime withdraws the
        // question along with the rows.
        confirmationPending_ = true;
        emit changed();
        return;
    }
    confirmApply();
}

void RenameSession::confirmApply() {
    // Checked again because the draft, the document or the review may have changed while the
    // question was open, and because this can be called without requestApply.
    if (!cleanDraftGuard() || !reviewed_ || readyCount() == 0) return;
    // Copied rather than moved, so rows_ stays on display during the job, and taken before the
    // playback calls below can lead to an invalidate.
    QList<RenameRow> reviewedRows = rows_;
    // A set of rows is applied once; another apply needs a new review.
    reviewed_ = false;
    // The player must hold none of the files while they move.
    document->stopPlayback();
    document->detachPlayerSource();
    beginJob(kApply, QStringLiteral("Renaming reviewed files\u2026"),
             [reviewedRows = std::move(reviewedRows)](tonewright::CancelFlag flag) {
                 return tonewright::applyRenames(reviewedRows, flag);
             });
}

void RenameSession::cancelConfirmation() {
    confirmationPending_ = false;
    emit changed();
}

void RenameSession::cancel() {
    // This only raises the flag. The session stays busy until the engine returns and onJobFinished
    // runs, so renames already made are still reported. The flag is null before the first job.
    if (cancelFlag) cancelFlag->exchange(true);
}

void RenameSession::beginJob(const QString &kind, const QString &status,
                             std::function<RenameResult(tonewright::CancelFlag)> work) {
    // Each job gets a fresh flag, since the old one may still be set from an earlier cancel and
    // would stop this job too.
    cancelFlag = tonewright::makeCancelFlag();
    busy_ = true;
    confirmationPending_ = false;
    document->setBusy(true);
    emit changed();
    // The previous job's handler carries its own kind. Left connected, it would run as well and
    // treat this result as the wrong kind of job.
    disconnect(&watcher, nullptr, this, nullptr);
    connect(&watcher, &QFutureWatcherBase::finished, this, [this, kind] { onJobFinished(kind); });
    status_ = status;
    emit changed();
    // Set after the connection is made, so that even a job that ends at once is noticed.
    watcher.setFuture(runJob(std::move(work), cancelFlag));
}

void RenameSession::dropRestored(const QVariantMap &renamed) {
    for (RenameRow &record : undoRecords) {
        // An operation is dropped when the undo moved its target back to its source: for a.flac to
        // b.flac, renamed must map b.flac to a.flac. Others stay, so a partly finished undo can be
        // tried again for the rest. Going backwards keeps the remaining indexes valid after a
        // removal.
        for (qsizetype i = record.operations.size() - 1; i >= 0; --i) {
            const RenameOperation &operation = record.operations.at(i);
            const auto back = renamed.constFind(operation.target);
            if (back != renamed.constEnd() && back.value().toString() == operation.source)
                record.operations.removeAt(i);
        }
    }
    // Rows with nothing left to reverse go, and canUndo turns false once the list is empty.
    undoRecords.removeIf([](const RenameRow &record) { return record.operations.isEmpty(); });
}

void RenameSession::onJobFinished(const QString &kind) {
    RenameResult result = watcher.future().result();
    // Replaced even when the job failed, and before the status is built, because readyCount below
    // counts these rows.
    rows_ = std::move(result.rows);
    if (kind == kApply) {
        // The selection and the document are told while still busy, so their
        // change notifications leave the apply's rows in place.
        batch->applyRenamedPaths(result.renamed);
        document->acceptRenames(result.renamed);
        document->setPlaybackSource(QString());
        // An undo only shrinks the saved records. A normal apply replaces them, but one that
        // returns no records keeps the earlier rename undoable.
        if (undoing_)
            dropRestored(result.renamed);
        else if (!result.undoRecords.isEmpty())
            undoRecords = std::move(result.undoRecords);
    }
    const bool succeeded = result.error.isEmpty();
    reviewed_ = kind == kReview && succeeded;
    if (!succeeded)
        status_ = result.error;
    else if (kind == kReview)
        status_ = QStringLiteral("%1 file(s) ready. Check the before/after names before applying.").arg(readyCount());
    else
        status_ = QStringLiteral("Finished. Check each result; completed renames remain if another file fails or "
                                 "work is cancelled.");
    // Cleared before the document is released, so that work resumed by setBusy can invalidate
    // these rows again.
    busy_ = false;
    emit changed();
    // May resume an open, a navigation or a close that waited for the job.
    document->setBusy(false);
    emit operationFinished(kind, succeeded);
}
