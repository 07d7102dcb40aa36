// The self-test reports that drive the editor's workflows and its interface
// without a user and write JSON evidence. main calls exactly one of them, after
// the window is built; each runs the event loop itself and its result is the
// process exit code. An option that was not given arrives as an empty text.
#pragma once

#include <QString>

class AudioDocument;
class BundleSession;
class QGuiApplication;
class QQuickWindow;

namespace tonewright {

int runAnalysisReport(QGuiApplication &application, AudioDocument &document, QQuickWindow *window,
                      const QString &smokeFixture, const QString &output);
int runBundleReport(QGuiApplication &application, BundleSession &bundle, QQuickWindow *window,
                    const QString &output);
int runFormatReport(QGuiApplication &application, AudioDocument &document, QQuickWindow *window,
                    const QString &fixtureFolder, const QString &output);
int runSmokeReport(QGuiApplication &application, AudioDocument &document, QQuickWindow *window,
                   const QString &smokeFixture, const QString &output);

} // namespace tonewright
