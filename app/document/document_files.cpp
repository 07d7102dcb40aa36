// The file list, opening, pending actions and the current file's
// descriptive properties.
#include "document/audio_document.h"

#include "media/audio_formats.h"
#include "media/file_opening.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QLocale>
#include <QSet>

namespace {

// Applied twice in requestFiles: to the raw selection before any file is looked at, and to the
// combined list after duplicates are gone.
constexpr qsizetype kMaxFiles = 1000;

// The canonical path of a selected URL, or empty when it is not a readable,
// regular, local audio file with an admitted extension. Links are refused
// even when they lead to such a file.
QString admittedPath(const QVariant &value, const QSet<QString> &extensions) {
    const QUrl url = value.toUrl();
    if (!url.isLocalFile()) return {};
    const QFileInfo info(url.toLocalFile());
    // isFile() follows links and would accept one that leads to a regular file, so links need a
    // test of their own. It covers the last path component; linked folders are resolved by
    // canonicalFilePath below.
    if (info.isSymLink() || !info.isFile() || !info.isReadable()) return {};
    // The suffix is lowered first, so TRACK.FLAC matches an admitted "flac"; the set has to hold
    // lower-case entries for this to work.
    if (!extensions.contains(info.suffix().toLower())) return {};
    return info.canonicalFilePath();
}

} // namespace

void AudioDocument::requestFiles(QVariantList urls) { requestFiles(std::move(urls), false); }

// All or nothing: one refused file or an overlong list leaves the file list and any pending action
// untouched. On success the first selected file is opened, also when the selection is appended.
void AudioDocument::requestFiles(QVariantList urls, bool append) {
    if (busy() || urls.isEmpty()) return;
    if (urls.size() > kMaxFiles) {
        setStatus(QStringLiteral("Choose at most 1,000 audio files."), QString());
        return;
    }
    // Built on the first call and reused for the life of the program.
    static const QSet<QString> extensions = [] {
        const QStringList admitted = tonewright::supportedAudioExtensions();
        return QSet<QString>(admitted.cbegin(), admitted.cend());
    }();
    QStringList selection;
    QSet<QString> selected;
    selection.reserve(urls.size());
    selected.reserve(urls.size());
    for (const QVariant &url : urls) {
        const QString path = admittedPath(url, extensions);
        if (path.isEmpty()) {
            setStatus(QStringLiteral("Choose readable local audio files."),
                      QStringLiteral("The selection includes an unsupported, missing or symbolic-link file."));
            return;
        }
        // Compares canonical paths, so one file reached through two folder links is listed once,
        // at its first position.
        if (!selected.contains(path)) {
            selected.insert(path);
            selection.append(path);
        }
    }
    // The selection holds each path once already; only an appended one
    // needs the listed paths looked up.
    QStringList combined = append ? files : selection;
    if (append) {
        // Listed files keep their places and new ones follow in selection order: [a, b] with [b,
        // c] appended gives [a, b, c].
        QSet<QString> listed(combined.cbegin(), combined.cend());
        for (const QString &path : selection) {
            if (listed.contains(path)) continue;
            listed.insert(path);
            combined.append(path);
        }
    }
    // Duplicates do not count: 999 listed files plus two selected ones, one of them already
    // listed, make exactly 1,000 and pass.
    if (combined.size() > kMaxFiles) {
        setStatus(QStringLiteral("The file list is limited to 1,000 audio files."), QString());
        return;
    }
    // When the first choice is already open, only the list changes. Nothing is read again, so
    // unsaved edits survive without a question. A waiting action rules this out, and the request
    // then replaces it below.
    if (loaded() && selection.first() == filePath() && pendingAction == PendingAction::None) {
        files = combined;
        emit filesChanged();
        return;
    }
    // The new list waits here until continuePending lets the open go ahead; cancelling leaves the
    // visible list as it was.
    pendingFiles = combined;
    pendingPath = selection.first();
    pendingAction = PendingAction::Open;
    continuePending();
}

