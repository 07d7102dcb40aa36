// The write review, its confirmation and the protected write in place.
#include "document/audio_document.h"

#include "media/field_model.h"
#include "worker/elementary_save.h"
#include "worker/provider_naming.h"
#include "worker/write_options.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

namespace {

// Shows the draft as before and after text and starts the write only for the state that was
// reviewed. requestWriteMetadata() records the path and the draft, then either emits the review or
// goes straight on; confirmWriteMetadata() compares that record with the present state, uses it up
// and starts the job. In the review rows, "before" comes from the loaded file, while "after" comes
// from the draft or from the report kept by a staged review. The free functions above the members
// only format text.
const QString kCustomPrefix = QStringLiteral("custom:");
const QString kLineBreak = QStringLiteral("\n");

// Built once: the interface shows these titles in place of the keys.
const QHash<QString, QString> &fieldLabels() {
    static const QHash<QString, QString> labels{
        {QStringLiteral("__chapterRepair"), QStringLiteral("Chapter repair")},
        {QStringLiteral("__chapters"), QStringLiteral("Chapters")},
        {QStringLiteral("__lyrics"), QStringLiteral("Lyrics")},
        {QStringLiteral("__artwork"), QStringLiteral("Artwork")},
        {QStringLiteral("albumArtist"), QStringLiteral("Album artist")},
        {QStringLiteral("disc"), QStringLiteral("Disc / total")},
        {QStringLiteral("isrc"), QStringLiteral("ISRC")},
        {QStringLiteral("bpm"), QStringLiteral("BPM")},
        {QStringLiteral("key"), QStringLiteral("Musical key")},
        {QStringLiteral("catalog"), QStringLiteral("Catalog number")},
    };
    return labels;
}

// The home folder shows as "~", but only where it ends at a folder boundary:
// /home/userX is not inside /home/user.
QString abbreviatedFolder(const QString &folder) {
    const QString home = QDir::homePath();
    if (folder == home) return QStringLiteral("~");
    // The slash stays because mid() starts right after the home path: with the home /home/user,
    // /home/user/Music becomes ~/Music.
    if (folder.startsWith(home + QLatin1Char('/'))) return QLatin1Char('~') + folder.mid(home.size());
    return folder;
}

QString listText(const QVariantList &values) {
    // An empty list means that the field has no values on this side, so it gets a word instead of
    // a blank.
    if (values.isEmpty()) return QStringLiteral("(Removed)");
    QStringList lines;
    lines.reserve(values.size());
    for (qsizetype i = 0; i < values.size(); ++i)
        lines.append(QStringLiteral("%1. %2").arg(QString::number(i + 1), values.at(i).toString()));
    return lines.join(kLineBreak);
}

QString seconds(const QVariant &milliseconds) {
    // Three decimals keep the full millisecond: 1500 gives "1.500". A missing time reads as 0 and
    // gives "0.000".
    return QString::number(milliseconds.toDouble() / 1000.0, 'f', 3);
}

QString chaptersText(const QVariantList &records) {
    if (records.isEmpty()) return QStringLiteral("No chapter records");
    QStringList lines;
    for (const QVariant &entry : records) {
        const QVariantMap record = entry.toMap();
        // A protected record shows its reason instead of its details, since it cannot be edited.
        if (record.value(QStringLiteral("readOnly")).toBool()) {
            lines.append(QStringLiteral("Protected · ") + record.value(QStringLiteral("reason")).toString());
            continue;
        }
        const QString kind = record.value(QStringLiteral("kind")).toString();
        lines.append(QStringList{kind, record.value(QStringLiteral("elementId")).toString(),
                                 record.value(QStringLiteral("title")).toString()}
                         .join(QStringLiteral(" · ")));
        if (kind == QLatin1String("chapter")) {
            lines.append(QStringLiteral("%1–%2 s")
                             .arg(seconds(record.value(QStringLiteral("startTime"))),
                                  seconds(record.value(QStringLiteral("endTime")))));
            for (const QString &key : {QStringLiteral("startOffset"), QStringLiteral("endOffset")}) {
                const QVariant value = record.value(key);
                // An offset of 0 and a missing one mean different things, so the missing one is
                // spelled out instead of being converted to a number.
                lines.append(key + QStringLiteral(" · ") +
                             (value.isValid() && !value.isNull() ? value.toString() : QStringLiteral("Unspecified")));
            }
        } else {
            // Records of another kind are treated as contents entries: what matters there is their
            // place in the tree, their order and their children.
            QStringList children;
            for (const QVariant &child : record.value(QStringLiteral("children")).toList())
                children.append(child.toString());
            lines.append(QStringList{record.value(QStringLiteral("topLevel")).toBool() ? QStringLiteral("Top level")
                                                                                        : QStringLiteral("Nested"),
                                     record.value(QStringLiteral("ordered")).toBool() ? QStringLiteral("Ordered")
                                                                                       : QStringLiteral("Unordered"),
                                     children.join(QStringLiteral(", "))}
                             .join(QStringLiteral(" · ")));
        }
    }
    return lines.join(kLineBreak);
}

QString lyricsText(const QVariantList &records) {
    if (records.isEmpty()) return QStringLiteral("No lyric records");
    QStringList lines;
    for (const QVariant &entry : records) {
        const QVariantMap record = entry.toMap();
        const QString kind = record.value(QStringLiteral("kind")).toString();
        // The heading comes before the protection test, so a protected lyric still shows its kind,
        // language and description; chapter records handle this the other way round.
        lines.append(QStringList{kind, record.value(QStringLiteral("language")).toString(),
                                 record.value(QStringLiteral("description")).toString()}
                         .join(QStringLiteral(" · ")));
        if (record.value(QStringLiteral("readOnly")).toBool()) {
            lines.append(QStringLiteral("Protected · ") + record.value(QStringLiteral("reason")).toString());
        } else if (kind == QLatin1String("plain")) {
            lines.append(record.value(QStringLiteral("text")).toString());
        } else {
            // Whatever is not plain counts as timed and gets a line per cue, such as "12.500 s ·
            // text".
            for (const QVariant &cueEntry : record.value(QStringLiteral("cues")).toList()) {
                const QVariantMap cue = cueEntry.toMap();
                lines.append(QStringLiteral("%1 s · %2")
                                 .arg(seconds(cue.value(QStringLiteral("time"))),
                                      cue.value(QStringLiteral("text")).toString()));
            }
        }
    }
    return lines.join(kLineBreak);
}

QString pictureTypeName(int type) {
    // The numbers are the picture types of the ID3 standard. Types without a name here keep their
    // number, so 6 reads "Type 6".
    if (type == 0) return QStringLiteral("Other");
    if (type == 3) return QStringLiteral("Front cover");
    if (type == 4) return QStringLiteral("Back cover");
    return QStringLiteral("Type %1").arg(type);
}

QString artworkText(const QVariantList &pictures) {
    // The count comes first even when it is 0, so removing the last picture still leaves a line to
    // read.
    QStringList lines{QStringLiteral("%1 picture(s)").arg(pictures.size())};
    for (qsizetype i = 0; i < pictures.size(); ++i) {
        const QVariantMap picture = pictures.at(i).toMap();
        QString line = QStringLiteral("%1. %2 · %3")
                           .arg(QString::number(i + 1),
                                pictureTypeName(picture.value(QStringLiteral("type")).toInt()),
                                picture.value(QStringLiteral("mime")).toString());
        const QString description = picture.value(QStringLiteral("description")).toString();
        if (!description.isEmpty()) line += QStringLiteral(" · ") + description;
        // sourceIndex ties a picture to one in the file; without it the image bytes are marked as
        // coming from elsewhere.
        if (!picture.contains(QStringLiteral("sourceIndex"))) line += QStringLiteral(" · new/replaced image");
        lines.append(line);
    }
    return lines.join(kLineBreak);
}

// The values of every row named `name` (exactly), in row order.
QVariantList valuesNamed(const QVariantList &rows, const QString &name) {
    QVariantList values;
    for (const QVariant &entry : rows) {
        const QVariantMap row = entry.toMap();
        // Rows that share a name are joined: one with a and b and another with c give a, b, c. The
        // comparison is case-sensitive.
        if (row.value(QStringLiteral("key")).toString() == name) values += row.value(QStringLiteral("values")).toList();
    }
    return values;
}

} // namespace

