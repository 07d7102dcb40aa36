/*
 * Shared steps for reports that drive QML controls by name. Lookups go through reportFindControl,
 * and the helpers that act return false once the run has finished, so callers can stop at once.
 */
#include "reports/metadata_reports.h"

#include "document/audio_document.h"
#include "reports/report_frame.h"
#include "reports/report_missing.h"

#include <QJSValue>

namespace tonewright {

// A failure ends the report with the document's error text, or with its status text when there is
// no error text.
void reportOperationFailed(ReportRun &run, const AudioDocument &document, bool succeeded) {
    if (succeeded) return;
    const QString error = document.errorText();
    finishReport(run, error.isEmpty() ? document.statusText() : error);
}

// A missing control gives an invalid QVariant, which converts to false, zero or an empty string.
QVariant reportControlProperty(ReportRun &run, const ControlFamily &family, const QString &name, const char *property) {
    QObject *control = reportFindControl(run, family, name);
    return control ? control->property(property) : QVariant();
}

bool reportControlVisible(ReportRun &run, const ControlFamily &family, const QString &name) {
    return reportControlProperty(run, family, name, "visible").toBool();
}

bool reportClickControls(ReportRun &run, const ControlFamily &family, std::initializer_list<QString> names) {
    for (const QString &name : names) {
        QObject *control = reportFindControl(run, family, name);
        // Stops at the first failure; later names are not clicked.
        if (!control || !invokeClick(control) || run.finished) return false;
    }
    return true;
}

bool reportTypeText(ReportRun &run, const ControlFamily &family, const QString &name, const QString &text) {
    reportSetText(run, family, name, text);
    return !run.finished;
}

void reportScrollTo(ReportRun &run, const ControlFamily &family, const QString &scrollView, qreal contentY) {
    const QVariant content = reportControlProperty(run, family, scrollView, "contentItem");
    if (auto *flickable = content.value<QObject *>()) flickable->setProperty("contentY", contentY);
}

// Only a value that is exactly a QJSValue is unwrapped; others pass through unchanged.
QVariant plainVariant(const QVariant &value) {
    return value.canConvert<QJSValue>() && value.metaType() == QMetaType::fromType<QJSValue>()
               ? value.value<QJSValue>().toVariant()
               : value;
}

} // namespace tonewright