void AudioDocument::requestOpen(QUrl path) { requestFiles(QVariantList{QVariant(path)}, false); }

void AudioDocument::selectFile(int index) {
    if (busy() || index < 0 || index >= files.size() || index == currentFileIndex()) return;
    pendingFiles = files;
    pendingPath = files.at(index);
    pendingAction = PendingAction::Open;
    continuePending();
}

void AudioDocument::navigateFiles(int offset) {
    if (busy()) return;
    // Widened so that a large offset cannot overflow int. With no current file in the list the
    // index is -1, and an offset of 1 then leads to the first entry.
    const qint64 target = qint64(currentFileIndex()) + offset;
    if (target < 0 || target >= files.size() || target == currentFileIndex()) return;
    selectFile(int(target));
}

// The one gate for opening, closing and leaving. It can be called again at any time: without a
// pending action, or while a job runs, it does nothing.
void AudioDocument::continuePending() {
    if (busy() || pendingAction == PendingAction::None) return;
    // The action stays pending while the user is asked; resolvePending or cancelPending then
    // settles it.
    if (dirty() || audioEdited) {
        emit unsavedChanges();
        return;
    }
    // Copied and cleared before acting, so that a slot which makes a new request in answer to
    // these signals does not have it wiped afterwards.
    const PendingAction action = pendingAction;
    const QString path = pendingPath;
    pendingAction = PendingAction::None;
    pendingPath.clear();
    switch (action) {
    case PendingAction::Close: emit closeApproved(); break;
    case PendingAction::ExternalNavigation: emit externalNavigationApproved(); break;
    case PendingAction::Open:
        // Handed on rather than made current: adoptFileResult turns it into the file list once the
        // opened file is adopted.
        openingFiles = pendingFiles;
        pendingFiles.clear();
        startOpen(path);
        break;
    case PendingAction::None: break;
    }
}

void AudioDocument::startOpen(const QString &path) {
    player.stop();
    // The path is captured by value, because the string belongs to the caller and need not outlive
    // this call.
    startJob(QStringLiteral("open"), QStringLiteral("Reading metadata and checking file identity\u2026"),
             [path](const tonewright::CancelFlag &cancel) { return tonewright::inspectForOpen(path, cancel); });
}

void AudioDocument::requestClose() {
    // Unlike the other requests, closing is accepted during a job and takes the place of any
    // action already waiting. The job is asked to stop, and the close goes ahead when
    // continuePending runs with nothing busy.
    pendingAction = PendingAction::Close;
    if (!busy()) {
        continuePending();
        return;
    }
    // No flag may exist even while busy, hence the test. Setting it only asks for a stop; it does
    // not wait for one.
    if (cancelFlag) cancelFlag->exchange(true);
    emit cancelPreparationWork();
}

void AudioDocument::requestExternalNavigation() {
    if (busy()) return;
    pendingAction = PendingAction::ExternalNavigation;
    continuePending();
}

void AudioDocument::resolvePending(QString action) {
    if (busy()) return;
    if (action == QLatin1String("discard")) {
        if (loaded()) {
            draft = snapshot.fieldModel;
            chapterRepairBase.clear();
            chapterRepairReview.clear();
            discardCompatibility();
            discardSecondary();
            discardDffNative();
            changeReason = QStringLiteral("revert");
            emit fieldsChanged();
            emit documentChanged();
            setStatus(QStringLiteral("Edits reverted."), QString());
        }
        // Goes through the gate again instead of acting directly, so the unsaved-changes test
        // applies to the state after the discard.
        continuePending();
    } else if (action == QLatin1String("save")) {
        // The pending action is kept here, so it can continue after the save. An unknown answer
        // counts as cancel and drops it.
        emit saveCopyRequested();
    } else {
        dropPending();
    }
}

void AudioDocument::cancelPending() { dropPending(); }

void AudioDocument::dropPending() {
    pendingAction = PendingAction::None;
    pendingPath.clear();
    pendingFiles.clear();
}

void AudioDocument::revealFile() {
    if (!loaded()) return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(filePath()).absolutePath()));
}

