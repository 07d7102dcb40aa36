// The records every rename job hands back: the moves of one reviewed file,
// the row the interface shows for it, and the job's whole result.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>


namespace tonewright {

// One file to be moved within its folder.
struct RenameOperation {
    QString source;          // absolute path as it is now
    QString target;          // absolute path it is to get
    QByteArray identity;     // SHA-256 (32 bytes) of the source as read for the review
    qint64 size = 0;         // the source's size at that read
};

// One reviewed file: the audio file's move, then its paired CD+G file's.
struct RenameRow {
    QList<RenameOperation> operations;
    QVariantMap view; // see renameRowMap
    bool ready = false;
};

struct RenameResult {
    QList<RenameRow> rows;            // in the order of the job's input
    QList<RenameRow> undoRecords;     // filled by the apply only
    QVariantMap renamed;              // filled by the apply only: old path to new path
    QString error;                    // empty when the job ran to its end
};

// A fresh view: "source", "target", "before", "after", "folder", status
// "Blocked", and empty "message" and "sidecar".
QVariantMap renameRowMap(const QString &source, const QString &target);

// Refuses the row: not ready, status "Blocked", `reason` as its message.
void blockRenameRow(RenameRow &row, const QString &reason);

} // namespace tonewright
