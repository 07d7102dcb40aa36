// Reading a file whole to learn its identity, refusing what a rename must not
// touch: links, hard-linked files, files reached through linked folders, files
// over 4 GiB and files that change while they are read.
#pragma once

#include "base/cancel_flag.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace tonewright {

// Test seam: called after every piece of a read with the path and the bytes
// read so far, so a test can change the file or cancel at an exact point.
struct StableReadHooks {
    std::function<void(const QString &path, qint64 read)> afterRead;
};

// Reads `path` in full in 1 MiB pieces. On success `identity` is the raw
// SHA-256 and the result is empty; otherwise the result is the refusal.
// `size` is set once the file's size is known. An empty flag never cancels.
QString readStableFile(const QString &path, QByteArray &identity, qint64 &size, const CancelFlag &cancel,
                       const StableReadHooks &hooks = {});

// True when both paths name one existing file by the file system's own
// identity (links followed); any error reads as false.
bool sameFileIdentity(const QString &a, const QString &b);

} // namespace tonewright
