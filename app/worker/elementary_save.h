// Writing the reviewed draft into an elementary-stream file (MP3, MP2, AC-3,
// E-AC-3, TTA): a new leading ID3v2 tag, the original audio bytes copied
// unchanged and the old or a new ID3v1 tail. Every other file goes to the
// container save. Nothing is published before the new tag was read back and
// the source proved unchanged; the replacement is one atomic rename.
#pragma once

#include "base/cancel_flag.h"
#include "base/job_result.h"
#include "worker/write_options.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace tonewright {

// The file-system steps a test can make fail: tests run as root, where
// permissions refuse nothing, and some faults cannot be provoked at all.
enum class SaveFault {
    NotWritable,       // the file reads as read-only
    LockUnavailable,   // the lock file cannot be created (not another holder)
    BackupOpen,        // the backup temporary cannot be created
    ModifiedTime,      // the modification time cannot be set
    BackupPublish,     // the backup cannot be renamed into place
    Commit,            // the atomic replacement fails
    TransferRead,      // reading the staging temporary back fails
};

// Test seams, all optional. `afterCopyRead` runs after every chunk the copy
// loop read (with the bytes read from the audio offset so far), so a test can
// change the source at an exact point; `beforePublish` runs just before the
// replacement or the copy's publication and `afterPublish` just after the
// replacement; `fault` answers true to make a step fail as the file system
// would; `editLayout` may alter the layout reply before it is used and
// `editStagedTag` the new leading tag before it is read back.
struct SaveHooks {
    std::function<void(qint64 copied)> afterCopyRead;
    std::function<void()> beforePublish;
    std::function<void()> afterPublish;
    std::function<bool(SaveFault)> fault;
    std::function<void(QJsonObject &layout)> editLayout;
    std::function<void(QByteArray &tag)> editStagedTag;
};

// The in-place metadata write of the open file. On success `ok` and `written`
// are true and `backupPath` names the published backup (empty without one).
FileResult saveInPlace(const FileSnapshot &snapshot, const QVariantMap &draft, const WriteOptions &options,
                       const CancelFlag &cancel, const SaveHooks &hooks = {});

// Writes the draft into a new file `destination` with the source's audio;
// never replaces an existing file. On success `ok` is true, `written` false.
FileResult saveCopy(const FileSnapshot &snapshot, const QVariantMap &draft, const QString &destination,
                    const CancelFlag &cancel, const SaveHooks &hooks = {});

} // namespace tonewright
