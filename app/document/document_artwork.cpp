// Pictures in the draft: import, replace, describe, remove and extract.
#include "document/audio_document.h"

#include "worker/artwork_files.h"

namespace {

// Pictures live in the draft under one key, as a list of maps whose image bytes are Base64 text.
// An edit copies that list out, alters the copy, puts it back and emits fieldsChanged, so an edit
// refused halfway leaves the draft as it was. Import and replace run in two stages: the request
// notes its target in replaceIndex and starts a job, and applyArtworkImport merges the job's
// picture later. Reading the rows goes through a memo keyed by the Base64 text, so sizes and
// previews are not rebuilt on each read.
const QString kArtworkKey = QStringLiteral("__artwork");
const QString kData = QStringLiteral("data");
const QString kMime = QStringLiteral("mime");
const QString kType = QStringLiteral("type");
const QString kDescription = QStringLiteral("description");
const QString kReadOnly = QStringLiteral("readOnly");

constexpr qsizetype kMaxPictures = 64;
// Compared with the sum of decoded picture bytes, not with the longer Base64 text.
constexpr qint64 kMaxDraftArtworkBytes = 16777216;
// One picture for each type from 0 to kMaxPictureType. With fewer than 21 pictures at least one of
// those types is free, so the search in applyArtworkImport ends at 20 or below.
constexpr qsizetype kMaxApePictures = 21;
constexpr int kMaxPictureType = 20;
constexpr int kFrontCover = 3;
constexpr qsizetype kMaxDescriptionChars = 1024;

// The bytes Base64 text decodes to when every character outside the
// alphabet is skipped (as a lenient decoder of the text as Latin-1 does):
// each alphabet character carries six bits, and an incomplete last byte is
// dropped. Counting is much cheaper than decoding 16 MiB on every read.
qint64 base64DecodedBytes(const QString &text) {
    const QChar *units = text.constData();
    const qsizetype length = text.size();
    qint64 digits = 0;
    // Branch-free, so the compiler can count many characters at once.
    for (qsizetype i = 0; i < length; ++i) {
        const unsigned unit = units[i].unicode();
        // The subtraction is unsigned, so a character below the start of a range wraps to a huge
        // number and fails the comparison. Padding '=' matches no range and is not counted.
        digits += ((unit - 'A') < 26u) | ((unit - 'a') < 26u) | ((unit - '0') < 10u) | (unit == '+') | (unit == '/');
    }
    // "TWFu" has 4 digits, 24 bits, 3 bytes. "TQ==" has 2 digits, 12 bits, and the division drops
    // the odd 4 bits to leave 1 byte.
    return digits * 6 / 8;
}

// A missing key gives an empty list, so callers need no separate check for a draft without
// pictures.
QVariantList pictureList(const QVariantMap &fieldMap) { return fieldMap.value(kArtworkKey).toList(); }

bool isLocalFile(const QUrl &url) { return url.isLocalFile() && !url.toLocalFile().isEmpty(); }

} // namespace

AudioDocument::ArtworkMemo AudioDocument::artworkMemo(const QString &data) const {
    // Keyed by the text's storage: a memo keeps a reference to the text, so
    // that storage stays alive and unchanged while the memo exists.
    const auto found = artworkMemos.constFind(reinterpret_cast<quintptr>(data.constData()));
    if (found != artworkMemos.cend() && found->data.constData() == data.constData() && found->data.size() == data.size())
        return *found;
    // A miss is counted but not stored here; artwork() is what fills the memo set. A picture that
    // has not been shown yet is counted again on each call.
    ArtworkMemo memo;
    memo.data = data;
    memo.bytes = base64DecodedBytes(data);
    return memo;
}

qint64 AudioDocument::pictureBytes(const QVariantMap &record) const {
    return artworkMemo(record.value(kData).toString()).bytes;
}

