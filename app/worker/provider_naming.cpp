/*
 * Finds the karaoke provider code of a song in its custom tag fields or its file name, and
 * previews file names built with it. Field values come from the file's reply unless a pending edit
 * names the field, and are reduced to one normalised code in the model. The preview reads that
 * code from the model, so karaokeProviderOf has to run before providerFilenamePreview for the tag
 * value to appear.
 */
#include "worker/provider_naming.h"

#include "media/field_model.h"
#include "media/tag_calls.h"
#include "worker/provider_catalog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace tonewright {

namespace {

const QString kProviderField = QStringLiteral("KARAOKE_PROVIDER");
const QString kFreeformPrefix = QStringLiteral("----:com.apple.iTunes:");

// The comparison is case-sensitive, so callers pass a code that is already in upper case.
bool inCatalog(const QString &code) {
    for (const QVariant &provider : karaokeProviderCatalog())
        if (provider.toMap().value(QStringLiteral("code")).toString() == code) return true;
    return false;
}

} // namespace

bool providerTagKey(const QString &name, const QString &family) {
    QString rest = name;
    // The prefix is optional: an mp4 key matches with it or as the bare field name. In other
    // families a prefixed key does not match.
    if (family == QLatin1String("mp4") && rest.startsWith(kFreeformPrefix)) rest.remove(0, kFreeformPrefix.size());
    const bool exact = family == QLatin1String("id3") || family == QLatin1String("mp4") || family == QLatin1String("caf");
    return rest.compare(kProviderField, exact ? Qt::CaseSensitive : Qt::CaseInsensitive) == 0;
}

QVariantList providerCustomField(const QVariantMap &fieldModel, const QVariantMap &reply) {
    const QString family = reply.value(QStringLiteral("customNameStyle")).toString();
    QVariantList values;
    for (const QVariant &entry : reply.value(QStringLiteral("custom")).toList()) {
        const QVariantMap field = entry.toMap();
        if (!providerTagKey(field.value(QStringLiteral("key")).toString(), family)) continue;
        for (const QVariant &value : field.value(QStringLiteral("values")).toList())
            if (value.typeId() == QMetaType::QString) values.append(value);
    }
    const QVariantMap edits = fieldModel.value(QStringLiteral("__custom")).toMap();
    // The first matching edit wins outright, even with an empty list, which is how a removed field
    // hides the file's values.
    for (auto it = edits.cbegin(); it != edits.cend(); ++it)
        if (providerTagKey(it.key(), family)) return it.value().toList();
    return values;
}

QVariantMap karaokeProviderOf(const QVariantMap &fieldModel, const QVariantMap &reply) {
    const QVariantList values = providerCustomField(fieldModel, reply);
    QVariantMap model = fieldModel;
    // A single value that is not a valid code also gives an empty string, the same as no value or
    // several.
    model.insert(QStringLiteral("karaokeProvider"),
                 values.size() == 1 ? normalizeProviderCode(values.first().toString()) : QString());
    return model;
}

QString normalizeProviderCode(const QString &text) {
    static const QRegularExpression code(QStringLiteral("^[A-Za-z0-9]{1,3}$"));
    // Trimming comes first, so " sc " gives "SC", while "ABCD" and "S-C" give an empty string.
    const QString trimmed = text.trimmed();
    return code.match(trimmed).hasMatch() ? trimmed.toUpper() : QString();
}

QString providerFromFileName(const QString &baseName) {
    static const QRegularExpression group(QStringLiteral("\\[([^\\[\\]]*)\\]"));
    const QString name = baseName.trimmed();
    QString suggestion;
    int groups = 0;
    for (auto it = group.globalMatch(name); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        // Counted before the tests below, so a group that is no code still makes the name
        // ambiguous: "[Live] Song [SC]" has two groups and gives nothing, while "Song [sc]" gives
        // "SC".
        ++groups;
        const QString inner = match.captured(1);
        const bool atEdge = match.capturedStart(0) == 0 || match.capturedEnd(0) == name.size();
        // Positions refer to the trimmed name, so outer spaces do not matter, but spaces inside
        // the brackets disqualify a group, as in "Song [ SC ]".
        if (inner != inner.trimmed() || !atEdge) continue;
        const QString code = normalizeProviderCode(inner);
        if (!code.isEmpty() && inCatalog(code)) suggestion = code;
    }
    if (!suggestion.isEmpty()) {
        // A name that is only the bracket group names no song to go with it.
        QString rest = name;
        const qsizetype open = rest.indexOf(QLatin1Char('['));
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        if (open >= 0 && close >= open) rest.remove(open, close - open + 1);
        if (rest.trimmed().isEmpty()) return {};
    }
    return groups == 1 ? suggestion : QString();
}

QVariantMap providerFilenamePreview(const QVariantMap &fieldModel, const QString &format, const QString &extension) {
    QJsonObject fields;
    // Each known key is sent, with null for one the model lacks, so the request has the same set
    // of fields whatever the model holds.
    for (const QString &key : metadataFieldKeys())
        fields.insert(key, fieldModel.contains(key) ? QJsonValue::fromVariant(fieldModel.value(key)) : QJsonValue());
    fields.insert(QStringLiteral("karaokeProvider"),
                  QJsonValue::fromVariant(fieldModel.value(QStringLiteral("karaokeProvider"))));
    const QJsonObject request{{QStringLiteral("template"), format},
                              {QStringLiteral("extension"), extension},
                              {QStringLiteral("fields"), fields}};
    const QByteArray bytes = encodeStructuredRequest(QJsonDocument(request));
    TagReply reply;
    tagmason_filename_plan(spanData(bytes), spanSize(bytes), &receiveJsonAndBytes, &reply);
    return reply.reply.toVariantMap();
}

} // namespace tonewright
