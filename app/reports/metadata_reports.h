// The self-test reports that exercise the chapter, lyrics and rich-metadata
// editors end to end. Same contract as the workflow reports: run the event
// loop, return the exit code; a missing option value is an empty text.
#pragma once

#include <QString>
#include <QVariant>

#include <initializer_list>

class AudioDocument;
class QGuiApplication;
class QQuickWindow;

namespace tonewright {

struct ControlFamily;
struct ReportRun;

int runChapterReport(QGuiApplication &application, AudioDocument &document, QQuickWindow *window,
                     const QString &smokeFixture, const QString &output);
int runLyricsReport(QGuiApplication &application, AudioDocument &document, QQuickWindow *window,
                    const QString &smokeFixture, const QString &output);
int runRichReport(QGuiApplication &application, AudioDocument &document, QQuickWindow *window,
                  const QString &smokeFixture, const QString &output);

// The lyrics and chapter reports' answer to the document's operationFinished:
// a failed operation finishes the run with the document's error text, or its
// status text when there is none; a success does nothing.
void reportOperationFailed(ReportRun &run, const AudioDocument &document, bool succeeded);

// The control operations of the lyrics and chapter reports. Every lookup,
// also one that only reads a property, finishes the run when the control is
// missing, with the family's sentence.
QVariant reportControlProperty(ReportRun &run, const ControlFamily &family, const QString &name, const char *property);
bool reportControlVisible(ReportRun &run, const ControlFamily &family, const QString &name);
// Clicks the controls in turn; false at the first one missing or failing.
bool reportClickControls(ReportRun &run, const ControlFamily &family, std::initializer_list<QString> names);
// Sets a control's text (see reportSetText); false once the run finished.
bool reportTypeText(ReportRun &run, const ControlFamily &family, const QString &name, const QString &text);
// Sets contentY of the flickable inside a scroll view, when it has one.
void reportScrollTo(ReportRun &run, const ControlFamily &family, const QString &scrollView, qreal contentY);
// A property QML may hand over as a script value, as a plain variant.
QVariant plainVariant(const QVariant &value);

} // namespace tonewright