QVariantList AudioDocument::artwork() const {
    const QVariantList pictures = pictureList(fields());
    // The next memo set, built beside the old one. Entries for pictures still in the list are
    // carried over, and the rest fall away at the final move, which also drops their hold on the
    // Base64 text.
    QHash<quintptr, ArtworkMemo> used;
    QVariantList rows;
    rows.reserve(pictures.size());
    for (const QVariant &picture : pictures) {
        QVariantMap row = picture.toMap();
        const QString data = row.value(kData).toString();
        const auto key = reinterpret_cast<quintptr>(data.constData());
        auto entry = used.find(key);
        // Records that share the same text storage share one entry, so its bytes are counted once.
        if (entry == used.end() || entry->data.size() != data.size()) entry = used.insert(key, artworkMemo(data));
        // A reference into the hash, valid because nothing is inserted into it again before the
        // next pass of the loop.
        ArtworkMemo &kept = *entry;
        QString preview;
        if (!row.value(kReadOnly).toBool()) {
            const QString mime = row.value(kMime).toString();
            // The MIME type is part of the preview URL, so the same bytes under another type need
            // a new one. Read-only pictures never get here and show an empty preview.
            if (kept.preview.isNull() || kept.previewMime != mime) {
                kept.previewMime = mime;
                kept.preview = QStringLiteral("data:") + mime + QStringLiteral(";base64,") + data;
            }
            preview = kept.preview;
        }
        row.insert(QStringLiteral("preview"), preview);
        row.insert(QStringLiteral("size"), kept.bytes);
        rows.append(row);
    }
    // Only the pictures shown now stay remembered.
    artworkMemos = std::move(used);
    return rows;
}

bool AudioDocument::artworkWritable() const {
    if (!loaded() || sourceLocked() || chapterRepairStaged()) return false;
    const QVariantMap raw = originalMetadata();
    // A missing entry counts as writable; an entry that is present decides by its value.
    return !raw.contains(QStringLiteral("artworkWritable")) || raw.value(QStringLiteral("artworkWritable")).toBool();
}

void AudioDocument::importArtwork(QUrl path) {
    if (busy() || !artworkWritable() || !isLocalFile(path)) return;
    // Tested before the job starts, so a full list costs no image check.
    if (pictureList(draft).size() >= kMaxPictures) {
        setStatus(QStringLiteral("At most 64 pictures are supported."), QString());
        return;
    }
    // A negative index tells applyArtworkImport to append.
    replaceIndex = -1;
    startArtworkImport(path.toLocalFile(), QStringLiteral("Checking artwork\u2026"));
}

void AudioDocument::replaceArtwork(int index, QUrl path) {
    // The count does not grow here, so the limit of 64 is not tested.
    if (busy() || !artworkWritable() || index < 0 || index >= pictureList(draft).size() || !isLocalFile(path))
        return;
    replaceIndex = index;
    startArtworkImport(path.toLocalFile(), QStringLiteral("Checking replacement artwork\u2026"));
}

void AudioDocument::startArtworkImport(const QString &imagePath, const QString &progressStatus) {
    // The path is captured by copy, because the callers pass a temporary string.
    startJob(QStringLiteral("artwork-import"), progressStatus, [imagePath](const tonewright::CancelFlag &cancel) {
        return tonewright::importArtwork(imagePath, cancel);
    });
}

