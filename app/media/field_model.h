// The document's field model: the 22 text fields under fixed keys and the
// richer metadata under reserved keys, plus the two comparison forms of
// record lists that the written-metadata check uses.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

namespace tonewright {

// All 22 field keys: seven standard, then fifteen extended. Every list,
// form and comparison walks them in this order.
QStringList metadataFieldKeys();
QStringList standardFieldKeys();

// The saved model of a describe reply: every field key present (empty when
// the reply has no string for it), no edits, and the reply's artwork, lyrics
// and chapters lists (the last two only when the reply has them).
QVariantMap fieldModelFromReply(const QJsonObject &reply);

// Ordered form: same pictures, same order; "sourceIndex" and "readOnly" ignored.
QVariantList comparableRecordList(const QVariant &records);

// Unordered form: sorted compact JSON of each record without "sourceIndex",
// with an absent "readOnly" read as false.
QList<QByteArray> canonicalRecordSet(const QVariant &records);

} // namespace tonewright
