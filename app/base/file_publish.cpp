#include "base/file_publish.h"

#include <QFile>
#include <QFileDevice>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tonewright {

namespace {

// Read without changing it: umask() itself would set it process-wide for a
// moment, which races with other threads creating files.
mode_t currentUmask() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
            if (!line.startsWith("Umask:")) continue;
            bool ok = false;
            const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
            if (ok) return static_cast<mode_t>(mask & 0777U);
        }
    }
    return 022;
}

} // namespace

bool applyNewFileMode(QFileDevice &file) {
    const int handle = file.handle();
    if (handle < 0) return false;
    return ::fchmod(handle, static_cast<mode_t>(0666 & ~currentUmask())) == 0;
}

bool applyNewFolderMode(const QString &folder) {
    return ::chmod(QFile::encodeName(folder).constData(), static_cast<mode_t>(0777 & ~currentUmask())) == 0;
}

bool publishWithoutReplacing(const QString &staged, const QString &target) {
    const QByteArray from = QFile::encodeName(staged);
    const QByteArray to = QFile::encodeName(target);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // No RENAME_NOREPLACE here: link() fails on an existing target just the same.
    if (::link(from.constData(), to.constData()) != 0) return false;
    ::unlink(from.constData());
    return true;
}

} // namespace tonewright
