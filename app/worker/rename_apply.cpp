#include "worker/rename_apply.h"

#include "base/file_publish.h"
#include "base/write_lock.h"
#include "worker/rename_checks.h"
#include "worker/save_protocol.h"
#include "worker/stable_read.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QUuid>

#include <memory>
#include <vector>

namespace tonewright {

namespace {

const QString kStatus = QStringLiteral("status");
const QString kMessage = QStringLiteral("message");

// The real file system behind any answer a caller left empty.
RenameFileSystem completed(const RenameFileSystem &given) {
    RenameFileSystem fileSystem = given;
    if (!fileSystem.moveWithoutReplacing) fileSystem.moveWithoutReplacing = &publishWithoutReplacing;
    if (!fileSystem.sameFile) fileSystem.sameFile = &sameFileIdentity;
    return fileSystem;
}

// The lock files of one row, released together when the row is finished.
class RowLocks {
public:
    // Takes the lock of every source and target of `operations` in sorted
    // order; empty when all are held, else why the row may not go on.
    QString take(const QList<RenameOperation> &operations, const RenameFileSystem &fileSystem) {
        QStringList paths;
        for (const RenameOperation &operation : operations) paths << operation.source << operation.target;
        paths.removeDuplicates();
        paths.sort(Qt::CaseSensitive);
        for (const QString &path : std::as_const(paths)) {
            // On a volume that ignores case, a name and its other spelling share one lock.
            bool covered = false;
            for (const QString &held : std::as_const(lockedPaths_))
                covered = covered || fileSystem.sameFile(held, path);
            if (covered) continue;
            auto lock = std::make_unique<QLockFile>(saveLockName(path));
            switch (takeWriteLock(*lock)) {
            case QLockFile::NoError:
                break;
            case QLockFile::LockFailedError:
                return QStringLiteral("Another operation owns a source or destination.");
            default:
                // A missing folder or a lock name too long for the file system: nobody holds it.
                return QStringLiteral("Could not create the lock file beside this file. Nothing was renamed.");
            }
            locks_.push_back(std::move(lock));
            lockedPaths_.append(path);
        }
        return {};
    }

private:
    std::vector<std::unique_ptr<QLockFile>> locks_;
    QStringList lockedPaths_;
};

// Where a moved file is, and why its move did not finish (empty when it did).
struct MoveOutcome {
    QString actual;
    QString error;
};

// A change of letter case only, on a volume that ignores case: through a
// fresh temporary name in the folder, so the move never replaces anything.
MoveOutcome moveCaseOnly(const QString &source, const QString &target, const RenameFileSystem &fileSystem) {
    const QString staging = QDir(QFileInfo(source).absolutePath())
                                .filePath(QStringLiteral(".tonewright-rename-") +
                                          QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".tmp"));
    if (!fileSystem.moveWithoutReplacing(source, staging))
        return {source, QStringLiteral("Could not stage a case-only rename.")};
    if (fileSystem.moveWithoutReplacing(staging, target)) return {target, {}};
    const QString actual = fileSystem.moveWithoutReplacing(staging, source) ? source : staging;
    return {actual, QStringLiteral("Could not finish case-only rename. Check the reported path.")};
}

MoveOutcome moveOne(const QString &source, const QString &target, const RenameFileSystem &fileSystem) {
    if (fileSystem.sameFile(source, target)) return moveCaseOnly(source, target, fileSystem);
    if (fileSystem.moveWithoutReplacing(source, target)) return {target, {}};
    return {source, QStringLiteral("Could not rename without overwriting. Check destination permissions and preview "
                                   "again.")};
}

// True when the file at `path` still has the bytes the operation recorded.
// Never cancelled: a row that moved files must finish judging them.
bool keepsIdentity(const QString &path, const RenameOperation &operation) {
    QByteArray identity;
    qint64 size = -1;
    return readStableFile(path, identity, size, CancelFlag{}).isEmpty() && identity == operation.identity &&
           size == operation.size;
}

// Moves every done file whose bytes are intact back to its source; what
// cannot be moved back stays in the list.
void rollBack(QList<RenameOperation> &done, const RenameFileSystem &fileSystem) {
    for (qsizetype i = done.size() - 1; i >= 0; --i) {
        const RenameOperation &entry = done[i];
        if (!keepsIdentity(entry.target, entry)) continue;
        if (moveOne(entry.target, entry.source, fileSystem).actual == entry.source) done.removeAt(i);
    }
}

// Performs one ready row; `done` gets each file that left its source as
// {source, where it is now, identity, size}. Empty when the row completed.
QString performRow(const RenameRow &row, QList<RenameOperation> &done, const CancelFlag &cancel,
                   const RenameFileSystem &fileSystem) {
    for (const RenameOperation &operation : row.operations)
        if (const QString error = validateRenameRow(operation, cancel); !error.isEmpty()) return error;
    for (const RenameOperation &operation : row.operations) {
        const MoveOutcome moved = moveOne(operation.source, operation.target, fileSystem);
        if (moved.actual != operation.source)
            done.append({operation.source, moved.actual, operation.identity, operation.size});
        if (!moved.error.isEmpty()) {
            rollBack(done, fileSystem);
            return moved.error;
        }
    }
    // Nothing is moved back after a failed proof: the bytes on disk are no
    // longer the ones the user reviewed, wherever they are.
    for (const RenameOperation &entry : std::as_const(done))
        if (!keepsIdentity(entry.target, entry))
            return QStringLiteral("Renamed file failed full-byte verification. Check reported paths before editing.");
    return {};
}

void applyRow(RenameRow &row, RenameResult &result, const CancelFlag &cancel, const RenameFileSystem &fileSystem) {
    row.ready = false;
    if (isCancelled(cancel)) {
        row.view.insert(kStatus, QStringLiteral("Not renamed"));
        row.view.insert(kMessage, QStringLiteral("Cancelled before this file."));
        return;
    }
    RowLocks locks;
    QList<RenameOperation> done;
    QString error = locks.take(row.operations, fileSystem);
    if (error.isEmpty()) error = performRow(row, done, cancel, fileSystem);

    QStringList actualPaths;
    for (const RenameOperation &entry : std::as_const(done)) {
        result.renamed.insert(entry.source, entry.target);
        actualPaths.append(entry.target);
    }
    row.view.insert(kStatus, error.isEmpty()   ? QStringLiteral("Renamed")
                             : !done.isEmpty() ? QStringLiteral("Needs attention")
                                               : QStringLiteral("Failed"));
    row.view.insert(kMessage, error.isEmpty() ? QStringLiteral("Renamed and verified. File bytes unchanged.") : error);
    if (!done.isEmpty()) {
        result.undoRecords.append(RenameRow{done, {}, false});
        row.view.insert(QStringLiteral("actualPaths"), actualPaths.join(u'\n'));
    }
}

} // namespace

