/*
 * Renders a bundle mix with ffmpeg in up to two passes. Audible tracks with equaliser points are
 * first decoded one by one to raw float stage files, with the automation applied in this process.
 * A single filter graph then reads those stage files and the remaining tracks straight from the
 * bundle, sums them and applies the edit list. The resulting temporary WAV is verified and
 * measured before it gets its final name. The map from track index to stage file links the passes:
 * it tells the graph builder which tracks are already equalised and reduced to their channel.
 */
#include "bundle/mix_render.h"

#include "bundle/bundle_job_probe.h"
#include "bundle/bundle_opening.h"
#include "bundle/bundle_validation.h"
#include "bundle/equaliser.h"
#include "bundle/file_digest.h"

#include "base/file_publish.h"
#include "base/job_result.h"
#include "media/audio_measurement.h"
#include "media/streamed_decode.h"
#include "media/technical_properties.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace tonewright {

namespace {

// One left and one right 32-bit float sample: 2 * 4 = 8 bytes.
constexpr qsizetype kStereoFrameBytes = 2 * static_cast<qsizetype>(sizeof(float));

const QString kOutsideBundle = QStringLiteral("Choose a new mix file outside the bundle.");

// The shortest text that reads back as the same double ("-3.5", "0").
QString shortestDecimal(double value) {
    char text[32];
    // to_chars ignores the locale, so the filter graph gets a point and never a decimal comma. It
    // writes no terminator, hence the length taken from the end pointer; the shortest form of a
    // double needs at most 24 characters.
    const auto written = std::to_chars(text, text + sizeof text, value);
    return QString::fromLatin1(text, static_cast<qsizetype>(written.ptr - text));
}

QString trackSource(const RecordingBundle &bundle, const BundleTrack &track) {
    return QDir(bundle.rootPath).filePath(track.path);
}

// A new name in an existing folder, not a link (a dangling one included).
bool isNewFileInExistingFolder(const QFileInfo &target) {
    return !target.exists() && !target.isSymLink() && QFileInfo(target.absolutePath()).isDir();
}

QString canonicalFolder(const QString &path) {
    // The folder is resolved rather than the path itself, because the file usually does not exist
    // yet and canonicalFilePath() is empty for a missing file.
    return QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath();
}

} // namespace

QString findExecutableTool(const QString &program) { return QStandardPaths::findExecutable(program); }

bool isAudibleTrack(const RecordingBundle &bundle, const BundleMix &mix, qsizetype track) {
    // An index outside either list is not audible, so a caller that gets true may index both
    // lists.
    if (track < 0 || track >= bundle.tracks.size() || track >= mix.tracks.size()) return false;
    if (!bundle.tracks[track].available || mix.tracks[track].mute) return false;
    // Solo flags are collected from all entries, muted or unavailable ones included. If track 0 is
    // both muted and soloed and track 1 is neither, both are silent: mute wins for track 0, and
    // its solo still shuts out track 1.
    bool anySolo = false;
    for (const TrackMix &entry : mix.tracks) anySolo = anySolo || entry.solo;
    return !anySolo || mix.tracks[track].solo;
}

bool isInsideBundle(const RecordingBundle &bundle, const QString &path) {
    const QString root = bundle.rootPath;
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // The added slash keeps a sibling with a longer name apart: "/music/take2/x.wav" is not inside
    // "/music/take".
    if (absolute.startsWith(root + QLatin1Char('/'))) return true;
    // The same test on resolved paths: a link or another spelling of a folder
    // inside the bundle must not pass for an outside one.
    // A bundle folder that is gone holds nothing; the fingerprint reports it.
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    if (canonicalRoot.isEmpty()) return false;
    const QString folder = canonicalFolder(path);
    // A folder that cannot be resolved counts as inside, so the callers refuse the path instead of
    // writing somewhere unknown.
    return folder.isEmpty() || folder == canonicalRoot || folder.startsWith(canonicalRoot + QLatin1Char('/'));
}

