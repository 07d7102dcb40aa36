/*
 * Turns a describe reply into one flat map and reduces lists of records to forms that compare with
 * ==. The ordered key list drives the text part of the map, so a key added there reaches the model
 * without further code. Both comparison forms drop the source index; the ordered form also drops
 * the read-only mark, while the sorted form keeps it.
 */
#include "media/field_model.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace tonewright {

namespace {
const QString kSourceIndex = QStringLiteral("sourceIndex");
const QString kReadOnly = QStringLiteral("readOnly");
} // namespace

QStringList metadataFieldKeys() {
    static const QStringList keys{
        QStringLiteral("title"),     QStringLiteral("artist"),      QStringLiteral("album"),
        QStringLiteral("year"),      QStringLiteral("track"),       QStringLiteral("genre"),
        QStringLiteral("comment"),   QStringLiteral("albumArtist"), QStringLiteral("composer"),
        QStringLiteral("conductor"), QStringLiteral("lyricist"),    QStringLiteral("publisher"),
        QStringLiteral("copyright"), QStringLiteral("language"),    QStringLiteral("disc"),
        QStringLiteral("isrc"),      QStringLiteral("key"),         QStringLiteral("bpm"),
        QStringLiteral("grouping"),  QStringLiteral("subtitle"),    QStringLiteral("catalog"),
        QStringLiteral("barcode"),
    };
    return keys;
}

// Relies on the standard keys being the first seven of the full list: a key inserted before
// "comment" would push "comment" out of this set.
QStringList standardFieldKeys() { return metadataFieldKeys().mid(0, 7); }

QVariantMap fieldModelFromReply(const QJsonObject &reply) {
    const QJsonObject fields = reply.value(QStringLiteral("fields")).toObject();
    QVariantMap model;
    // toString() does not convert: a year sent as the number 1999 becomes an empty string, as does
    // every field when "fields" is missing.
    for (const QString &key : metadataFieldKeys()) model.insert(key, fields.value(key).toString());
    model.insert(QStringLiteral("__values"), QVariantMap());
    model.insert(QStringLiteral("__custom"), QVariantMap());
    model.insert(QStringLiteral("__artwork"), reply.value(QStringLiteral("artwork")).toArray().toVariantList());
    // The key is set only when the reply has it, so a reply without lyrics stays distinct from one
    // with an empty list.
    if (reply.contains(QStringLiteral("lyrics")))
        model.insert(QStringLiteral("__lyrics"), reply.value(QStringLiteral("lyrics")).toArray().toVariantList());
    if (reply.contains(QStringLiteral("chapters")))
        model.insert(QStringLiteral("__chapters"),
                     reply.value(QStringLiteral("chapters")).toArray().toVariantList());
    return model;
}

QVariantList comparableRecordList(const QVariant &records) {
    QVariantList form;
    for (const QVariant &element : records.toList()) {
        QVariantMap record = element.toMap();
        record.remove(kSourceIndex);
        record.remove(kReadOnly);
        form.append(record);
    }
    return form;
}

QList<QByteArray> canonicalRecordSet(const QVariant &records) {
    QList<QByteArray> form;
    for (const QVariant &element : records.toList()) {
        QVariantMap record = element.toMap();
        record.remove(kSourceIndex);
        if (!record.contains(kReadOnly)) record.insert(kReadOnly, false);
        // QJsonObject keeps its keys sorted, so equal records serialise alike.
        form.append(QJsonDocument(QJsonObject::fromVariantMap(record)).toJson(QJsonDocument::Compact));
    }
    // Sorting the bytes removes the list order but not repeats, so two equal records still differ
    // from one.
    std::sort(form.begin(), form.end());
    return form;
}

} // namespace tonewright
