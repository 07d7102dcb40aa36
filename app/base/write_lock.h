// The lock a save takes beside the file it writes.
#pragma once

#include <QLockFile>

namespace tonewright {

// Takes `lock` without waiting. A lock is never stale by age, only when its
// writer is gone: Qt clears a lock whose recorded process has died, and this
// also clears the empty lock a writer leaves when it dies between creating the
// file and writing its process id into it, which Qt would otherwise keep
// forever, and likewise the empty guard file Qt takes while it clears a dead
// writer's lock. Answers NoError when the lock is held.
QLockFile::LockError takeWriteLock(QLockFile &lock);

} // namespace tonewright
