// The report maps' keys and our fixed sentences are Latin-1 literals; this
// is the one spelling of them as QString for the media modules, and the one
// reading of a report row's status.
#pragma once

#include <QString>
#include <QVariantMap>

namespace tonewright {

inline QString str(const char *s) { return QString::fromLatin1(s); }

// The "status" of the row `row` of a report map; empty when there is none.
inline QString statusOf(const QVariantMap &report, const char *row) {
    return report.value(str(row)).toMap().value(str("status")).toString();
}

} // namespace tonewright
