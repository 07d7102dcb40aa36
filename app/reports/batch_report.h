// The batch report: drives batch metadata editing through the real window on
// private copies of one MP3 (rail selection by clicks, keys and check boxes,
// the review of the selected files, the confirmation and its cancel, the
// write with backups, the setting that skips the confirmation, a write of all
// loaded files read back from disk, the compact window and Escape), and
// writes JSON evidence with screenshots beside it.
#pragma once

#include <QString>

class AudioDocument;
class BatchSession;
class QGuiApplication;
class QQuickWindow;

namespace tonewright {

// The process exit code: 1 when the copies cannot be made (no report is
// written then), else 0 when every check held and 1 otherwise.
int runBatchReport(QGuiApplication &application, AudioDocument &document, BatchSession &batch,
                   QQuickWindow *window, const QString &smokeFixture, const QString &output);

} // namespace tonewright
