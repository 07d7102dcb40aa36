/*
 * Decides whether planned renames may go ahead, first for a single move against the disk and then
 * for all ready rows against each other. The single check rereads the source and compares it with
 * the recorded identity and size before it looks at the target. The collision check touches no
 * files: it groups rows by folded name and blocks those that share one.
 */
#include "worker/rename_checks.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

namespace tonewright {

namespace {

using RowsByKey = QHash<QString, QSet<qsizetype>>;

// Each key holds a set of row indexes, so a row that uses the same name twice counts once and does
// not collide with itself.
void blockSharedKeys(const RowsByKey &table, RenameResult &result) {
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        if (it.value().size() < 2) continue;
        for (const qsizetype row : it.value())
            blockRenameRow(result.rows[row],
                           QStringLiteral("Two selected files share a source or destination name. Adjust the rules "
                                          "or scope."));
    }
}

} // namespace

QString validateRenameRow(const RenameOperation &operation, const CancelFlag &cancel, const StableReadHooks &hooks) {
    QByteArray identity;
    qint64 size = -1;
    if (const QString error = readStableFile(operation.source, identity, size, cancel, hooks); !error.isEmpty())
        return error;
    if (identity != operation.identity || size != operation.size)
        return QStringLiteral("Source changed since preview. Preview again.");
    // The target's text must be the source's folder and a name: a cleaned
    // comparison would pass "folder/link/../name", which the system resolves
    // through the link to somewhere else.
    const QFileInfo target(operation.target);
    const QString name = target.fileName();
    if (name.isEmpty() || QDir(QFileInfo(operation.source).absolutePath()).filePath(name) != operation.target)
        return QStringLiteral("Renames must stay in the same folder.");
    // On a volume that ignores case, renaming "song.mp3" to "Song.mp3" finds the target existing;
    // the identity test lets it through because both names are one file. A link is refused before
    // that, even a dangling one.
    if (target.isSymLink() || (target.exists() && !sameFileIdentity(operation.source, operation.target)))
        return QStringLiteral("Destination already exists. Nothing is overwritten.");
    return {};
}

void checkRenameCollisions(RenameResult &result) {
    RowsByKey targets;
    RowsByKey sources;
    for (qsizetype row = 0; row < result.rows.size(); ++row) {
        if (!result.rows[row].ready) continue;
        for (const RenameOperation &operation : std::as_const(result.rows[row].operations)) {
            targets[renameNameKey(operation.target)].insert(row);
            sources[renameNameKey(operation.source)].insert(row);
        }
    }
    // Both tables are complete before a row is blocked, so a row blocked for its target still
    // counts when sources are compared.
    blockSharedKeys(targets, result);
    blockSharedKeys(sources, result);
}

QString renameNameKey(const QString &path) {
    // "SONG.mp3" and "song.mp3" get one key, as do an accented letter stored as one code point and
    // the same letter with a combining accent.
    return path.normalized(QString::NormalizationForm_C).toCaseFolded();
}

} // namespace tonewright
