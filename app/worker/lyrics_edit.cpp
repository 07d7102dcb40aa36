/*
 * Refuses read-only lyrics from the metadata flags alone; otherwise sends the original lyrics and
 * the edited records to the tag library in one JSON request and returns its reply.
 */
#include "worker/lyrics_edit.h"

#include "media/tag_calls.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tonewright {

QVariantMap prepareLyricsEdit(const QVariantMap &metadata, const QVariantList &records) {
    // A missing flag reads as false, so metadata without "lyricsWritable" is refused, while an
    // absent "sourceReadOnly" or "requiresConversion" does not block the edit.
    const auto flag = [&](const char *key) { return metadata.value(QLatin1String(key), false).toBool(); };
    if (!flag("lyricsWritable") || flag("sourceReadOnly") || flag("requiresConversion"))
        return {{QStringLiteral("ok"), false},
                {QStringLiteral("error"),
                 QStringLiteral("Lyrics are read only for this source. Convert supported older ID3 before editing.")}};

    // The edited records travel with the lyrics they started from. A version or source absent from
    // the metadata is sent as JSON null.
    const QJsonObject request{
        {QStringLiteral("version"), QJsonValue::fromVariant(metadata.value(QStringLiteral("lyricsVersion")))},
        {QStringLiteral("source"), QJsonValue::fromVariant(metadata.value(QStringLiteral("lyrics")))},
        {QStringLiteral("limited"), flag("lyricsLimited")},
        {QStringLiteral("records"), QJsonArray::fromVariantList(records)},
    };
    const QByteArray bytes = encodeStructuredRequest(QJsonDocument(request));
    QVariantMap reply;
    tagmason_lyrics_validation(spanData(bytes), spanSize(bytes), &receiveVariantMap, &reply);
    // No answer, or one without a sentence, still tells the user something.
    if (!replySucceeded(reply)) reply.insert(QStringLiteral("error"), replyFailureMessage(reply));
    return reply;
}

} // namespace tonewright
