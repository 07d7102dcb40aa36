// The self-test reports that exercise the chapter, lyrics and rich-metadata
// editors end to end. Same contract as the workflow reports: run the event
// loop, return the exit code; a missing option value is an empty text.
#pragma once

#include <QString>

class AudioDocument;
class QGuiApplication;
class QQuickWindow;

namespace tonewright {

int runChapterReport(QGuiApplication &application, AudioDocument &document, QQuickWindow *window,
                     const QString &smokeFixture, const QString &output);
int runLyricsReport(QGuiApplication &application, AudioDocument &document, QQuickWindow *window,
                    const QString &smokeFixture, const QString &output);
int runRichReport(QGuiApplication &application, AudioDocument &document, QQuickWindow *window,
                  const QString &smokeFixture, const QString &output);

} // namespace tonewright