void AudioDocument::requestWriteMetadata() {
    if (!loaded() || busy() || !dirty() || !metadataSaveAllowed()) return;
    if (settings.value(QStringLiteral("preventEmptyWrite")).toBool()) {
        // Looks at the fields with the draft applied, so text that was there before and is now
        // cleared does not count. A field of spaces counts as empty.
        const QVariantMap current = fields();
        bool anyText = false;
        for (const QString &key : tonewright::metadataFieldKeys())
            if (!current.value(key).toString().trimmed().isEmpty()) anyText = true;
        if (!anyText) {
            setStatus(QStringLiteral("Write blocked."),
                      QStringLiteral("Clearing every standard field is blocked in Settings."));
            return;
        }
    }
    // Recorded before either way out, because confirmWriteMetadata() refuses a state that does not
    // match this record, even when it is called directly from here.
    reviewedWritePath = filePath();
    reviewedWriteDraft = draft;
    const bool cdgReminder = pairedCdgExists() && settings.value(QStringLiteral("warnCdg")).toBool();
    // The question is skipped only if three things hold: the metadata is not frozen, confirmWrite
    // is off and no CDG reminder is due. A paired CDG file with warnCdg on therefore asks even
    // when confirmations are switched off.
    if (!metadataFrozen() && !settings.value(QStringLiteral("confirmWrite")).toBool() && !cdgReminder) {
        confirmWriteMetadata();
        return;
    }
    emit writeConfirmationRequested(writeReview());
}

