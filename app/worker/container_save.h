// The save of every file that is not an elementary audio stream: the tag
// library edits a private staged copy through its media adapter; this module
// proves that copy (audio, metadata, chapters, reviewed DSDIFF bytes), backs
// up the original and only then replaces it atomically or publishes the copy.
#pragma once

#include "base/cancel_flag.h"
#include "base/job_result.h"
#include "worker/write_options.h"

#include <QString>
#include <QVariantMap>

#include <functional>

namespace tonewright {

// Points of a save where a test may change files or cancel, to reach a
// failure deterministically instead of racing the job.
enum class MediaSavePoint {
    Checked,         // checks passed (and the lock taken), nothing opened yet
    StagedEdit,      // the tag library rewrote the staging copy
    Proven,          // the staging copy passed every proof
    BackupPublished, // the backup is under its final name
    ReplacementStaged, // the save file holds the new bytes, not committed
    Published,       // the target holds the new bytes
};

// Operations the system could refuse that a test running as root cannot make
// it refuse (permissions), answered true to simulate the refusal.
enum class MediaSaveRefusal {
    Writable,
    Lock,
    BackupCreate,
    BackupPublish,
    ReplacementOpen,
    ModifiedTime,
    Publish,
};

struct MediaSaveHooks {
    std::function<void(MediaSavePoint point, const QString &stagingPath)> reached;
    std::function<bool(MediaSaveRefusal what)> refuse;
};

// Writes `draft` for the file of `snapshot` into `target`: the file itself
// when `inPlace` (lock, optional backup, atomic replacement, optional
// read-back), else a new file that must not exist yet. The original is
// never written before the new bytes are complete and proven.
FileResult saveMediaFile(const FileSnapshot &snapshot, const QVariantMap &draft, const QString &target, bool inPlace,
                         const WriteOptions &options, const CancelFlag &cancel, const MediaSaveHooks &hooks = {});

// A failed save result; `cancelled` is the flag's state now.
FileResult failedMediaSave(const QString &message, const QString &backupPath, const CancelFlag &cancel);

} // namespace tonewright
