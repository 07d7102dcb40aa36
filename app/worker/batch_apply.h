// The batch write: every ready entry of a finished review written into its
// file, one after another, through the protected in-place save, each file's
// outcome in its row. Writes that completed stay when a later one fails.
#pragma once

#include "base/cancel_flag.h"
#include "worker/batch_review.h"
#include "worker/elementary_save.h"
#include "worker/write_options.h"

#include <QList>

namespace tonewright {

// Writes the ready entries with the options the review captured. Every entry
// comes back with `ready` cleared and one file result (empty for an entry not
// written); `error` stays empty. `hooks` reach the elementary-stream saves,
// so a test can act at an exact step of one.
BatchResult applyBatch(const QList<BatchEntry> &entries, const WriteOptions &options, const CancelFlag &cancel,
                       const SaveHooks &hooks = {});

} // namespace tonewright
