// Saving the draft as a new copy that never overwrites.
#include "document/audio_document.h"

#include "worker/elementary_save.h"

#include <QDir>
#include <QFileInfo>

// Hands the snapshot and the draft to a worker that writes them to a new local file, after
// refusing a save that is blocked or has no local target. Playback stops before the job starts,
// and the lambda owns its copies, so later edits do not reach the running save. The remaining
// methods propose a free name and word the refusal.
void AudioDocument::saveCopy(QUrl destination) {
    if (busy() || !loaded()) return;
    if (!metadataSaveAllowed()) {
        setStatus(saveBlockedStatus(), QString());
        return;
    }
    if (!destination.isLocalFile()) {
        setStatus(QStringLiteral("Choose a local destination."), QString());
        return;
    }
    player.stop();
    startJob(QStringLiteral("save"), QStringLiteral("Saving a new copy…"),
             [file = snapshot, edits = draft, target = destination.toLocalFile()](const tonewright::CancelFlag &cancel) {
                 return tonewright::saveCopy(file, edits, target, cancel);
             });
}

QUrl AudioDocument::suggestedCopyUrl() const {
    const QFileInfo source(filePath());
    const QDir folder = source.absoluteDir();
    const QString base = source.completeBaseName();
    // The dot belongs to the suffix, so a name without one gets no trailing dot.
    const QString suffix = source.suffix().isEmpty() ? QString() : QLatin1Char('.') + source.suffix();
    QString proposal = folder.filePath(base + QStringLiteral(" - edited") + suffix);
    // A dangling link takes its name too. No upper bound: a free name exists.
    const auto taken = [](const QString &path) {
        const QFileInfo info(path);
        return info.exists() || info.isSymLink();
    };
    // Starts at 2 because the plain name counts as the first: "song - edited.mp3", then "song -
    // edited 2.mp3".
    for (qint64 counter = 2; taken(proposal); ++counter)
        proposal = folder.filePath(QStringLiteral("%1 - edited %2%3").arg(base).arg(counter).arg(suffix));
    return QUrl::fromLocalFile(proposal);
}

QString AudioDocument::saveBlockedStatus() const {
    return snapshot.format == QLatin1String("Dff")
               ? QStringLiteral("Review and apply the DFF native text choice before saving.")
               : QStringLiteral("Review and apply Compatibility before saving this tag.");
}