RenameResult applyRenames(const QList<RenameRow> &rows, const CancelFlag &cancel, const RenameFileSystem &fileSystem) {
    const RenameFileSystem real = completed(fileSystem);
    RenameResult result;
    result.rows = rows;
    for (RenameRow &row : result.rows)
        if (row.ready) applyRow(row, result, cancel, real);
    return result;
}

RenameResult reviewRenameUndo(const QList<RenameRow> &undoRecords, const CancelFlag &cancel) {
    RenameResult result;
    for (qsizetype r = undoRecords.size() - 1; r >= 0; --r) {
        RenameRow row;
        for (const RenameOperation &moved : undoRecords[r].operations)
            row.operations.append({moved.target, moved.source, moved.identity, moved.size});
        if (row.operations.isEmpty()) continue;
        row.view = renameRowMap(row.operations.first().source, row.operations.first().target);
        row.ready = true;
        for (const RenameOperation &operation : std::as_const(row.operations)) {
            if (const QString error = validateRenameRow(operation, cancel); !error.isEmpty()) {
                blockRenameRow(row, error);
                break;
            }
        }
        if (row.ready) row.view.insert(kStatus, QStringLiteral("Ready"));
        if (row.operations.size() > 1)
            row.view.insert(QStringLiteral("sidecar"), QStringLiteral("Restore paired CDG name too."));
        result.rows.append(std::move(row));
    }
    checkRenameCollisions(result);
    return result;
}

} // namespace tonewright
