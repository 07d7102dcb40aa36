// The session helper's rename commands, so a test can kill a rename or an
// undo at any moment of its moves:
//   lyro-session-helper rename RULES FILE...   previews with pairing on, then applies
//   lyro-session-helper undo RECORDS           reviews the records for undo, then applies
// Each says "applying" on standard error before it moves anything and prints
// one line of JSON: {"error", "preview": the rows' views after the review,
// "rows": their views after the apply, "renamed", "undo": the records as
// lists of {"source", "target", "identity" (lower-case hex), "size"}}.
#include "rename_helper_commands.h"

#include "worker/rename_apply.h"
#include "worker/rename_preview.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace {

QJsonArray viewsOf(const QList<tonewright::RenameRow> &rows) {
    QJsonArray views;
    for (const tonewright::RenameRow &row : rows) views.append(QJsonObject::fromVariantMap(row.view));
    return views;
}

QJsonArray recordsOf(const QList<tonewright::RenameRow> &records) {
    QJsonArray lists;
    for (const tonewright::RenameRow &record : records) {
        QJsonArray operations;
        for (const tonewright::RenameOperation &operation : record.operations)
            operations.append(QJsonObject{{QStringLiteral("source"), operation.source},
                                          {QStringLiteral("target"), operation.target},
                                          {QStringLiteral("identity"), QString::fromLatin1(operation.identity.toHex())},
                                          {QStringLiteral("size"), operation.size}});
        lists.append(operations);
    }
    return lists;
}

bool recordsFrom(const QByteArray &json, QList<tonewright::RenameRow> &records) {
    QJsonParseError parsed{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &parsed);
    if (parsed.error != QJsonParseError::NoError || !document.isArray()) return false;
    for (const QJsonValue &list : document.array()) {
        tonewright::RenameRow record;
        for (const QJsonValue &value : list.toArray()) {
            const QJsonObject operation = value.toObject();
            record.operations.append(
                {operation.value(QStringLiteral("source")).toString(),
                 operation.value(QStringLiteral("target")).toString(),
                 QByteArray::fromHex(operation.value(QStringLiteral("identity")).toString().toLatin1()),
                 operation.value(QStringLiteral("size")).toInteger()});
        }
        records.append(record);
    }
    return true;
}

// Applies the reviewed rows unless the review failed, and prints the line.
int applyAndPrint(const tonewright::RenameResult &review, const tonewright::CancelFlag &cancel) {
    tonewright::RenameResult applied;
    if (review.error.isEmpty()) {
        std::fputs("applying\n", stderr);
        std::fflush(stderr);
        applied = tonewright::applyRenames(review.rows, cancel);
    }
    const QJsonObject reply{{QStringLiteral("error"), review.error},
                            {QStringLiteral("preview"), viewsOf(review.rows)},
                            {QStringLiteral("rows"), viewsOf(applied.rows)},
                            {QStringLiteral("renamed"), QJsonObject::fromVariantMap(applied.renamed)},
                            {QStringLiteral("undo"), recordsOf(applied.undoRecords)}};
    const QByteArray line = QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    std::fflush(stdout);
    return 0;
}

} // namespace

int runRenameCommand(const QStringList &arguments) {
    const tonewright::CancelFlag cancel = tonewright::makeCancelFlag();
    if (arguments.size() >= 4 && arguments.at(1) == QLatin1String("rename")) {
        QJsonParseError parsed{};
        const QJsonDocument rules = QJsonDocument::fromJson(arguments.at(2).toUtf8(), &parsed);
        if (parsed.error != QJsonParseError::NoError || !rules.isObject()) return kRenameUsage;
        return applyAndPrint(tonewright::previewRenames(arguments.mid(3), rules.object().toVariantMap(), true, cancel),
                             cancel);
    }
    if (arguments.size() == 3 && arguments.at(1) == QLatin1String("undo")) {
        QList<tonewright::RenameRow> records;
        if (!recordsFrom(arguments.at(2).toUtf8(), records)) return kRenameUsage;
        return applyAndPrint(tonewright::reviewRenameUndo(records, cancel), cancel);
    }
    return kRenameUsage;
}
