// lyro-session-helper: runs a session engine in a process of its own, so a
// test can kill it at any moment of its writes.
//   lyro-session-helper batch OPERATIONS FILE...
//   lyro-session-helper rename RULES FILE... | undo RECORDS (rename_helper_commands.cpp)
// reviews the JSON map OPERATIONS against the files (no backups, read-back
// and the empty-write guard on, modification times not kept), says "applying"
// on standard error, writes the ready files and prints one line of JSON:
// {"error", "review": the rows after the review, "rows": the rows after the
// write or []}. Exit 0 after a complete run, 2 for bad arguments.
#include "worker/batch_apply.h"
#include "worker/batch_review.h"

#include "rename_helper_commands.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace {

QJsonArray rowsOf(const QList<tonewright::BatchEntry> &entries) {
    QJsonArray rows;
    for (const tonewright::BatchEntry &entry : entries) rows.append(QJsonObject::fromVariantMap(entry.row));
    return rows;
}

int usage() {
    std::fputs("usage: lyro-session-helper batch OPERATIONS FILE...\n", stderr);
    return 2;
}

int runBatch(const QStringList &arguments) {
    QJsonParseError parsed{};
    const QJsonDocument operations = QJsonDocument::fromJson(arguments.at(2).toUtf8(), &parsed);
    if (parsed.error != QJsonParseError::NoError || !operations.isObject()) return usage();
    const tonewright::WriteOptions options{false, false, true, true};
    const tonewright::CancelFlag cancel = tonewright::makeCancelFlag();

    const tonewright::BatchResult review =
        tonewright::reviewBatch(arguments.mid(3), operations.object().toVariantMap(), options, cancel);
    QJsonArray written;
    if (review.error.isEmpty()) {
        std::fputs("applying\n", stderr);
        std::fflush(stderr);
        written = rowsOf(tonewright::applyBatch(review.entries, options, cancel).entries);
    }
    const QJsonObject reply{{QStringLiteral("error"), review.error},
                            {QStringLiteral("review"), rowsOf(review.entries)},
                            {QStringLiteral("rows"), written}};
    const QByteArray line = QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() >= 4 && arguments.at(1) == QLatin1String("batch")) return runBatch(arguments);
    if (arguments.size() >= 2 && (arguments.at(1) == QLatin1String("rename") || arguments.at(1) == QLatin1String("undo")))
        return runRenameCommand(arguments);
    return usage();
}
