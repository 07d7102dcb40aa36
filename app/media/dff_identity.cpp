/*
 * Opens a file by path for the chunk reader and turns its plain C++ results into Qt types. Each
 * path function wraps the open file in a DeviceSource that carries the cancel flag, and passes on
 * either the open error or the reader's sentence. The pointer check runs the sound chunk search on
 * both files, compares the two chunks and shifts the pointer by the distance between them.
 */
#include "media/dff_identity.h"

#include "media/device_source.h"

#include <QFile>

namespace tonewright {

QByteArray dffIdentity(const QString &path, const CancelFlag &cancel, QString &error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return {};
    }
    DeviceSource source(file, cancel);
    std::string sentence;
    const std::string identity = dffIdentityOf(source, sentence);
    if (identity.empty()) error = QString::fromStdString(sentence);
    return QByteArray::fromStdString(identity);
}

std::optional<DffChunk> findDffSoundChunk(const QString &path, const CancelFlag &cancel, QString &error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return std::nullopt;
    }
    DeviceSource source(file, cancel);
    std::string sentence;
    // The DeviceSource argument picks the ByteSource overload, so this is no recursion.
    auto chunk = findDffSoundChunk(source, sentence);
    if (!chunk) error = QString::fromStdString(sentence);
    return chunk;
}

bool verifyDffChapterPointers(const QString &sourcePath, const QString &targetPath, quint32 pointer,
                              quint32 &relocated, const CancelFlag &cancel, QString &error) {
    const auto source = findDffSoundChunk(sourcePath, cancel, error);
    if (!source) return false;
    const auto target = findDffSoundChunk(targetPath, cancel, error);
    if (!target) return false;
    if (source->id != target->id || source->size != target->size) {
        error = QStringLiteral("DFF sound extent changed during chapter verification.");
        return false;
    }
    // Nothing moved, so the pointer stays as it is.
    if (source->offset == target->offset) {
        relocated = pointer;
        return true;
    }
    const qint64 p = pointer;
    // The end is inclusive: a pointer just past the last sound byte is accepted.
    if (p < source->dataStart() || p > source->dataEnd()) {
        error = QStringLiteral("DFF chapter pointer lies outside retained sound bytes.");
        return false;
    }
    // The distance from the chunk header is kept: a pointer of 1512 with the chunk at 1000 becomes
    // 5512 when the chunk sits at 5000.
    const qint64 moved = target->offset + (p - source->offset);
    // In an ID3 chapter frame all bits set means "no offset given".
    if (moved < 0 || moved >= 0xFFFFFFFFLL) {
        error = QStringLiteral("DFF chapter pointer exceeds bounds after relocation.");
        return false;
    }
    relocated = static_cast<quint32>(moved);
    return true;
}

} // namespace tonewright
