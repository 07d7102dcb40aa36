// Publishing a staged temporary under its final name without ever replacing
// a file that appeared there in the meantime.
#pragma once

#include <QString>

class QFileDevice;

namespace tonewright {

// Gives the open file the mode a newly created file gets under the process
// umask (temporaries are created 0600). False when the mode cannot be set.
bool applyNewFileMode(QFileDevice &file);

// The same for a folder, which gets what a new folder gets (temporary folders
// are created 0700). False when the mode cannot be set.
bool applyNewFolderMode(const QString &folder);

// Moves `staged` to `target` only if `target` does not exist, atomically
// (rename without replace, or link then unlink where the file system lacks it).
bool publishWithoutReplacing(const QString &staged, const QString &target);

} // namespace tonewright