// The graph and the inputs must be used together: the graph names an input by its position, and
// both are built in one pass over the ordered groups.
QString bundleMixArguments(const RecordingBundle &bundle, const BundleMix &mix, const QMap<int, QString> &stageFiles,
                           QStringList &inputs, QString &error) {
    inputs.clear();
    // Tracks that read the same file share one input, split in the graph.
    std::map<QString, std::vector<int>> groups; // ordered by path text
    for (qsizetype i = 0; i < bundle.tracks.size(); ++i) {
        if (!isAudibleTrack(bundle, mix, i)) continue;
        const int index = static_cast<int>(i);
        const QString source = stageFiles.contains(index) ? stageFiles.value(index) : trackSource(bundle, bundle.tracks[i]);
        groups[source].push_back(index);
    }
    if (groups.empty()) {
        error = QStringLiteral("Unmute an available audio track.");
        return {};
    }

    const QString duration = millisecondsAsSeconds(bundle.sourceDurationMs);
    QStringList parts;
    QString mixLabels;
    int group = 0;
    for (const auto &[source, tracks] : groups) {
        // renderBundleMix gives each staged track its own file, so a group is either one staged
        // track or only unstaged ones, and its first track speaks for all. Raw f32le has no
        // header, so format, rate and channel count must be given ahead of its -i.
        const bool staged = stageFiles.contains(tracks.front());
        if (staged)
            inputs << QStringLiteral("-f") << QStringLiteral("f32le") << QStringLiteral("-ar")
                   << QString::number(kBundleMixRate) << QStringLiteral("-ac") << QStringLiteral("2");
        inputs << QStringLiteral("-protocol_whitelist") << QStringLiteral("file") << QStringLiteral("-i") << source;

        // Two tracks sharing the first input give "[0:a:0]asplit=2[source0][source1]". The copies
        // are needed because a graph label can be consumed only once.
        QString split = QStringLiteral("[%1:a:0]asplit=%2").arg(group).arg(tracks.size());
        for (const int track : tracks) split += QStringLiteral("[source%1]").arg(track);
        parts << split;
        for (const int track : tracks) {
            QString branch = QStringLiteral("[source%1]").arg(track);
            const int channel = bundle.tracks[track].channel;
            // Puts the capture channel on both sides: channel 1 becomes "pan=stereo|c0=c1|c1=c1".
            // A staged track skips this because decodeEqTrack has already done it, and its stage
            // file is plain stereo.
            if (channel >= 0 && !stageFiles.contains(track))
                branch += QStringLiteral("pan=stereo|c0=c%1|c1=c%1,").arg(channel);
            branch += QStringLiteral("aresample=48000,aformat=sample_fmts=flt:channel_layouts=stereo,asetpts=PTS-STARTPTS");
            // apad adds endless silence and atrim cuts it at the source duration, so each branch
            // is exactly as long as the recording. Without atrim the branch would never end. The
            // gain comes after the equaliser, which has already run for staged tracks.
            branch += QStringLiteral(",volume=%1dB,apad,atrim=duration=%2[t%3]")
                          .arg(shortestDecimal(mix.tracks[track].gainDb), duration)
                          .arg(track);
            parts << branch;
            mixLabels += QStringLiteral("[t%1]").arg(track);
        }
        ++group;
    }
    qsizetype audible = 0;
    for (const auto &entry : groups) audible += static_cast<qsizetype>(entry.second.size());
    // normalize=0 makes amix a plain sum; by default it would scale the inputs down. Two aligned
    // peaks of 0.7 therefore add up to 1.4, which renderBundleMix catches with its peak check.
    parts << mixLabels +
                 QStringLiteral("amix=inputs=%1:normalize=0:duration=longest:dropout_transition=0[mix]").arg(audible);
    // The edit graph is written for the first input of a command. Pointing it at the mix label
    // instead cuts the summed signal, so all tracks are edited at the same places.
    parts << buildEditFilterGraph(mix.spans, EditEffects{}).replace(QStringLiteral("[0:a:0]"), QStringLiteral("[mix]"));
    return parts.join(QLatin1Char(';'));
}