void AudioDocument::adoptFileResult(const tonewright::FileSnapshot &adopted) {
    // Cleared before a source is attached, because onPlayerSourceChanged ignores the document's
    // own file while a preview is marked as playing.
    processedPreview = false;
    player.stop();
    player.setSource(QUrl());
    playbackError.clear();
    resetSpectrum();

    // Read before the snapshot is replaced below, since it is needed to find the old entry in the
    // list.
    const QString oldPath = filePath();
    const qsizetype oldIndex = files.indexOf(oldPath);
    // A waiting list marks the result of an open and replaces the file list; it is cleared so that
    // a later save is not taken for another open. A result at the same path, or for an unlisted
    // file, leaves a filled list alone.
    if (!openingFiles.isEmpty()) {
        files = openingFiles;
        openingFiles.clear();
    } else if (oldIndex == -1 || adopted.path == oldPath) {
        if (files.isEmpty()) files = QStringList{adopted.path};
    } else {
        // Saved under another path: the copy takes the original's place.
        files[oldIndex] = adopted.path;
        // The waiting list gets the same replacement: if b was saved as d while [a, b, c] waits
        // for an open, it becomes [a, d, c], and the old path does not return with it.
        const qsizetype pendingIndex = pendingFiles.indexOf(oldPath);
        if (pendingIndex != -1) pendingFiles[pendingIndex] = adopted.path;
    }

    structureCheck.clear();
    emit structureCheckChanged();
    // Snapshot and draft change together, because edits are found by comparing the two.
    snapshot = adopted;
    draft = snapshot.fieldModel;
    chapterRepairBase.clear();
    chapterRepairReview.clear();
    discardCompatibility();
    discardSecondary();
    discardDffNative();
    emit filesChanged();
    // Needs the new snapshot: the key of the decoded copy is built from its path and hash.
    attachOriginalSource();
    emit documentChanged();
    emit fieldsChanged();
    emit transportChanged();
}

void AudioDocument::acceptBatchWrite(const tonewright::FileResult &result) {
    // Results for other files are ignored, and so is one that arrives over unsaved edits, since
    // adopting it would replace the draft.
    if (!result.ok || dirty() || result.file.path != filePath()) return;
    lastBackupPath = result.backupPath;
    changeReason = QStringLiteral("batch-write");
    adoptFileResult(result.file);
    setStatus(QStringLiteral("Metadata written and verified by the batch editor."), QString());
}

void AudioDocument::acceptRenames(const QVariantMap &paths) {
    if (paths.isEmpty()) return;
    // Each entry is looked up once, so results are not followed further: with a to b and b to a in
    // the map, the two names simply swap.
    for (QString &path : files) {
        const auto it = paths.constFind(path);
        if (it != paths.constEnd()) path = it.value().toString();
    }
    // Still finds the old name, because the loop changed the list and not the snapshot.
    const auto current = paths.constFind(filePath());
    if (current != paths.constEnd()) {
        snapshot.path = current.value().toString();
        discardCompatibility();
        discardSecondary();
        discardDffNative();
        // The reviewed write was recorded for the old path, so it must not stand as a review for
        // the new one.
        reviewedWritePath.clear();
        reviewedWriteDraft.clear();
        changeReason = QStringLiteral("rename");
        emit documentChanged();
    }
    emit filesChanged();
    setStatus(QStringLiteral("File names updated. Metadata and audio bytes were not edited."), QString());
}

QVariantList AudioDocument::fileEntries() const {
    QVariantList rows;
    rows.reserve(files.size());
    for (const QString &path : files) {
        const QFileInfo info(path);
        rows.append(QVariantMap{{QStringLiteral("path"), path},
                                {QStringLiteral("name"), info.fileName()},
                                {QStringLiteral("folder"), info.absolutePath()}});
    }
    return rows;
}

// Gives -1 both when nothing is open and when the open file is not in the list.
int AudioDocument::currentFileIndex() const { return loaded() ? int(files.indexOf(filePath())) : -1; }

