/*
 * Reads a file once from start to end to get its SHA-256 and size, after refusing paths that a
 * rename must not follow. The cheap path checks come first, then the read, then a comparison of
 * the sizes. The identity is written only at the very end, so a refusal leaves the caller's value
 * untouched.
 */
#include "worker/stable_read.h"

#include "media/audio_formats.h"
#include "media/sha256.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>
#include <vector>

namespace tonewright {

namespace {

constexpr qint64 kReadPieceBytes = 1048576;

std::filesystem::path localPath(const QString &path) { return std::filesystem::path(path.toStdU16String()); }

// The link count through the file system (links followed); 0 when unreadable.
std::uintmax_t hardLinkCount(const QString &path) {
    // The error_code form does not throw. Turning an error into 0 lets the caller's single test
    // for exactly 1 refuse both hard links and unreadable counts.
    std::error_code error;
    const std::uintmax_t count = std::filesystem::hard_link_count(localPath(path), error);
    return error ? 0 : count;
}

} // namespace

QString readStableFile(const QString &path, QByteArray &identity, qint64 &size, const CancelFlag &cancel,
                       const StableReadHooks &hooks) {
    const QFileInfo info(path);
    // isFile() follows links and is true for a link to a file, so links need their own test.
    if (info.isRelative() || info.isSymLink() || !info.isFile())
        return QStringLiteral("Choose a regular local file; symbolic links are refused.");
    if (hardLinkCount(path) != 1)
        return QStringLiteral("Hard-linked files or unreadable link identities cannot be renamed.");
    // A file reached through a linked folder would be renamed somewhere other
    // than where the user sees it.
    const QString folder = info.absolutePath();
    // canonicalPath() resolves links and is empty for a missing folder; if "/m/new" links to
    // "/m/old", the two texts differ and the file is refused.
    if (QDir(folder).canonicalPath() != folder)
        return QStringLiteral("Open the file from its real folder, without symbolic-link folders.");
    size = info.size();
    if (size > kMaxAudioFileBytes) return QStringLiteral("File exceeds the 4 GiB limit.");

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return file.errorString();
    std::vector<char> piece(static_cast<std::size_t>(kReadPieceBytes));
    Sha256 hash;
    qint64 count = 0;
    for (;;) {
        // Tested before each piece, so a cancel waits for at most one read of 1 MiB.
        if (isCancelled(cancel)) return QStringLiteral("Cancelled.");
        const qint64 got = file.read(piece.data(), kReadPieceBytes);
        if (got < 0) return file.errorString();
        if (got == 0) {
            if (file.error() != QFileDevice::NoError) return file.errorString();
            break;
        }
        hash.add(piece.data(), static_cast<std::size_t>(got));
        count += got;
        if (hooks.afterRead) hooks.afterRead(path, count);
        // A file that keeps growing is already changed; stop reading it.
        if (count > size) break;
    }
    // A file cut short gives a count below `size`, a growing one a count above it. The fresh
    // QFileInfo looks at the disk again, because `info` may answer from its cache.
    if (count != size || QFileInfo(path).size() != size) return QStringLiteral("File changed while being read.");
    const auto digest = hash.finish();
    identity = QByteArray(reinterpret_cast<const char *>(digest.data()), static_cast<qsizetype>(digest.size()));
    return {};
}

bool sameFileIdentity(const QString &a, const QString &b) {
    std::error_code error;
    const bool same = std::filesystem::equivalent(localPath(a), localPath(b), error);
    return !error && same;
}

} // namespace tonewright
