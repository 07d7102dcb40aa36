/*
 * Builds the view of a rename row, which starts out as "Blocked", so a row that no later step
 * marks otherwise reads as refused.
 */
#include "worker/rename_records.h"

#include <QFileInfo>

namespace tonewright {

QVariantMap renameRowMap(const QString &source, const QString &target) {
    const QFileInfo from(source);
    return {{QStringLiteral("source"), source},
            {QStringLiteral("target"), target},
            {QStringLiteral("before"), from.fileName()},
            {QStringLiteral("after"), QFileInfo(target).fileName()},
            {QStringLiteral("folder"), from.absolutePath()},
            {QStringLiteral("status"), QStringLiteral("Blocked")},
            {QStringLiteral("message"), QString()},
            {QStringLiteral("sidecar"), QString()}};
}

// Operations and a sidecar text already in the row are left as they are; only ready, status and
// message change.
void blockRenameRow(RenameRow &row, const QString &reason) {
    row.ready = false;
    row.view.insert(QStringLiteral("status"), QStringLiteral("Blocked"));
    row.view.insert(QStringLiteral("message"), reason);
}

} // namespace tonewright