QString AudioDocument::fileName() const { return loaded() ? QFileInfo(filePath()).fileName() : QString(); }

QString AudioDocument::fileExtension() const { return QFileInfo(filePath()).suffix().toLower(); }

QString AudioDocument::formatLabel() const {
    // An empty format is shown as MP3.
    return snapshot.format.isEmpty() ? QStringLiteral("MP3") : snapshot.format.toUpper();
}

QString AudioDocument::sizeDescription() const {
    if (!loaded()) return {};
    // Binary units with two decimals: 1,572,864 bytes read as 1.50 MiB, with the decimal sign of
    // the user's locale.
    return QLocale().formattedDataSize(snapshot.size, 2, QLocale::DataSizeIecFormat);
}

QString AudioDocument::tagDescription() const {
    // A named tag type or a staged conversion comes first, so the conversion notice disappears
    // once the conversion is in the draft.
    if (!snapshot.tagType.isEmpty() || compatibilityStaged()) return tagVersionLabel();
    if (legacyConversionRequired())
        return QStringLiteral("ID3v2.%1 \u00B7 conversion required").arg(snapshot.id3Version);
    if (!loaded()) return {};
    if (snapshot.id3Version != 0) return QStringLiteral("ID3v2.%1 \u00B7 version preserved").arg(snapshot.id3Version);
    return QStringLiteral("No ID3v2 tag \u00B7 creates v2.4");
}

QString AudioDocument::tagVersionLabel() const {
    if (!loaded()) return {};
    if (!snapshot.tagType.isEmpty()) {
        static const QHash<QString, QString> names{
            {QStringLiteral("VorbisComments"), QStringLiteral("Vorbis comments")},
            {QStringLiteral("Mp4Ilst"), QStringLiteral("MP4 tags")},
            {QStringLiteral("Ape"), QStringLiteral("APEv2")},
            {QStringLiteral("Id3v2"), QStringLiteral("ID3v2")},
            {QStringLiteral("Asf"), QStringLiteral("ASF tags")},
            {QStringLiteral("CafInfo"), QStringLiteral("CAF text")},
            {QStringLiteral("DffNative"), QStringLiteral("DFF native text")},
        };
        // A type missing from the table is shown under its own identifier instead of as blank.
        return names.value(snapshot.tagType, snapshot.tagType);
    }
    if (compatibilityStaged())
        return QStringLiteral("ID3v2.%1 \u00B7 draft").arg(compatibilityPlan.value(QStringLiteral("version")).toInt());
    // A version of 0 means there is no ID3v2 tag. An ID3v1 tag is added to either form, so version
    // 3 with an ID3v1 version of 1.1 reads "ID3v2.3 + v1.1".
    QString label = snapshot.id3Version != 0 ? QStringLiteral("ID3v2.%1").arg(snapshot.id3Version)
                                             : QStringLiteral("No ID3v2 tag");
    const QVariantMap id3v1 = originalMetadata().value(QStringLiteral("id3v1")).toMap();
    if (id3v1.value(QStringLiteral("present")).toBool())
        label += QStringLiteral(" + v%1").arg(id3v1.value(QStringLiteral("version")).toString());
    if (secondaryStaged()) label += QStringLiteral(" \u00B7 secondary draft");
    return label;
}

// Follows the same switch as fields(): while a conversion is staged, readers see its target and
// not the tag on disk.
QVariantMap AudioDocument::metadataDetails() const {
    if (draft.contains(QStringLiteral("__id3"))) return compatibilityReport.value(QStringLiteral("target")).toMap();
    return originalMetadata();
}

bool AudioDocument::metadataSaveAllowed() const {
    if (!loaded()) return false;
    // A file that must be converted first can be saved only with the conversion in the draft.
    if (legacyConversionRequired() && !draft.contains(QStringLiteral("__id3"))) return false;
    // A changed DFF draft needs its native edit staged as well; an unchanged one passes.
    if (snapshot.format == QLatin1String("Dff") && draft != snapshot.fieldModel && !dffNativeStaged()) return false;
    return true;
}
