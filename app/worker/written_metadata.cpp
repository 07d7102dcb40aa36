/*
 * Compares a requested draft with what was read back, and a staged file with the bytes it should
 * hold. The draft check goes through single fields, multiple values, custom fields, artwork and
 * lyrics, and stops at the first loss, which it words in `error`. Only entries present in the
 * request are compared, so other stored data does not fail it. The staged check reads the device
 * twice from its start, first for the tag and then for the digest.
 */
#include "worker/written_metadata.h"

#include "media/field_model.h"
#include "media/file_opening.h"
#include "media/sha256.h"

#include <QStringList>

namespace tonewright {

namespace {

// Reading in pieces keeps memory use small for large files and lets a cancel be noticed between
// them.
constexpr qint64 kHashReadBytes = 1048576;

// Track and disc in MP4 are stored as numbers: "03/12" reads back as "3/12".
QString mp4NumberPair(const QString &text) {
    // Empty parts are kept so that "3/" is seen as having one; it is then returned unchanged
    // rather than turned into "3".
    QStringList parts = text.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    for (QString &part : parts) {
        bool ok = !part.isEmpty();
        for (const QChar c : part) ok = ok && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        // toULongLong resets `ok` on overflow, so an overlong row of digits is rejected too. Any
        // part that is not plain digits, or is above 65535, returns the whole text as it was.
        const qulonglong value = ok ? part.toULongLong(&ok) : 0;
        if (!ok || value > 65535) return text;
        part = QString::number(value);
    }
    return parts.join(QLatin1Char('/'));
}

QString normalised(const QString &key, const QString &value, const QString &format) {
    // For these formats, spaces around the requested value may be lost without counting as a loss.
    if (isElementaryStreamFormat(format)) return value.trimmed();
    if (format == QLatin1String("Mp4") && (key == QLatin1String("track") || key == QLatin1String("disc")))
        return mp4NumberPair(value);
    return value;
}

// A single text where a list belongs is a list of one.
QVariantList asList(const QVariant &value) {
    // A missing value becomes an empty list, so it equals a request for no values.
    if (value.typeId() == QMetaType::QString) return {value};
    return value.toList();
}

bool sameValues(const QVariantList &a, const QVariantList &b) {
    // Order and repeats count: "a", "b" does not equal "b", "a".
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].toString() != b[i].toString()) return false;
    return true;
}

} // namespace

bool verifyWrittenMetadata(const QVariantMap &requested, const QVariantMap &stored, const QString &format,
                           QString &error, const QVariantMap &report) {
    for (const QString &key : metadataFieldKeys()) {
        if (!requested.contains(key)) continue;
        const QString want = requested.value(key).toString();
        const QString have = stored.value(key).toString();
        // Only the requested side is normalised. In an Mp4 file a requested track "03/12" passes
        // when "3/12" is stored, while a requested "3/12" fails against a stored "03/12". A field
        // missing from `stored` reads as empty text, so a cleared field passes.
        if (want == have || normalised(key, want, format) == have) continue;
        error = QStringLiteral("The format did not preserve the requested %1. Original preserved.").arg(key);
        return false;
    }

    const QVariantMap multiple = report.value(QStringLiteral("multiple")).toMap();
    const QVariantMap values = requested.value(QStringLiteral("__values")).toMap();
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (sameValues(asList(it.value()), asList(multiple.value(it.key())))) continue;
        error = QStringLiteral("The format did not preserve every requested %1 value. Original preserved.").arg(it.key());
        return false;
    }

    const QString style = report.value(QStringLiteral("customNameStyle")).toString();
    // In these three styles names differing only in case are different fields; in others "Mood"
    // also matches a record called "MOOD".
    const bool exactNames =
        style == QLatin1String("id3") || style == QLatin1String("mp4") || style == QLatin1String("caf");
    const QVariantList records = report.value(QStringLiteral("custom")).toList();
    const QVariantMap custom = requested.value(QStringLiteral("__custom")).toMap();
    for (auto it = custom.cbegin(); it != custom.cend(); ++it) {
        const QString &name = it.key();
        QVariantList storedValues;
        int matched = 0;
        for (const QVariant &item : records) {
            const QVariantMap record = item.toMap();
            const bool byKey = record.value(QStringLiteral("key")).toString().compare(
                                   name, exactNames ? Qt::CaseSensitive : Qt::CaseInsensitive) == 0;
            // An mp4 field may also be requested under its native key, which is compared exactly.
            const bool byNativeKey =
                style == QLatin1String("mp4") && record.value(QStringLiteral("nativeKey")).toString() == name;
            if (!byKey && !byNativeKey) continue;
            ++matched;
            // Values of all matching records are joined in report order, so two records holding
            // "a" and "b" satisfy a request for the list "a", "b".
            storedValues += asList(record.value(QStringLiteral("values")));
        }
        const QVariantList want = asList(it.value());
        // An empty request means that the field must be gone. A record left without values would
        // compare equal as a list, so `matched` has to be 0 as well.
        if (sameValues(want, storedValues) && !(want.isEmpty() && matched > 0)) continue;
        error = QStringLiteral("The format did not preserve custom field %1. Original preserved.").arg(name);
        return false;
    }

    const QString artwork = QStringLiteral("__artwork");
    // Both sides go through the same helper before they are compared; a request without the
    // artwork key skips the test.
    if (requested.contains(artwork) &&
        comparableRecordList(requested.value(artwork)) != comparableRecordList(stored.value(artwork))) {
        error = QStringLiteral("The format did not preserve the requested artwork/type/description. Original preserved.");
        return false;
    }
    const QString lyrics = QStringLiteral("__lyrics");
    if (requested.contains(lyrics) &&
        canonicalRecordSet(requested.value(lyrics)) != canonicalRecordSet(stored.value(lyrics))) {
        error = QStringLiteral("The format did not preserve every requested lyric record and cue. Original preserved.");
        return false;
    }
    return true;
}

bool verifyStagedConversion(QFileDevice &device, const QByteArray &tagBytes, const QByteArray &expectedDigest,
                            const CancelFlag &cancel, QString &error) {
    // Flushing first makes sure that buffered writes are part of what is checked. A file shorter
    // than the tag gives fewer bytes and fails the comparison.
    if (!device.flush() || !device.seek(0) || device.read(tagBytes.size()) != tagBytes) {
        error = QStringLiteral("Converted tag readback failed before publication.");
        return false;
    }
    // Back to the start, because the expected digest covers the tag as well as the audio after it.
    if (!device.seek(0)) {
        error = device.errorString();
        return false;
    }
    Sha256 hash;
    while (!device.atEnd()) {
        if (isCancelled(cancel)) {
            error = QStringLiteral("Cancelled before publication.");
            return false;
        }
        const QByteArray piece = device.read(kHashReadBytes);
        // An empty piece before the end counts as a failure; otherwise the loop could go on
        // without making progress.
        if (piece.isEmpty() || device.error() != QFileDevice::NoError) {
            error = QStringLiteral("Could not verify staged audio.");
            return false;
        }
        hash.add(piece.constData(), static_cast<std::size_t>(piece.size()));
    }
    const auto digest = hash.finish();
    if (QByteArray(reinterpret_cast<const char *>(digest.data()), static_cast<qsizetype>(digest.size())) !=
        expectedDigest) {
        error = QStringLiteral("Staged tag/audio bytes differ from the approved conversion.");
        return false;
    }
    return true;
}

} // namespace tonewright