bool AudioDocument::applyArtworkImport(const tonewright::FileResult &result) {
    QVariantList pictures = pictureList(draft);
    const int replaced = replaceIndex;
    // Cleared before any return below, so a refused import cannot leave its index behind for the
    // next one.
    replaceIndex = -1;
    // The index is checked again against the list as it is now; if it no longer fits, the picture
    // is appended.
    const bool replacing = replaced >= 0 && replaced < pictures.size();

    QVariantMap picture = result.picture;
    qint64 total = pictureBytes(picture);
    // The picture being replaced is left out of the sum. With 6 and 8 MiB in the draft, replacing
    // the second by 10 MiB gives exactly 16 and passes, while appending those 10 MiB gives 24 and
    // is refused.
    for (qsizetype i = 0; i < pictures.size(); ++i)
        if (!replacing || i != replaced) total += pictureBytes(pictures.at(i).toMap());
    if (total > kMaxDraftArtworkBytes) {
        setStatus(QStringLiteral("Artwork draft exceeds 16 MiB; the added image was refused."), QString());
        return false;
    }

    if (snapshot.format == QLatin1String("Mp4")) picture.insert(kType, 0);
    if (replacing) {
        const QVariantMap old = pictures.at(replaced).toMap();
        // The new image takes over the old type and description. A key the old record lacks keeps
        // the imported value.
        for (const QString &key : {kType, kDescription})
            if (old.contains(key)) picture.insert(key, old.value(key));
        pictures[replaced] = picture;
    } else {
        if (snapshot.tagType == QLatin1String("Ape")) {
            if (pictures.size() >= kMaxApePictures) {
                setStatus(QStringLiteral("APE permits one image per type; replace an existing picture."), QString());
                return false;
            }
            QSet<int> taken;
            for (const QVariant &existing : std::as_const(pictures)) taken.insert(existing.toMap().value(kType).toInt());
            int type = kFrontCover;
            // Front cover is preferred, then the lowest free type: with 3, 0 and 1 taken the new
            // picture gets 2.
            if (taken.contains(type)) {
                type = 0;
                while (taken.contains(type)) ++type;
            }
            picture.insert(kType, type);
        }
        pictures.append(picture);
    }

    draft.insert(kArtworkKey, pictures);
    emit fieldsChanged();
    setStatus(replacing ? QStringLiteral("Artwork replaced in the draft. Review before writing or saving.")
                        : QStringLiteral("Artwork added to the draft. Review before writing or saving."),
              QString());
    return true;
}

bool AudioDocument::setArtworkInfo(int index, int type, QString description) {
    if (busy() || !artworkWritable()) return false;
    QVariantList pictures = pictureList(draft);
    if (index < 0 || index >= pictures.size() || type < 0 || type > kMaxPictureType) return false;
    if (description.size() > kMaxDescriptionChars || description.contains(QChar(u'\0'))) return false;
    if (snapshot.format == QLatin1String("Mp4") && (type != 0 || !description.isEmpty())) return false;
    if (snapshot.tagType == QLatin1String("Ape")) {
        // The picture itself is skipped, so its description can change while its type stays.
        for (qsizetype i = 0; i < pictures.size(); ++i)
            if (i != index && pictures.at(i).toMap().value(kType).toInt() == type) return false;
    }
    QVariantMap picture = pictures.at(index).toMap();
    if (picture.value(kReadOnly).toBool()) return false;

    picture.insert(kType, type);
    picture.insert(kDescription, description);
    pictures[index] = picture;
    draft.insert(kArtworkKey, pictures);
    emit fieldsChanged();
    return true;
}

void AudioDocument::removeArtwork(int index) {
    if (busy() || !artworkWritable()) return;
    QVariantList pictures = pictureList(draft);
    if (index < 0 || index >= pictures.size()) return;
    pictures.removeAt(index);
    // Removing the last picture leaves an empty list under the key, not a missing key.
    draft.insert(kArtworkKey, pictures);
    emit fieldsChanged();
}

void AudioDocument::extractArtwork(int index, QUrl destination) {
    // What is shown is what is saved: the conversion target's pictures while
    // a conversion is staged.
    const QVariantList pictures = pictureList(fields());
    // artworkWritable is not asked, since extraction leaves the draft alone.
    if (busy() || index < 0 || index >= pictures.size() || !isLocalFile(destination)) return;
    // The job gets its own copy of the record, so later edits to the draft do not change what is
    // written.
    const QVariantMap record = pictures.at(index).toMap();
    const QString target = destination.toLocalFile();
    startJob(QStringLiteral("artwork-extract"), QStringLiteral("Extracting artwork\u2026"),
             [record, target](const tonewright::CancelFlag &cancel) {
                 return tonewright::extractArtwork(record, target, cancel);
             });
}
