// The steps every metadata save takes around its own staging: the write
// lock, the backup of the original, the atomic replacement or the no-replace
// publication of a copy, and the read-back. The elementary-stream save and
// the container save stage and prove different things and word their
// refusals differently; what differs in these steps is a `SaveRow` each.
#pragma once

#include "base/cancel_flag.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QTemporaryFile>
#include <QVariantMap>

#include <functional>

class QFileDevice;
class QLockFile;
class QSaveFile;

namespace tonewright {

class Sha256;

// The clock a backup's name is written in.
enum class BackupClock { Utc, Local };

// The sentences and choices in which the saves differ around the shared steps.
struct SaveRow {
    BackupClock backupClock = BackupClock::Utc;
    QString readOnly;           // the file may not be written
    QString lockHeld;           // another writer holds the lock
    QString lockDenied;         // the lock file may not be created (permission)
    QString lockFailed;         // the lock file cannot be created for another reason
    QString backupNotMade;      // the backup temporary cannot be created or filled
    QString backupNotPublished; // the backup cannot be moved to its final name
    QString timeNotKept;        // the original's modification time cannot be carried over
};

// The raw 32-byte digest of everything added to `hash`, which is finished.
QByteArray finishedDigest(Sha256 &hash);

// True when the draft leaves at least one standard field with text.
bool keepsAnyField(const QVariantMap &draft);

// Takes the write lock beside the file it guards without waiting (`refused`
// simulates a lock file that may not be created). Answers an empty string
// when the lock is held, else the row's sentence for why not.
QString lockForSave(QLockFile &lock, bool refused, const SaveRow &row);

// The name of the lock file that guards `path`.
QString saveLockName(const QString &path);

// A temporary beside `path` named `prefix`, a unique part and `extension`.
QString stagingTemplate(const QString &folder, const QString &prefix, const QString &extension);

// The backup an in-place save keeps of the original: filled in a private
// temporary beside it, then published under a name with the time and a
// random part, never replacing a file already there. Until it is published
// the temporary is removed with this object.
class SaveBackup {
public:
    explicit SaveBackup(const QString &original);
    SaveBackup(const SaveBackup &) = delete;
    SaveBackup &operator=(const SaveBackup &) = delete;

    // Creates the temporary; false when it cannot be (or `refused`).
    bool open(bool refused);
    QFileDevice &file() { return temporary_; }
    // Closes the temporary and publishes it; false leaves it unpublished.
    bool publish(BackupClock clock, bool refused);
    // The published backup, empty before (or without) one.
    const QString &publishedPath() const { return published_; }

private:
    QString original_;
    QTemporaryFile temporary_;
    QString published_;
};

// Opens `replacement` so that its commit replaces the file by one rename or
// not at all (never the direct-write fallback).
bool openReplacement(QSaveFile &replacement, bool refused);

// Carries `modified` over to the replacement; false when it cannot.
bool keepModifiedTime(QFileDevice &replacement, const QDateTime &modified, bool refused);

// Gives the open staged file the permissions `original` has (a temporary is
// created private); false when they cannot be read or set.
bool giveModeOf(const QString &original, QFileDevice &staged);

// Puts the staged file in place of `original` in one rename, its bytes
// synced to the disk first as a save file's commit does; false leaves the
// original as it was and the staged file to be removed.
bool replaceWithStaged(QTemporaryFile &staged, const QString &original);

// Replaces the file by the replacement in one rename; `refused` discards it.
bool commitReplacement(QSaveFile &replacement, bool refused);

// Publishes the staged copy at `target` with the permissions `source` has
// (a temporary is created private), never replacing a file there.
// `beforeRename` runs once the copy is closed and ready.
bool publishCopy(QTemporaryFile &staged, const QString &source, const QString &target,
                 const std::function<void()> &beforeRename = {});

// The raw digest of the whole file at `path`; empty when it cannot be read
// whole or on a cancel.
QByteArray digestOfFile(const QString &path, const CancelFlag &cancel);

// The read-back after publication: the file at `path`, read again (not
// cancellable, since it is already written), hashes to `digest`.
bool readsBackAs(const QString &path, const QByteArray &digest);

} // namespace tonewright
