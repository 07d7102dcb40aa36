/*
 * Moves pictures between image files and artwork records, checking for cancellation between the
 * steps. Import wraps the file's bytes in a record, has the tag library judge that record and then
 * decodes the image. Extraction goes the other way: it decodes the record's Base64 text into a
 * staging file beside the target and publishes that under the final name, so a partly written
 * picture never appears there.
 */
#include "worker/artwork_files.h"

#include "base/file_publish.h"
#include "media/tag_calls.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryFile>

namespace tonewright {

namespace {

const QString kCancelled = QStringLiteral("Cancelled.");
constexpr qint64 kWritePieceBytes = 1048576;

// Only the PNG signature is tested and everything else is labelled JPEG. This is no check of the
// format; importArtwork() leaves that to the steps that follow.
QVariantMap pictureRecord(const QByteArray &bytes) {
    static const QByteArray pngSignature("\x89PNG\r\n\x1a\n", 8);
    return {{QStringLiteral("mime"), bytes.startsWith(pngSignature) ? QStringLiteral("image/png")
                                                                     : QStringLiteral("image/jpeg")},
            {QStringLiteral("type"), 3},
            {QStringLiteral("description"), QString()},
            {QStringLiteral("data"), QString::fromLatin1(bytes.toBase64())},
            {QStringLiteral("readOnly"), false}};
}

// The library's own picture admission: plan the record onto an empty tag.
QJsonObject checkPicture(const QVariantMap &record) {
    const QJsonObject plan{{QStringLiteral("__artwork"), QJsonArray{QJsonObject::fromVariantMap(record)}}};
    // Held in a named array because the library call takes a pointer into it.
    const QByteArray planBytes = QJsonDocument(plan).toJson(QJsonDocument::Compact);
    static const std::uint8_t notATag[] = {'a', 'u', 'd', 'i', 'o'};
    QJsonObject reply;
    tagmason_rich_metadata(notATag, sizeof notATag, reinterpret_cast<const std::uint8_t *>(planBytes.constData()),
                           static_cast<std::uint64_t>(planBytes.size()), &receiveJsonObject, &reply);
    return reply;
}

} // namespace

FileResult importArtwork(const QString &imagePath, const CancelFlag &cancel) {
    const QFileInfo source(imagePath);
    // isFile() looks through a link at its target, so links need the separate test.
    if (source.isSymLink() || !source.isFile() || source.size() < 1 || source.size() > kMaxArtworkFileBytes)
        return failedFileResult(QStringLiteral("Choose a regular PNG or JPEG up to 8 MiB."));
    QFile file(source.absoluteFilePath());
    if (!file.open(QIODevice::ReadOnly)) return failedFileResult(file.errorString());
    const QByteArray bytes = file.read(kMaxArtworkFileBytes + 1);
    if (isCancelled(cancel)) return failedFileResult(kCancelled, true);

    const QVariantMap record = pictureRecord(bytes);
    const QJsonObject reply = checkPicture(record);
    if (!replySucceeded(reply)) return failedFileResult(replyFailureMessage(reply));
    if (isCancelled(cancel)) return failedFileResult(kCancelled, true);
    // The library's admission does not prove that the pixels can be decoded, so this is tested
    // separately.
    if (QImage::fromData(bytes).isNull())
        return failedFileResult(QStringLiteral("The artwork could not be decoded as an image."));

    FileResult result;
    result.ok = true;
    result.picture = record;
    return result;
}

FileResult extractArtwork(const QVariantMap &record, const QString &targetPath, const CancelFlag &cancel) {
    const QFileInfo target(targetPath);
    // exists() is false for a link whose target is missing; isSymLink() catches that case.
    if (target.exists() || target.isSymLink() || !QFileInfo(target.absolutePath()).isDir())
        return failedFileResult(QStringLiteral("Choose a new artwork filename in an existing folder."));
    const QString data = record.value(QStringLiteral("data")).toString();
    // Bounds the work before decoding. The decoded size still needs its own check: 25,165,824
    // characters can hold 18,874,368 bytes, more than the 16,777,216 allowed.
    if (data.size() > kMaxArtworkDataChars) return failedFileResult(QStringLiteral("Artwork exceeds extraction bounds."));
    // Strict: a character outside the alphabet means the text is not what it claims.
    const auto decoded = QByteArray::fromBase64Encoding(data.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok ||
        decoded.decoded.isEmpty() || decoded.decoded.size() > kMaxExtractedArtworkBytes)
        return failedFileResult(QStringLiteral("No extractable picture bytes."));
    const QByteArray &bytes = decoded.decoded;

    // Staged in the target's own folder, so the bytes are already on the file system where they
    // will be published.
    QTemporaryFile staging(QDir(target.absolutePath()).filePath(QStringLiteral(".tonewright-artwork-XXXXXX.tmp")));
    // Each early return below relies on this to delete the partial file.
    staging.setAutoRemove(true);
    if (!staging.open()) return failedFileResult(staging.errorString());
    for (qint64 offset = 0; offset < bytes.size(); offset += kWritePieceBytes) {
        if (isCancelled(cancel)) return failedFileResult(kCancelled, true);
        // Pieces of 1 MiB let a cancel take effect during the write: 2,500,000 bytes go out as
        // 1,048,576, 1,048,576 and 402,848.
        const qint64 piece = std::min(kWritePieceBytes, bytes.size() - offset);
        if (staging.write(bytes.constData() + offset, piece) != piece) return failedFileResult(staging.errorString());
    }
    // The last point at which a cancel counts; from here on the picture is published.
    if (!staging.flush() || !applyNewFileMode(staging) || isCancelled(cancel))
        return failedFileResult(QStringLiteral("Artwork extraction failed or cancelled."), isCancelled(cancel));

    staging.close();
    const QString output = target.absoluteFilePath();
    // The check at the top only refuses early. The name may have been taken since, so the
    // publishing step must itself decline to replace.
    if (!publishWithoutReplacing(staging.fileName(), output))
        return failedFileResult(QStringLiteral("Cannot publish artwork without overwriting an existing file."));
    // Switched off only after success; until then a failed publish still has the staging file
    // removed.
    staging.setAutoRemove(false);

    FileResult result;
    result.ok = true;
    result.outputPath = output;
    return result;
}

} // namespace tonewright