bool decodeEqTrack(const RecordingBundle &bundle, const BundleTrack &track, const TrackMix &trackMix,
                   const QString &stagePath, const CancelFlag &cancel, QString &error) {
    const QString ffmpeg = findExecutableTool(QStringLiteral("ffmpeg"));
    QStringList arguments{QStringLiteral("-nostdin"), QStringLiteral("-v"),  QStringLiteral("error"),
                          QStringLiteral("-protocol_whitelist"), QStringLiteral("file"), QStringLiteral("-i"),
                          trackSource(bundle, track), QStringLiteral("-map"), QStringLiteral("0:a:0"),
                          QStringLiteral("-vn")};
    // Same channel choice as in bundleMixArguments, made here so that the equaliser works on the
    // signal that is mixed.
    if (track.channel >= 0)
        arguments << QStringLiteral("-af") << QStringLiteral("pan=stereo|c0=c%1|c1=c%1").arg(track.channel);
    arguments << QStringLiteral("-ac") << QStringLiteral("2") << QStringLiteral("-ar") << QString::number(kBundleMixRate)
              << QStringLiteral("-f") << QStringLiteral("f32le") << QStringLiteral("-");

    QFile stage(stagePath);
    // NewOnly makes the open fail if the stage file already exists, so nothing is overwritten.
    if (!stage.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        error = QStringLiteral("Cannot stage EQ audio.");
        return false;
    }
    if (ffmpeg.isEmpty()) {
        error = QStringLiteral("Cannot decode EQ input.");
        return false;
    }

    // One instance serves the whole track, fed with the decoded chunks in order.
    EqAutomation automation(trackMix.eqPoints);
    qint64 frames = 0;
    QString refusal;
    QByteArray pending;
    const DecodeOutcome outcome = runStreamedDecode(
        ffmpeg, arguments, cancel, DecodeBounds(kBundleToolTimeLimitMs, kBundleToolErrorCap), pending,
        [&](QByteArray &bytes) {
            // A chunk may end in the middle of a frame. Of 20 bytes, two frames (16 bytes) are
            // processed and removed, and the other 4 stay in the buffer to be completed by later
            // data.
            const qsizetype whole = bytes.size() / kStereoFrameBytes;
            if (whole == 0) return DecodeStep::Continue;
            float *samples = reinterpret_cast<float *>(bytes.data());
            // A decoder that hands over NaN or infinity is broken; nothing of it is mixed.
            for (qsizetype i = 0; i < whole * 2; ++i)
                if (!std::isfinite(samples[i])) {
                    refusal = QStringLiteral("Non-finite EQ source.");
                    return DecodeStep::Refuse;
                }
            // The samples are changed in place, so this must come after the finite check and
            // before the write.
            automation.process(samples, whole);
            frames += whole;
            const qint64 length = whole * kStereoFrameBytes;
            if (stage.write(bytes.constData(), length) != length) {
                refusal = QStringLiteral("Cannot write EQ stage.");
                return DecodeStep::Refuse;
            }
            bytes.remove(0, length);
            // The limit is tested after the chunk is written. Exactly 536,870,912 frames still
            // pass, which is 4 GiB at 8 bytes a frame.
            return frames > kMaxEqStageFrames ? DecodeStep::Overrun : DecodeStep::Continue;
        });
    switch (outcome.end) {
    case DecodeEnd::NotStarted:
        error = QStringLiteral("Cannot decode EQ input.");
        return false;
    case DecodeEnd::Refused:
        error = refusal;
        return false;
    case DecodeEnd::Overrun:
        error = QStringLiteral("EQ render cancelled or exceeded its bounds.");
        return false;
    case DecodeEnd::Finished:
        break;
    }
    // Bytes still pending mean that the stream broke off inside a frame, and no frames at all
    // means there was nothing to decode. The flush pushes out what QFile still buffers, so a late
    // write error such as a full disk fails here instead of leaving a short stage file.
    if (!outcome.exitedCleanly || frames < 1 || !pending.isEmpty() || !stage.flush()) {
        error = QStringLiteral("Cannot decode the EQ track.");
        return false;
    }
    return true;
}