void AudioDocument::confirmWriteMetadata() {
    if (busy() || !loaded() || !dirty()) return;
    // Catches an edit or another file loaded while the question was open; what is written must be
    // what the user saw.
    const bool reviewed = reviewedWritePath == filePath() && reviewedWriteDraft == draft;
    // Cleared whatever the outcome, so one review permits one write. A second call finds an empty
    // path and asks for a new review.
    reviewedWritePath.clear();
    reviewedWriteDraft.clear();
    if (!reviewed) {
        setStatus(QStringLiteral("Review metadata again before writing."), QString());
        return;
    }
    // The player lets go of the file before it is replaced.
    player.stop();
    player.setSource(QUrl());
    resetSpectrum();
    emit transportChanged();

    // The values are matched by position and are all bool, so swapping two would still compile.
    // The order has to follow the members of WriteOptions.
    const tonewright::WriteOptions options{
        settings.value(QStringLiteral("backupBeforeWrite")).toBool(),
        settings.value(QStringLiteral("preserveModifiedTime")).toBool(),
        settings.value(QStringLiteral("verifyAfterWrite")).toBool(),
        settings.value(QStringLiteral("preventEmptyWrite")).toBool(),
    };
    startJob(QStringLiteral("write"), QStringLiteral("Preparing a protected metadata write…"),
             [file = snapshot, edits = draft, options](const tonewright::CancelFlag &cancel) {
                 return tonewright::saveInPlace(file, edits, options, cancel);
             });
}

void AudioDocument::cancelWriteMetadata() {
    // Forgetting the record makes a late confirmation fail until the write is requested again. The
    // draft itself is kept.
    reviewedWritePath.clear();
    reviewedWriteDraft.clear();
}

bool AudioDocument::pairedCdgExists() const {
    const QFileInfo audio(filePath());
    const QDir folder = audio.absoluteDir();
    // Cuts the last suffix only, so "song.live.mp3" pairs with "song.live.cdg".
    const QString base = audio.completeBaseName();
    // Exactly these two spellings: a mixed-case extension is not a pair.
    for (const QString &suffix : {QStringLiteral(".cdg"), QStringLiteral(".CDG")})
        if (QFileInfo::exists(folder.filePath(base + suffix))) return true;
    return false;
}

QVariantMap AudioDocument::writeReview() const {
    QVariantList changes;
    // One row per modified field, in the order modifiedFields() gives, so unchanged fields do not
    // appear.
    for (const QString &key : modifiedFields()) changes.append(writeReviewRow(key));
    const QFileInfo file(filePath());
    return {
        {QStringLiteral("fileName"), file.fileName()},
        {QStringLiteral("folder"), abbreviatedFolder(file.absolutePath())},
        {QStringLiteral("path"), filePath()},
        {QStringLiteral("changes"), changes},
        {QStringLiteral("backup"), settings.value(QStringLiteral("backupBeforeWrite")).toBool()},
        {QStringLiteral("cdgReminder"), pairedCdgExists() && settings.value(QStringLiteral("warnCdg")).toBool()},
    };
}

