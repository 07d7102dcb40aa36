/*
 * Renders an edit list to a new audio file through a chain of gates, each of which ends the job
 * with a failure message. Name, suffix, edit plan and tool are checked before the costly work of
 * hashing, measuring and rendering. The source is hashed before and after that work, so the result
 * belongs to the snapshot the caller passed in. ffmpeg writes to a temporary file beside the
 * target, and the final name appears only after the rendered file has been inspected.
 */
#include "media/audio_export.h"

#include "base/file_publish.h"
#include "media/audio_measurement.h"
#include "media/streamed_decode.h"
#include "media/technical_properties.h"
#include "media/tool_runner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cstdlib>

namespace tonewright {

namespace {

// Fields written into the export; "year" goes out as "date".
const QStringList kExportedFields{QStringLiteral("title"), QStringLiteral("artist"), QStringLiteral("album"),
                                  QStringLiteral("year"),  QStringLiteral("track"),  QStringLiteral("genre"),
                                  QStringLiteral("comment")};

// The two codec names differ for MP3, where the encoder is libmp3lame but the resulting stream is
// reported as mp3.
struct ExportFormat {
    QString codec;         // the encoder asked for
    QString verifiedCodec; // the codec ffprobe must report
    qint64 toleranceMs = 0;
};

// Expects a lower-case suffix. For an unknown one it returns false and leaves `format` as it was.
bool exportFormat(const QString &suffix, ExportFormat &format) {
    if (suffix == QLatin1String("wav")) {
        format = {QStringLiteral("pcm_s24le"), QStringLiteral("pcm_s24le"), kLosslessDurationToleranceMs};
    } else if (suffix == QLatin1String("flac")) {
        format = {QStringLiteral("flac"), QStringLiteral("flac"), kLosslessDurationToleranceMs};
    } else if (suffix == QLatin1String("mp3")) {
        format = {QStringLiteral("libmp3lame"), QStringLiteral("mp3"), kMp3DurationToleranceMs};
    } else {
        return false;
    }
    return true;
}

// A new name in an existing folder that is not the source; a dangling link
// counts as existing.
bool isNewTarget(const QFileInfo &target, const QString &sourcePath) {
    // exists() follows links and is false for a dangling one, hence the separate link test. This
    // is an early look at the folder; a file that appears later is a matter for the publishing
    // step.
    return !target.exists() && !target.isSymLink() && QFileInfo(target.absolutePath()).isDir() &&
           target.absoluteFilePath() != sourcePath;
}

// The verification of the staged file; an empty text when it passes.
QString verificationFailure(const QVariantMap &staged, const QVariantMap &sourceTechnical, qint64 plannedMs,
                            const ExportFormat &format) {
    // A missing duration becomes 0 and fails the test below. For a plan of 10,000 ms, an MP3 of
    // 10,080 ms passes and one of 10,101 ms fails, while WAV and FLAC may be off by 5 ms at most.
    const QVariant duration = staged.value(QStringLiteral("durationMs"));
    const qint64 durationMs = duration.isValid() ? duration.toLongLong() : 0;
    if (durationMs < 1 || std::llabs(durationMs - plannedMs) > format.toleranceMs)
        return QStringLiteral("Export duration verification failed. Original preserved.");
    // A source description without a channel count reads as 0 and skips the comparison, since
    // there is nothing to compare with. The sample rate below is treated the same way.
    const qint64 channels = sourceTechnical.value(QStringLiteral("channels")).toLongLong();
    if (channels >= 1 && staged.value(QStringLiteral("channels")).toLongLong() != channels)
        return QStringLiteral("Export channel verification failed.");
    const qint64 rate = sourceTechnical.value(QStringLiteral("sampleRate")).toLongLong();
    if (rate >= 1 && staged.value(QStringLiteral("sampleRate")).toLongLong() != rate)
        return QStringLiteral("This export codec cannot preserve the source sample rate. Choose WAV or FLAC.");
    if (staged.value(QStringLiteral("codec")).toString() != format.verifiedCodec)
        return QStringLiteral("Export codec verification failed.");
    return {};
}

} // namespace

// Builds an argument list, not a command line, so paths and tag values need no quoting. `-y` is
// required because the staged file already exists when ffmpeg starts, and `-map_metadata -1` drops
// the source's own tags so that the fields added below are the ones passed on.
QStringList exportArguments(const QString &sourcePath, const QString &graph, const QVariantMap &metadata,
                            const QString &format, const QString &stagedPath) {
    QStringList arguments{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                          QStringLiteral("-y"), QStringLiteral("-protocol_whitelist"), QStringLiteral("file"),
                          QStringLiteral("-i"), sourcePath, QStringLiteral("-filter_complex"), graph,
                          QStringLiteral("-map"), QStringLiteral("[out]"), QStringLiteral("-map_metadata"),
                          QStringLiteral("-1")};
    // QVariantMap iterates in ascending key order.
    for (auto field = metadata.cbegin(); field != metadata.cend(); ++field) {
        // Keys outside the list are skipped silently. A "year" of 1999 becomes the single argument
        // date=1999.
        if (!kExportedFields.contains(field.key())) continue;
        const QString key = field.key() == QLatin1String("year") ? QStringLiteral("date") : field.key();
        arguments << QStringLiteral("-metadata") << key + QLatin1Char('=') + field.value().toString();
    }
    // `format` must be one that exportFormat accepts, because the result is not tested here and an
    // unknown name would leave the codec empty. exportAudio has made that check before it calls.
    ExportFormat chosen;
    exportFormat(format, chosen);
    arguments << QStringLiteral("-c:a") << chosen.codec;
    if (format == QLatin1String("mp3")) arguments << QStringLiteral("-q:a") << QStringLiteral("2");
    // The container has to be named, since the staged path ends in .tmp and ffmpeg could not infer
    // it from that.
    arguments << QStringLiteral("-f") << format << stagedPath;
    return arguments;
}

AudioJobResult exportAudio(const FileSnapshot &source, const QVariantMap &metadata, const EditList &list,
                           const QString &outputPath, const CancelFlag &cancel, const EditEffects &effects) {
    const QFileInfo target(outputPath);
    if (!isNewTarget(target, source.path))
        return failedAudioJob(
            QStringLiteral("Choose a new filename in an existing folder. Originals and existing files are protected."));
    const QString suffix = target.suffix().toLower();
    ExportFormat format;
    if (!exportFormat(suffix, format))
        return failedAudioJob(QStringLiteral("Export with a .wav, .flac or .mp3 extension."));

    // An empty graph means that the edit list was refused. The planned duration is kept for
    // comparison with the rendered file.
    const QString graph = buildEditFilterGraph(list, effects);
    const qint64 plannedMs = editListDuration(list);
    if (graph.isEmpty() || plannedMs < kMinGraphOutputMs)
        return failedAudioJob(QStringLiteral("Keep at least 10 ms of audio, in no more than 64 regions."));
    const QString ffmpeg = findFfmpeg();
    if (ffmpeg.isEmpty()) return failedAudioJob(QStringLiteral("FFmpeg is required for audio export."));
    if (!fileMatchesSha256(source.path, source.sha256, cancel))
        return failedAudioJob(QStringLiteral("Source changed or export cancelled. Reopen the file."));

    // Measures the whole timeline (0 to -1) over all channels (-1) without a spectrum, with the
    // same edits and effects as the render. A failure is handed on unchanged, so the caller sees
    // the measurement's own message.
    const AudioJobResult measured = measureAudio(source, list, effects, cancel, 0, -1, -1, false);
    if (!measured.ok) return measured;
    // A peak of exactly 1.0 passes, with a millionth to spare for rounding; 1.01 is refused.
    if (measured.peak > kMaxExportPeak)
        return failedAudioJob(QStringLiteral("Export would clip. Lower Gain or use Peak Normalize. Original preserved."));

    // Removed on every way out until it is published.
    QTemporaryFile staged(QDir(target.absolutePath()).filePath(QStringLiteral(".tonewright-audio-XXXXXX.tmp")));
    if (!staged.open()) return failedAudioJob(QStringLiteral("Cannot stage the audio export."));
    // The random part of the name is settled by open(), so the path is read after it. Closing
    // leaves the file on disk for ffmpeg to fill.
    const QString stagedPath = staged.fileName();
    staged.close();

    // The audio goes to the staged file, not to standard output. Whatever still arrives there is
    // cleared, so the buffer cannot grow.
    QByteArray discarded;
    // The predicate builds a new QFileInfo on each call because an existing one may return a
    // cached size. It turns true above 4 GiB; a file of exactly that size is still within bounds.
    const DecodeOutcome outcome = runStreamedDecode(
        ffmpeg, exportArguments(source.path, graph, metadata, suffix, stagedPath), cancel,
        DecodeBounds(kExportTimeLimitMs, kExportErrorCap, kExportPollMs,
                     [&] { return QFileInfo(stagedPath).size() > kMaxExportBytes; }),
        discarded, [](QByteArray &bytes) {
            bytes.clear();
            return DecodeStep::Continue;
        });
    if (outcome.end == DecodeEnd::NotStarted) return failedAudioJob(QStringLiteral("Cannot start audio export."));
    if (outcome.end != DecodeEnd::Finished)
        return failedAudioJob(QStringLiteral("Audio export cancelled or exceeded its bounds. Original preserved."));
    // Reaching the end of the output is not enough: ffmpeg can finish and still report an error
    // through its exit status.
    if (!outcome.exitedCleanly) return failedAudioJob(QStringLiteral("Audio export failed. Original preserved."));

    // The checks use what is really in the staged file, because a clean exit does not prove the
    // length, channels, rate or codec.
    const QVariantMap properties = inspectTechnicalProperties(stagedPath, cancel);
    if (const QString failure = verificationFailure(properties, source.technical, plannedMs, format);
        !failure.isEmpty())
        return failedAudioJob(failure);
    // The source could have changed while ffmpeg was reading it, which the first hash cannot show.
    if (!fileMatchesSha256(source.path, source.sha256, cancel))
        return failedAudioJob(QStringLiteral("The source changed before publication. Export cancelled."));

    // The temporary was created 0600; the export gets what a new file gets.
    QFile rendered(stagedPath);
    if (!rendered.open(QIODevice::ReadOnly) || !applyNewFileMode(rendered))
        return failedAudioJob(QStringLiteral("Cannot stage the audio export."));
    rendered.close();
    // The last step that can fail. Until it succeeds, the temporary keeps its automatic removal,
    // so that call must not move up.
    if (!publishWithoutReplacing(stagedPath, target.absoluteFilePath()))
        return failedAudioJob(QStringLiteral("Cannot publish the export without overwriting an existing file."));
    staged.setAutoRemove(false);

    AudioJobResult result;
    result.ok = true;
    result.path = target.absoluteFilePath();
    // This is the inspected length, so for MP3 it can differ from the plan by up to 100 ms.
    result.durationMs = properties.value(QStringLiteral("durationMs")).toLongLong();
    return result;
}

} // namespace tonewright