AudioJobResult renderBundleMix(const RecordingBundle &bundle, const BundleMix &mix, const QString &destination,
                               bool allowUnsupported, const CancelFlag &cancel) {
    QString error;
    if (!validateBundleEdits(bundle, mix, error)) return failedAudioJob(error);
    if (!bundle.warnings.isEmpty() && !allowUnsupported)
        return failedAudioJob(
            QStringLiteral("Review the unapplied effects and enable Preview without those effects first."));
    const QFileInfo target(destination);
    // Both working locations below are created in the destination's folder, so this test also
    // keeps them out of the bundle.
    if (!isNewFileInExistingFolder(target) || isInsideBundle(bundle, destination))
        return failedAudioJob(kOutsideBundle);
    // A first check before any decoding; the one before publication covers changes made during the
    // render.
    if (!fingerprintBundle(bundle, cancel))
        return failedAudioJob(QStringLiteral("Bundle changed or render cancelled. Reopen it."));
    const QString ffmpeg = findExecutableTool(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) return failedAudioJob(QStringLiteral("FFmpeg is required for bundle playback."));

    const QDir folder(target.absolutePath());
    // Removed with its stage files whatever the outcome.
    QTemporaryDir eqStage(folder.filePath(QStringLiteral(".tonewright-eq-XXXXXX")));
    if (!eqStage.isValid()) return failedAudioJob(QStringLiteral("Cannot stage EQ processing."));
    QMap<int, QString> stageFiles;
    for (qsizetype i = 0; i < bundle.tracks.size(); ++i) {
        // Tracks without equaliser points get no stage file, and bundleMixArguments then reads
        // them directly from the bundle.
        if (!isAudibleTrack(bundle, mix, i) || mix.tracks[i].eqPoints.isEmpty()) continue;
        const QString stagePath = eqStage.filePath(QStringLiteral("track-%1.f32").arg(i));
        if (!decodeEqTrack(bundle, bundle.tracks[i], mix.tracks[i], stagePath, cancel, error))
            return failedAudioJob(error);
        stageFiles.insert(static_cast<int>(i), stagePath);
    }

    QStringList inputs;
    const QString graph = bundleMixArguments(bundle, mix, stageFiles, inputs, error);
    if (graph.isEmpty()) return failedAudioJob(error);

    // Removed on every way out until it is published.
    QTemporaryFile staged(folder.filePath(QStringLiteral(".tonewright-mix-XXXXXX.wav")));
    // Opening creates the file and settles its unique name. It is closed again for ffmpeg to write
    // to, and because it already exists ffmpeg needs -y.
    if (!staged.open()) return failedAudioJob(QStringLiteral("Cannot stage the mix."));
    const QString stagedPath = staged.fileName();
    staged.close();

    QStringList arguments{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")};
    arguments << inputs << QStringLiteral("-filter_complex") << graph << QStringLiteral("-map") << QStringLiteral("[out]")
              << QStringLiteral("-map_metadata") << QStringLiteral("-1") << QStringLiteral("-c:a")
              << QStringLiteral("pcm_f32le") << QStringLiteral("-f") << QStringLiteral("wav") << stagedPath;
    QByteArray discarded;
    // The audio goes to the staged file and not to the pipe, so whatever arrives here is dropped.
    // The size bound therefore has to look at the file itself, which is polled every 50 ms.
    const DecodeOutcome outcome = runStreamedDecode(
        ffmpeg, arguments, cancel,
        DecodeBounds(kBundleToolTimeLimitMs, kBundleToolErrorCap, kBundleMixPollMs,
                     [&] { return QFileInfo(stagedPath).size() > kMaxBundleMixBytes; }),
        discarded, [](QByteArray &bytes) {
            bytes.clear();
            return DecodeStep::Continue;
        });
    if (outcome.end == DecodeEnd::NotStarted) return failedAudioJob(QStringLiteral("Cannot start bundle rendering."));
    if (outcome.end != DecodeEnd::Finished)
        return failedAudioJob(QStringLiteral("Bundle rendering cancelled or exceeded its bounds."));
    if (!outcome.exitedCleanly)
        return failedAudioJob(QStringLiteral("Bundle mix failed: ") +
                              QString::fromUtf8(outcome.standardError.left(kMixFailureDetailBytes)));
    // ffmpeg has finished with the stage files, so their space, up to about 4 GiB for each
    // equalised track, is freed before the verification instead of on return.
    eqStage.remove();

    const qint64 outputMs = editListDuration(mix.spans);
    const QVariantMap properties = inspectTechnicalProperties(stagedPath, cancel);
    // With an expected length of 3000 ms, 2995 to 3005 ms are accepted. A property that is absent
    // reads as 0 or as empty text, so a failed inspection is refused here as well.
    if (std::llabs(properties.value(QStringLiteral("durationMs")).toLongLong() - outputMs) > kMixDurationToleranceMs ||
        properties.value(QStringLiteral("channels")).toLongLong() != 2 ||
        properties.value(QStringLiteral("sampleRate")).toLongLong() != kBundleMixRate ||
        properties.value(QStringLiteral("codec")).toString() != QLatin1String("pcm_f32le"))
        return failedAudioJob(QStringLiteral("Bundle mix properties failed verification."));

    FileSnapshot snapshot;
    snapshot.path = stagedPath;
    snapshot.sha256 = hashFileSha256(stagedPath, cancel);
    // The WAV is already cut, so it is measured whole, as one span from 0 to the output length; -1
    // selects all channels.
    const AudioJobResult measured =
        measureAudio(snapshot, EditList{EditSpan{0, outputMs}}, EditEffects{}, cancel, 0, outputMs, -1, false);
    if (!measured.ok) return measured;
    // Float samples can exceed full scale without being clipped in the file, so an overload shows
    // only in the measured peak. The limit lies just above 1.0, so a mix that peaks at exactly
    // full scale passes.
    if (measured.peak > kMaxMixPeak)
        return failedAudioJob(QStringLiteral("Mix would clip. Lower track gains or EQ boosts before playback/export."));

    reportBundleJobPoint(BundleJobPoint::MixBeforePublication, stagedPath);
    // Rendering and measuring can take minutes, so the bundle is checked again as late as possible
    // before the new name appears.
    if (!fingerprintBundle(bundle, cancel))
        return failedAudioJob(QStringLiteral("Bundle changed before mix publication."));
    // The temporary was created 0600; the mix gets what a new file gets.
    const QString cannotPublish = QStringLiteral("Cannot publish the new mix without replacing a file.");
    QFile rendered(stagedPath);
    if (!rendered.open(QIODevice::ReadOnly) || !applyNewFileMode(rendered)) return failedAudioJob(cannotPublish);
    rendered.close();
    if (!publishWithoutReplacing(stagedPath, target.absoluteFilePath())) return failedAudioJob(cannotPublish);
    staged.setAutoRemove(false);

    AudioJobResult result;
    result.ok = true;
    result.path = target.absoluteFilePath();
    // This is the length asked for by the edit list, not the inspected one, which may differ by up
    // to the 5 ms tolerance.
    result.durationMs = outputMs;
    result.peak = measured.peak;
    return result;
}

} // namespace tonewright
