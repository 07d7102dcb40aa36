// The value every background job hands back to the document.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <cstdint>

namespace tonewright {

// What a job knows of one file.
struct FileSnapshot {
    QString path;            // canonical path
    QVariantMap fieldModel;  // see field_model.h
    QByteArray sha256;       // raw 32-byte digest of the whole file as read
    std::int64_t size = 0;
    std::int64_t audioOffset = 0;
    int id3Version = 0;      // major version of a leading ID3v2 header, else 0
    QString format;
    QString tagType;         // container files only
    QByteArray audioProof;
    QVariantMap technical;
    QVariantMap raw;         // the whole inspection reply
    QByteArray leadingBytes; // elementary-stream files only
    QByteArray trailingBytes;

    FileSnapshot() = default;
    FileSnapshot(const FileSnapshot &) = default;
    FileSnapshot(FileSnapshot &&) noexcept = default;
    FileSnapshot &operator=(const FileSnapshot &) = default;
    FileSnapshot &operator=(FileSnapshot &&) noexcept = default;
};

// One job's outcome; each payload member belongs to the job kinds that set it.
struct FileResult {
    bool ok = false;
    bool cancelled = false;
    QString message;
    FileSnapshot file;
    QString backupPath;
    bool written = false; // the target was replaced or created, even if a later step failed
    QVariantMap picture;
    QString outputPath;
    QVariantMap review;
    QVariantMap lyricImport;
    QVariantMap structureCheck;
    QByteArray reviewBytes;

    FileResult() = default;
    FileResult(const FileResult &) = default;
    FileResult(FileResult &&) noexcept = default;
    FileResult &operator=(const FileResult &) = default;
    FileResult &operator=(FileResult &&) noexcept = default;
};

FileResult failedFileResult(const QString &message, bool cancelled = false);

} // namespace tonewright
