// The rename report: drives the Files workspace through a smart rename of
// selected files with their paired CD+G, its confirmation and cancel, undo by
// shortcut, both rename settings, an all-files rename, the compact window and
// a file dropped onto the window, on private copies of one MP3, and writes
// JSON evidence with screenshots beside it.
#pragma once

#include <QString>

class AudioDocument;
class BatchSession;
class QGuiApplication;
class QQuickWindow;
class RenameSession;

namespace tonewright {

// The process exit code: 1 when the copies cannot be made (no report is
// written then), else 0 when every check held and 1 otherwise.
int runRenameReport(QGuiApplication &application, AudioDocument &document, BatchSession &batch,
                    RenameSession &renamer, QQuickWindow *window, const QString &smokeFixture,
                    const QString &output);

} // namespace tonewright