QString AudioDocument::fieldReviewLabel(const QString &key) const {
    QString label = key.startsWith(kCustomPrefix) ? QStringLiteral("Custom · ") + key.mid(kCustomPrefix.size()) : key;
    // Looked up by the full key, prefix included: the standard "key" becomes "Musical key", while
    // a custom field of that name keeps "Custom · key". Without an entry the label made above
    // stays.
    label = fieldLabels().value(key, label);
    // Comes after the lookup so that it wins over the "Custom · " label.
    if (key.startsWith(kCustomPrefix) && isProviderName(key.mid(kCustomPrefix.size())))
        label = QStringLiteral("Karaoke Provider");
    // The test for empty matters because at(0) may not be called on an empty text. "title" becomes
    // "Title" here, which is why the table does not list it.
    if (!label.isEmpty()) label[0] = label.at(0).toUpper();
    return label;
}

QVariantMap AudioDocument::writeReviewRow(const QString &key) const {
    QString label = fieldReviewLabel(key);
    QString before;
    QString after;
    if (key == QLatin1String("__dff")) {
        label = QStringLiteral("Native DFF title / artist");
        before = nativeDffReviewText(originalMetadata().value(QStringLiteral("nativeDff")).toMap());
        // Taken from the report kept since the preview, as the draft holds only the chosen action
        // and the digest. The report must therefore outlive staging.
        after = nativeDffReviewText(dffNativeReport.value(QStringLiteral("target"))
                                        .toMap()
                                        .value(QStringLiteral("nativeDff"))
                                        .toMap()) +
                QStringLiteral("\nChoice: ") + dffNativeAction;
    } else if (key == QLatin1String("__id3v1")) {
        label = QStringLiteral("Trailing ID3v1");
        before = id3v1ReviewText(originalMetadata().value(QStringLiteral("id3v1")).toMap());
        // The same formatter serves both sides, so their lines can be compared one by one.
        after = id3v1ReviewText(secondaryReport.value(QStringLiteral("target")).toMap());
    } else if (key == QLatin1String("__chapterRepair")) {
        before = QStringLiteral("Original chapter records and contents");
        after = chapterRepairReviewText();
    } else if (key == QLatin1String("__id3")) {
        label = QStringLiteral("ID3 compatibility");
        // A file without a recorded ID3 version is shown as ID3v2.4.
        before = QStringLiteral("ID3v2.%1").arg(snapshot.id3Version != 0 ? snapshot.id3Version : 4);
        after = compatibilityReviewText();
    } else {
        before = reviewValueText(key, false);
        after = reviewValueText(key, true);
    }
    return {{QStringLiteral("field"), key},
            {QStringLiteral("label"), label},
            {QStringLiteral("before"), before},
            {QStringLiteral("after"), after}};
}

QString AudioDocument::compatibilityReviewText() const {
    // One substitution pass, so no text from the report is read as a placeholder.
    const auto count = [this](const char *name) {
        // A count missing from the report reads as 0. Going through toLongLong() also accepts the
        // doubles that integers become on their way through the interface.
        return QString::number(compatibilityReport.value(QLatin1String(name)).toLongLong());
    };
    // The version comes from the staged plan, the encoding and the counts from its report, and the
    // number of pages from the set the user acknowledged.
    QString text = QStringLiteral("ID3v2.%1 · %2\n%3 archived · %4 discarded · %5 restored\nAll %6 decision pages "
                                  "reviewed. Archived fields are unavailable to other players.")
                       .arg(QString::number(compatibilityPlan.value(QStringLiteral("version")).toInt()),
                            compatibilityReport.value(QStringLiteral("encoding")).toString(), count("archives"),
                            count("discarded"), count("restored"), QString::number(reviewedPages.size()));
    // A tag that needed the legacy conversion gets two more facts: its structure was normalized,
    // and whether the original was archived.
    if (legacyConversionRequired())
        text += QStringLiteral("\nStructure normalization acknowledged. Exact original tag archive: %1. Automatic "
                               "restoration is not available.")
                    .arg(compatibilityReport.value(QStringLiteral("sourceArchived")).toBool()
                             ? QStringLiteral("kept privately")
                             : QStringLiteral("omitted"));
    return text;
}

