// Lyrics in the draft, and synced lyrics from and to LRC files.
#include "document/audio_document.h"

#include "worker/lrc_files.h"
#include "worker/lyrics_edit.h"

#include <QFileInfo>

namespace {

const QString kLyricsKey = QStringLiteral("__lyrics");
const QString kTime = QStringLiteral("time");
const QString kText = QStringLiteral("text");

// Staged cue times are unsigned 32-bit milliseconds.
constexpr quint64 kMaxCueMs = 4294967295u;

// A bare "file:" address counts as local but names no file, so the path is tested too.
bool isLocalFile(const QUrl &url) { return url.isLocalFile() && !url.toLocalFile().isEmpty(); }

} // namespace

// Goes through fields(), so a staged conversion shows the lyrics it will write.
QVariantList AudioDocument::lyrics() const { return fields().value(kLyricsKey).toList(); }

bool AudioDocument::lyricsWritable() const {
    // Unlike pictures, a report that does not say lyrics are writable means
    // they are not.
    return loaded() && !sourceLocked() && !draft.contains(QStringLiteral("__chapterRepair")) &&
           originalMetadata().value(QStringLiteral("lyricsWritable")).toBool();
}

// Replaces the whole list of records. A refused list leaves the draft as it was and reports the
// validator's reason.
bool AudioDocument::setLyrics(QVariantList records) {
    if (busy() || !lyricsWritable()) return false;
    const QVariantMap reply = tonewright::prepareLyricsEdit(snapshot.raw, records);
    if (!reply.value(QStringLiteral("ok")).toBool()) {
        setStatus(QStringLiteral("Lyrics were not changed."), reply.value(QStringLiteral("error")).toString());
        return false;
    }
    // Equal records succeed quietly, without a signal or a new status. Comparing with the draft
    // itself is enough, because lyricsWritable has already ruled out a staged conversion.
    if (records == draft.value(kLyricsKey).toList()) return true;
    clearRejectedStatus();
    // The records as given, not the validator's normalised form.
    draft.insert(kLyricsKey, records);
    emit fieldsChanged();
    setStatus(QStringLiteral("Lyrics staged. Review before Write Metadata or Save Copy."), QString());
    return true;
}

void AudioDocument::importLrc(QUrl path) {
    if (busy() || !lyricsWritable() || !isLocalFile(path)) return;
    // The earlier review goes first, so that stageLrc cannot apply its cues if the new file fails
    // to read.
    clearLyricImport();
    const QString file = path.toLocalFile();
    startJob(QStringLiteral("lyrics-import"), QStringLiteral("Reading lyrics for timing review\u2026"),
             [file](const tonewright::CancelFlag &cancel) { return tonewright::importLrc(file, cancel); });
}

// Stops at the first cue that does not fit and leaves the earlier ones in the output list, so the
// list is usable only after a true result.
bool AudioDocument::stagedLrcCues(qint64 offset, QVariantList &cues) const {
    const QVariantList source = lyricImport.value(QStringLiteral("cues")).toList();
    cues.clear();
    cues.reserve(source.size());
    for (const QVariant &entry : source) {
        const QVariantMap cue = entry.toMap();
        // Times and offsets are signed 64-bit; a difference that leaves that
        // range is as far outside the timeline as any other.
        qint64 time = 0;
        // A positive offset moves cues earlier: 12,000 ms with an offset of 500 becomes 11,500.
        if (__builtin_sub_overflow(cue.value(kTime).toLongLong(), offset, &time)) return false;
        // One comparison covers both ends: a cue at 200 with an offset of 500 gives -300, which
        // turns into a huge unsigned number and fails like a time that is too late.
        if (static_cast<quint64>(time) > kMaxCueMs) return false;
        const QString text = cue.value(kText).toString();
        // The line break leads each cue after the first, so "One" and "Two" become "One" and
        // "\nTwo". The list is tested before this cue joins it.
        cues.append(QVariantMap{{kTime, time}, {kText, cues.isEmpty() ? text : QStringLiteral("\n") + text}});
    }
    return true;
}

bool AudioDocument::stageLrc(QString language, QString description, bool applyOffset, bool headersReviewed) {
    // Needs a successful import still under review and the caller's word that its headers were
    // looked at.
    if (busy() || !lyricsWritable() || !lyricImport.value(QStringLiteral("ok")).toBool() || !headersReviewed)
        return false;
    // A review without an offset reads as no offset.
    const qint64 offset = applyOffset ? lyricImport.value(QStringLiteral("offsetMs")).toLongLong() : 0;
    QVariantList cues;
    if (!stagedLrcCues(offset, cues)) {
        setStatus(QStringLiteral("Import was not applied."),
                  QStringLiteral("The offset puts a cue outside the supported timeline. Review it instead of "
                                 "clipping cues."));
        return false;
    }
    // The import joins the existing records; nothing is replaced, not even a record with the same
    // language and description.
    QVariantList records = lyrics();
    records.append(QVariantMap{{QStringLiteral("kind"), QStringLiteral("synchronized")},
                               {QStringLiteral("language"), language},
                               {QStringLiteral("description"), description},
                               {QStringLiteral("timestampFormat"), 2},
                               {QStringLiteral("contentType"), 1},
                               {QStringLiteral("cues"), cues}});
    // The review is cleared only after the records are accepted. A refusal, over the language for
    // instance, leaves it in place for another try.
    if (!setLyrics(records)) return false;
    clearLyricImport();
    return true;
}

void AudioDocument::clearLyricImport() {
    if (lyricImport.isEmpty()) return;
    lyricImport.clear();
    emit lyricImportChanged();
}

// The index counts into lyrics(), so unsaved records can be exported too. Writability is not asked
// for, because the document does not change.
void AudioDocument::exportLrc(int index, QUrl destination) {
    const QVariantList records = lyrics();
    if (busy() || index < 0 || index >= records.size() || !isLocalFile(destination)) return;
    const QVariantMap record = records.at(index).toMap();
    const QString target = destination.toLocalFile();
    // The record is copied into the job, so later edits to the draft do not alter what is written.
    startJob(QStringLiteral("lyrics-export"), QStringLiteral("Staging a new lyric file\u2026"),
             [record, target](const tonewright::CancelFlag &cancel) {
                 return tonewright::exportLrc(record, target, cancel);
             });
}

QUrl AudioDocument::suggestedLrcUrl() const {
    if (!loaded()) return {};
    const QFileInfo audio(filePath());
    // Only the last suffix is dropped: "a.b.flac" suggests "a.b.lrc".
    return QUrl::fromLocalFile(audio.absolutePath() + QLatin1Char('/') + audio.completeBaseName() +
                               QStringLiteral(".lrc"));
}
