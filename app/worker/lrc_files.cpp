/*
 * Converts timed lyric records to LRC text and back by sending JSON requests to the tag library's
 * converter, and does the file work around it. Export strips the line markers from the cues, has
 * them formatted, writes the text to a temporary file beside the destination and then publishes
 * that file under its final name. Import vets the file, reads it within a byte bound, decodes it
 * as strict UTF-8 and hands the text to the parser. Both stop at the first step that fails and
 * look at the cancel flag between the longer steps.
 */
#include "worker/lrc_files.h"

#include "base/file_publish.h"
#include "media/tag_calls.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QTemporaryFile>

namespace tonewright {

namespace {

const QString kCancelled = QStringLiteral("Cancelled.");
const QString kNotEditable = QStringLiteral("LRC export needs editable millisecond lyric cues.");
const QString kSyllables = QStringLiteral(
    "Simple LRC needs complete lines. Syllable cues require an explicit conversion; original preserved.");
const QString kBadDestination = QStringLiteral("Choose a new .lrc filename in an existing folder.");
const QString kStagingFailed = QStringLiteral("Could not stage and verify LRC export.");
const QString kWouldOverwrite = QStringLiteral("Cannot publish lyrics without overwriting an existing file.");
const QString kBadSource = QStringLiteral("Choose a regular UTF-8 .lrc file up to 256 KiB.");
const QString kChanged = QStringLiteral("The lyric file changed while reading. Import it again.");
const QString kNotUtf8 = QStringLiteral("The LRC file is not valid UTF-8. Convert its encoding explicitly first.");

// The encoded bytes stay in a named local because the library is given a pointer into them. The
// reply is filled through the callback, so it stays an empty map if the callback is not called.
QVariantMap callLrcEntry(const QJsonObject &request) {
    const QByteArray bytes = encodeStructuredRequest(QJsonDocument(request));
    QVariantMap reply;
    tagmason_lrc_convert(spanData(bytes), spanSize(bytes), &receiveVariantMap, &reply);
    return reply;
}

// A record without "readOnly" counts as editable, but a missing number reads as 0 and is refused.
// Comparing as doubles accepts a number stored as an integer or as a floating value.
bool isEditableMillisecondLyrics(const QVariantMap &record) {
    return !record.value(QStringLiteral("readOnly"), false).toBool() &&
           record.value(QStringLiteral("kind")) == QVariant(QStringLiteral("synchronized")) &&
           record.value(QStringLiteral("timestampFormat")).toDouble() == 2.0 &&
           record.value(QStringLiteral("contentType")).toDouble() == 1.0;
}

// A new .lrc name in an existing folder; a dangling link counts as existing.
bool isNewLrcDestination(const QFileInfo &target) {
    // exists() follows links and is false when the link's target is gone, hence the separate link
    // test. suffix() is the part after the last dot, so "song.txt.LRC" passes.
    return target.suffix().compare(QLatin1String("lrc"), Qt::CaseInsensitive) == 0 && !target.exists() &&
           !target.isSymLink() && QFileInfo(target.absolutePath()).isDir();
}

} // namespace

QVariantMap parseLrcText(const QString &text) {
    return callLrcEntry({{QStringLiteral("action"), QStringLiteral("parse")}, {QStringLiteral("text"), text}});
}

FileResult exportLrc(const QVariantMap &record, const QString &destination, const CancelFlag &cancel) {
    if (!isEditableMillisecondLyrics(record)) return failedFileResult(kNotEditable);

    QJsonArray cues;
    const QVariantList source = record.value(QStringLiteral("cues")).toList();
    for (qsizetype i = 0; i < source.size(); ++i) {
        QVariantMap cue = source.at(i).toMap();
        if (i > 0) {
            // A leading newline marks a cue that starts a new line. "Hello" then "\nWorld" becomes
            // "Hello" and "World", while "Hel" then "lo" is refused because the second cue
            // continues the first. The first cue is sent as it is.
            const QVariant text = cue.value(QStringLiteral("text"));
            if (text.typeId() != QMetaType::QString || !text.toString().startsWith(QLatin1Char('\n')))
                return failedFileResult(kSyllables);
            cue.insert(QStringLiteral("text"), text.toString().mid(1));
        }
        cues.append(QJsonObject::fromVariantMap(cue));
    }
    const QVariantMap reply = callLrcEntry({{QStringLiteral("action"), QStringLiteral("format")},
                                            {QStringLiteral("cues"), cues},
                                            {QStringLiteral("metadata"), QJsonArray()}});
    if (!replySucceeded(reply)) return failedFileResult(replyFailureMessage(reply));

    const QFileInfo target(destination);
    if (!isNewLrcDestination(target)) return failedFileResult(kBadDestination);
    if (isCancelled(cancel)) return failedFileResult(kCancelled, true);

    const QByteArray bytes = reply.value(QStringLiteral("text")).toString().toUtf8();
    // Staging in the destination's own folder means that publishing does not have to cross
    // volumes.
    QTemporaryFile staging(QDir(target.absolutePath()).filePath(QStringLiteral(".tonewright-lyrics-XXXXXX.tmp")));
    staging.setAutoRemove(true);
    // The order matters: a short write fails, flush() empties the write buffer, and only then is
    // the file rewound and read back for comparison. A failure in this chain returns with
    // auto-remove on, which deletes the staged file.
    if (!staging.open() || staging.write(bytes) != bytes.size() || !staging.flush() || !staging.seek(0) ||
        staging.readAll() != bytes || !applyNewFileMode(staging))
        return failedFileResult(kStagingFailed);
    // Last point at which a cancel is honoured; from here on the export runs to its end.
    if (isCancelled(cancel)) return failedFileResult(kCancelled, true);

    // Closed before publishing because Windows can refuse to move an open file. fileName() still
    // gives the temporary name afterwards.
    staging.close();
    const QString output = target.absoluteFilePath();
    // A file may have appeared since the destination was checked, so the publish must be able to
    // refuse too. Auto-remove is still on in that case and cleans up the staged file.
    if (!publishWithoutReplacing(staging.fileName(), output)) return failedFileResult(kWouldOverwrite);
    staging.setAutoRemove(false);

    FileResult result;
    result.ok = true;
    result.outputPath = output;
    return result;
}

FileResult importLrc(const QString &path, const CancelFlag &cancel) {
    const QFileInfo source(path);
    const qint64 size = source.size();
    // The link test comes on top of isFile(), which follows links. An empty file is refused, and
    // one of exactly 262144 bytes is accepted.
    if (source.isSymLink() || !source.isFile() ||
        source.suffix().compare(QLatin1String("lrc"), Qt::CaseInsensitive) != 0 || size < 1 ||
        size > kMaxLrcFileBytes)
        return failedFileResult(kBadSource);
    if (isCancelled(cancel)) return failedFileResult(kCancelled, true);

    QFile file(source.absoluteFilePath());
    if (!file.open(QIODevice::ReadOnly)) return failedFileResult(file.errorString());
    // Asking for one byte more than the bound exposes growth: a file that had 262144 bytes and
    // gained some yields 262145, which no longer equals the size taken before opening.
    const QByteArray bytes = file.read(kMaxLrcFileBytes + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() != size || file.size() != size)
        return failedFileResult(kChanged);

    // Stateless makes a multi-byte sequence cut off at the end of the input an error instead of
    // holding it back for a next chunk.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    // decode() returns a lazy object and the conversion to QString does the work, so hasError()
    // means something only after this assignment.
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) return failedFileResult(kNotUtf8);

    QVariantMap reply = parseLrcText(text);
    if (!replySucceeded(reply)) return failedFileResult(replyFailureMessage(reply));
    if (isCancelled(cancel)) return failedFileResult(kCancelled, true);

    reply.insert(QStringLiteral("sourcePath"), source.absoluteFilePath());
    FileResult result;
    result.ok = true;
    result.lyricImport = reply;
    return result;
}

} // namespace tonewright
