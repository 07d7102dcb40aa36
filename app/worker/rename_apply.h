// The rename engine's second half: performing the reviewed rows without ever
// replacing a file, proving every moved file's bytes, moving a row back when
// it cannot be completed, and reviewing the moves of the last apply for undo.
#pragma once

#include "base/cancel_flag.h"
#include "worker/rename_records.h"

#include <QList>
#include <QString>

#include <functional>

namespace tonewright {

// The two file-system answers a rename depends on. Left empty, they are the
// real ones: publishWithoutReplacing and sameFileIdentity. A test replaces
// them to reach what the checks before a move prevent: a destination that
// appears after its check, a move back that fails, a case-insensitive volume.
struct RenameFileSystem {
    std::function<bool(const QString &from, const QString &to)> moveWithoutReplacing;
    std::function<bool(const QString &a, const QString &b)> sameFile;
};

// Performs the ready rows in order, each completely before the next, under
// the lock files of all its paths; rows that are not ready come back as they
// were. The renamed map and the undo records hold every file that stays
// moved. The error is always empty.
RenameResult applyRenames(const QList<RenameRow> &rows, const CancelFlag &cancel,
                          const RenameFileSystem &fileSystem = {});

// One row per non-empty undo record, last record first, each moving its files
// back in the record's order; a row whose file changed or whose former name
// is taken is blocked. The error is always empty.
RenameResult reviewRenameUndo(const QList<RenameRow> &undoRecords, const CancelFlag &cancel);

} // namespace tonewright
