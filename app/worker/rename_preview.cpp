/*
 * Turns a list of paths into one reviewable row per path, holding the planned moves and the texts
 * to show. Each path goes through reviewFile, which reads the file's digest, asks the planner for
 * a name, validates the move and then deals with the paired CDG file. Each helper reports a
 * refusal as a non-empty string, which blocks that one row while the loop goes on to the next
 * path. Collisions are checked last, over the whole result, because they depend on the targets of
 * all rows.
 */
#include "worker/rename_preview.h"

#include "media/audio_formats.h"
#include "media/file_opening.h"
#include "media/tag_calls.h"
#include "worker/provider_naming.h"
#include "worker/rename_checks.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace tonewright {

namespace {

// These keys must match the ones renameRowMap creates; an insert under another spelling would add
// an entry instead of replacing the initial one.
const QString kStatus = QStringLiteral("status");
const QString kMessage = QStringLiteral("message");
const QString kSidecar = QStringLiteral("sidecar");
// Marks a message as coming from the CDG file, since its refusals block the audio file's row and
// share its message field.
const QString kCdgPrefix = QStringLiteral("CDG: ");

// The text fields of an inspected file, for the planner's placeholders. The
// reserved "__" entries (artwork bytes among them) name nothing a template
// can use, and a large cover would push the request past the planner's bound.
QVariantMap templateFields(const FileResult &inspection) {
    const QVariantMap model = karaokeProviderOf(inspection.file.fieldModel, inspection.file.raw);
    QVariantMap fields;
    // Entries whose value is not a string, such as lists, are dropped as well.
    for (auto it = model.cbegin(); it != model.cend(); ++it)
        if (!it.key().startsWith(QLatin1String("__")) && it.value().typeId() == QMetaType::QString)
            fields.insert(it.key(), it.value());
    return fields;
}

// Plans the paired CD+G file's move into `row`; empty on success, else the refusal.
QString pairCdgFile(RenameRow &row, const QString &audioPath, const QString &target, bool pairCdg,
                    const CancelFlag &cancel, const StableReadHooks &hooks) {
    const QStringList candidates = pairedCdgCandidates(audioPath);
    // Several candidates refuse the row even when pairCdg is off, because this test comes before
    // the switch is looked at.
    if (candidates.size() > 1)
        return QStringLiteral("Multiple paired CDG candidates. Resolve the pair individually first.");
    if (candidates.isEmpty()) return {};
    if (!pairCdg) {
        // The row can still become ready; the text only warns about the broken pair.
        row.view.insert(kSidecar, QStringLiteral("Paired CDG will stay at its old name (pairing will be broken)."));
        return {};
    }
    const QString cdg = candidates.first();
    const QFileInfo planned(target);
    // Only the last suffix is cut from the target, and the CDG suffix keeps its letter case: a
    // target of "/m/A.b.mp3" and a source of "x.CDG" give "/m/A.b.CDG".
    const QString cdgTarget =
        QDir(planned.absolutePath()).filePath(planned.completeBaseName() + u'.' + QFileInfo(cdg).suffix());
    RenameOperation move{cdg, cdgTarget, {}, 0};
    if (const QString error = readStableFile(cdg, move.identity, move.size, cancel, hooks); !error.isEmpty())
        return kCdgPrefix + error;
    if (const QString error = validateRenameRow(move, cancel, hooks); !error.isEmpty()) return kCdgPrefix + error;
    // If the CDG name does not change there is nothing to move, yet the view still shows the pair.
    if (cdg != cdgTarget) row.operations.append(move);
    row.view.insert(kSidecar, QFileInfo(cdg).fileName() + QStringLiteral(" → ") + QFileInfo(cdgTarget).fileName());
    return {};
}

// Judges one file; empty when the row is ready or unchanged, else the refusal.
QString reviewFile(RenameRow &row, const QString &path, const QVariantMap &rules, bool pairCdg, uint index,
                   const CancelFlag &cancel, const StableReadHooks &hooks) {
    // The target starts out as the source and is replaced once the planner has answered; the read
    // below fills in identity and size.
    RenameOperation move{path, path, {}, 0};
    if (const QString error = readStableFile(path, move.identity, move.size, cancel, hooks); !error.isEmpty())
        return error;

    QVariantMap fields;
    const QVariant format = rules.value(QStringLiteral("template"));
    // Tags are read only when the rules hold a non-empty template; otherwise the planner gets an
    // empty field map.
    if (format.typeId() == QMetaType::QString && !format.toString().isEmpty()) {
        const FileResult inspection = inspectForOpen(path, cancel);
        if (!inspection.ok) return inspection.message;
        // The inspection reads the file a second time. Its digest must equal the first one, or the
        // name would be built from tags of other bytes than those the move's identity stands for.
        if (inspection.file.sha256 != move.identity) return QStringLiteral("Source changed during preview.");
        fields = templateFields(inspection);
    }

    const QFileInfo source(path);
    const QVariantMap reply = requestSmartName(source.fileName(), rules, fields, index);
    if (!replySucceeded(reply)) return replyFailureMessage(reply);
    // The planner answers with a name, which is put into the source's folder: "/m/a.mp3" with the
    // reply "B.mp3" becomes "/m/B.mp3".
    move.target = QDir(source.absolutePath()).filePath(reply.value(QStringLiteral("filename")).toString());
    // This replaces the whole view, so status, message and sidecar texts have to be inserted after
    // it.
    row.view = renameRowMap(path, move.target);
    // An unchanged row is no refusal, but it stays not ready, has no operations, and its CDG file
    // is not looked at.
    if (move.target == path) {
        row.view.insert(kStatus, QStringLiteral("Unchanged"));
        row.view.insert(kMessage, QStringLiteral("No rename needed."));
        return {};
    }
    // The move is added before it is checked, so a row blocked below still lists it. A filled
    // operations list therefore does not mean that the row is ready.
    row.operations.append(move);
    if (const QString error = validateRenameRow(move, cancel, hooks); !error.isEmpty()) return error;
    if (const QString error = pairCdgFile(row, path, move.target, pairCdg, cancel, hooks); !error.isEmpty())
        return error;
    row.ready = true;
    row.view.insert(kStatus, QStringLiteral("Ready"));
    row.view.insert(kMessage, QStringLiteral("Extension and complete file bytes preserved."));
    return {};
}

} // namespace

