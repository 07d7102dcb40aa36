// The checks a planned rename must pass before and again when it is performed:
// one move at a time, and all the reviewed rows together.
#pragma once

#include "base/cancel_flag.h"
#include "worker/rename_records.h"
#include "worker/stable_read.h"

#include <QString>

namespace tonewright {

// Empty when the move may be performed: the source still has the bytes it
// had at the review, the target stays in the source's folder and is free (or
// is the source itself under another letter case). Otherwise the refusal.
QString validateRenameRow(const RenameOperation &operation, const CancelFlag &cancel,
                          const StableReadHooks &hooks = {});

// Blocks every ready row that shares a source or a target name with another
// ready row, names compared as a case-insensitive volume would.
void checkRenameCollisions(RenameResult &result);

// A path as a case-insensitive, normalising volume sees it: Unicode
// normalisation form C, then case folding.
QString renameNameKey(const QString &path);

} // namespace tonewright