QString AudioDocument::chapterRepairReviewText() const {
    const QVariantList removed = chapterRepairReview.value(QStringLiteral("removed")).toList();
    QStringList lines;
    for (const QVariant &entry : removed) {
        const QVariantMap removal = entry.toMap();
        const QVariantMap record = removal.value(QStringLiteral("record")).toMap();
        // sourceIndex is shown as reported, without the + 1 that the numbered lists add.
        lines.append(QStringLiteral("#%1 · %2 · %3 · %4")
                         .arg(QString::number(removal.value(QStringLiteral("sourceIndex")).toLongLong()),
                              record.value(QStringLiteral("kind")).toString(),
                              record.value(QStringLiteral("elementId")).toString(),
                              removal.value(QStringLiteral("cause")).toString()));
    }
    // Read from the draft, which is what the write receives, while the list of removed records
    // comes from the kept review.
    const bool rebuild =
        draft.value(QStringLiteral("__chapterRepair")).toMap().value(QStringLiteral("rebuildContents")).toBool();
    return QStringLiteral("Remove %1 inspected records; %2.\n%3")
        .arg(QString::number(removed.size()),
             rebuild ? QStringLiteral("Rebuild contents from retained chapters")
                     : QStringLiteral("Retain existing contents"),
             lines.join(kLineBreak));
}

QString AudioDocument::nativeDffReviewText(const QVariantMap &report) {
    const QVariantMap native = report.value(QStringLiteral("fields")).toMap();
    const auto line = [&native](const QString &key) {
        return key + QStringLiteral(": ") +
               (native.contains(key) ? native.value(key).toString() : QStringLiteral("(Absent)"));
    };
    return line(QStringLiteral("title")) + kLineBreak + line(QStringLiteral("artist"));
}

QString AudioDocument::id3v1ReviewText(const QVariantMap &report) {
    // Without a tag the fields are skipped, so the row does not show a column of empty values.
    if (!report.value(QStringLiteral("present")).toBool()) return QStringLiteral("No ID3v1 tag");
    const QVariantMap values = report.value(QStringLiteral("fields")).toMap();
    QStringList lines{QStringLiteral("ID3v%1 · Latin-1").arg(report.value(QStringLiteral("version")).toString())};
    // Empty fields are listed too, which gives two present tags the same lines in the same order.
    for (const QString &key : tonewright::standardFieldKeys())
        lines.append(key + QStringLiteral(": ") + values.value(key).toString());
    return lines.join(kLineBreak);
}

QString AudioDocument::reviewValueText(const QString &key, bool after) const {
    if (key.startsWith(kCustomPrefix)) return customReviewText(key.mid(kCustomPrefix.size()), after);
    // The side is chosen here once: the fields with the draft applied, or the model as it was
    // loaded.
    const QVariantMap source = after ? fields() : snapshot.fieldModel;
    // These three keys hold lists of records, which a plain text conversion would turn into an
    // empty string, so they branch off before the general case.
    if (key == QLatin1String("__chapters")) return chaptersText(source.value(key).toList());
    if (key == QLatin1String("__lyrics")) return lyricsText(source.value(key).toList());
    if (key == QLatin1String("__artwork")) return artworkText(source.value(key).toList());

    const QVariantList values = after ? fieldValues(key)
                                      : originalMetadata().value(QStringLiteral("multiple")).toMap().value(key).toList();
    // Several values are numbered one per line; the joined text of the field would hide where one
    // ends and the next begins.
    if (values.size() > 1) return listText(values);
    // A value list in the draft is shown as a list even with fewer than two entries, so one value
    // reads "1. Rock" and none reads "(Removed)".
    if (draft.value(QStringLiteral("__values")).toMap().contains(key)) return listText(values);
    return source.value(key).toString();
}

QString AudioDocument::customReviewText(const QString &name, bool after) const {
    if (!after) return listText(valuesNamed(originalMetadata().value(QStringLiteral("custom")).toList(), name));
    // With a staged conversion the values come from the custom rows in effect, as a field can then
    // change without an entry of its own under __custom.
    if (draft.contains(QStringLiteral("__id3"))) return listText(valuesNamed(customFields(), name));
    // An entry with an empty list stands for a deleted field, which listText() words as
    // "(Removed)".
    return listText(draft.value(QStringLiteral("__custom")).toMap().value(name).toList());
}