RenameResult previewRenames(const QStringList &paths, const QVariantMap &rules, bool pairCdg,
                            const CancelFlag &cancel, const StableReadHooks &hooks) {
    RenameResult result;
    // A wrong number of paths fails the whole job with no rows at all.
    if (paths.isEmpty() || paths.size() > kMaxRenameFiles) {
        result.error = QStringLiteral("Choose between 1 and 128 audio files.");
        return result;
    }
    const QStringList extensions = supportedAudioExtensions();
    QSet<QString> seen;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        // A cancel noticed while a file is being read only blocks that file's row; this test then
        // ends the job before the next path. Rows finished so far stay in the result, without the
        // collision check.
        if (isCancelled(cancel)) {
            result.error = QStringLiteral("Preview cancelled. No files renamed.");
            return result;
        }
        const QString &path = paths[i];
        RenameRow row;
        row.view = renameRowMap(path, path);
        // Each path is compared with every earlier one, as a case-insensitive volume would.
        const QString key = renameNameKey(path);
        // Only the later occurrence is refused: for the same path given twice, the first row is
        // reviewed as usual and the second is blocked.
        const bool repeated = seen.contains(key);
        seen.insert(key);
        // A repeated or unsupported path is refused before reviewFile, so it is not opened.
        const QString refusal = repeated || !extensions.contains(QFileInfo(path).suffix().toLower())
                                    ? QStringLiteral("Choose unique supported audio files.")
                                    : reviewFile(row, path, rules, pairCdg, static_cast<uint>(i), cancel, hooks);
        if (!refusal.isEmpty()) blockRenameRow(row, refusal);
        result.rows.append(std::move(row));
    }
    checkRenameCollisions(result);
    return result;
}

QStringList pairedCdgCandidates(const QString &audioPath) {
    // Three letters in two cases give these eight spellings. Their order decides which path is
    // kept when several lead to one file.
    static const char *const kSpellings[] = {"cdg", "cdG", "cDg", "cDG", "Cdg", "CdG", "CDg", "CDG"};
    const QFileInfo audio(audioPath);
    const QDir folder(audio.absolutePath());
    QStringList kept;
    for (const char *spelling : kSpellings) {
        const QString candidate = folder.filePath(audio.completeBaseName() + u'.' + QLatin1String(spelling));
        const QFileInfo info(candidate);
        // exists() follows links and is false for a dangling one, so the link test is needed to
        // keep it as a candidate.
        if (!info.exists() && !info.isSymLink()) continue;
        bool known = false;
        // Where case is ignored, one file answers to all eight spellings; comparing file identity
        // keeps it from looking like several candidates.
        for (const QString &earlier : std::as_const(kept)) known = known || sameFileIdentity(earlier, candidate);
        if (!known) kept.append(candidate);
    }
    return kept;
}

QVariantMap requestSmartName(const QString &name, const QVariantMap &rules, const QVariantMap &fields,
                             uint index) {
    const QJsonObject request{{QStringLiteral("action"), QStringLiteral("smart")},
                              {QStringLiteral("name"), name},
                              {QStringLiteral("rules"), QJsonObject::fromVariantMap(rules)},
                              {QStringLiteral("fields"), QJsonObject::fromVariantMap(fields)},
                              {QStringLiteral("index"), static_cast<qint64>(index)}};
    const QByteArray bytes = encodeStructuredRequest(QJsonDocument(request));
    QVariantMap reply;
    // The callback writes into the local reply through the context pointer, so it has to run
    // before this call returns.
    tagmason_filename_plan(spanData(bytes), spanSize(bytes), &receiveSmartNameReply, &reply);
    return reply;
}

void receiveSmartNameReply(const std::uint8_t *reply, std::uint64_t replyLen, const std::uint8_t *output,
                           std::uint64_t outputLen, void *context) {
    receiveVariantMap(reply, replyLen, output, outputLen, context);
}

} // namespace tonewright
