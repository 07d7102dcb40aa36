// The batch metadata review: per-field operations on up to 128 files, each
// proved on a private staged copy and read back before anything is written,
// so every file reports the exact before and after or why it is blocked.
#pragma once

#include "base/cancel_flag.h"
#include "base/job_result.h"
#include "worker/write_options.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace tonewright {

// One file of a batch. A blocked or unchanged entry keeps only its row.
struct BatchEntry {
    FileSnapshot snapshot; // the file as the review inspected it
    QVariantMap plan;      // the field model with the edits applied (and "__values" where needed)
    QVariantMap row;       // what the interface shows for the file
    bool ready = false;    // to be written by the apply
};

// The outcome of a review or of a write job.
struct BatchResult {
    QList<BatchEntry> entries;    // one per handled file, in path order
    QList<FileResult> fileResults; // empty after a review; one per entry after a write
    QString error;                // the sentence that refused or stopped the whole job
};

// Empty when the operations may be reviewed, else the refusal sentence.
QString validateBatchOperations(const QVariantMap &operations);

// The file's existing values of `field`: its separate values when the tag
// library lists more than one, else its single value (none when empty).
QStringList mergeBatchValues(const FileSnapshot &snapshot, const QString &field);

// Reviews `operations` against every file of `paths`. The files are only read;
// of the options only preventEmptyWrite counts here.
BatchResult reviewBatch(const QStringList &paths, const QVariantMap &operations, const WriteOptions &options,
                        const CancelFlag &cancel);

} // namespace tonewright
