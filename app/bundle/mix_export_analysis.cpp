/*
 * Runs the export and analysis jobs as chains of steps that each report an AudioJobResult, which
 * audioOutcome wraps for the bundle job. Export renders the mix into a staging folder, describes
 * that WAV in a FileSnapshot, encodes it next to the render and then publishes the encoded file.
 * Analysis measures either a mix rendered for the occasion or the track's own file in the bundle.
 * Both fingerprint the bundle after the long work, so a result from a bundle that changed
 * meanwhile is dropped.
 */
#include "bundle/mix_export_analysis.h"

#include "base/file_publish.h"
#include "base/job_result.h"
#include "bundle/bundle_job_probe.h"
#include "bundle/bundle_opening.h"
#include "bundle/file_digest.h"
#include "bundle/mix_render.h"
#include "media/audio_export.h"
#include "media/audio_measurement.h"
#include "media/technical_properties.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <optional>

namespace tonewright {

namespace {

// The whole outcome lives in `audio`; the record's own flag follows it.
BundleJobResult audioOutcome(const AudioJobResult &audio) {
    BundleJobResult result;
    result.ok = audio.ok;
    result.audio = audio;
    return result;
}

BundleJobResult audioFailure(const QString &message) { return audioOutcome(failedAudioJob(message)); }

} // namespace

BundleJobResult exportMix(const RecordingBundle &bundle, const BundleMix &mix, const QString &destination,
                          bool allowUnsupported, const CancelFlag &cancel) {
    const QFileInfo target(destination);
    // exists() follows links and is false for a dangling one, so isSymLink() is needed to refuse
    // that name too.
    if (target.exists() || target.isSymLink() || !QFileInfo(target.absolutePath()).isDir() ||
        isInsideBundle(bundle, destination))
        return audioFailure(QStringLiteral("Choose a new mix file outside the bundle."));
    // The render and the export both live here until the export is published.
    QTemporaryDir staging(QDir(target.absolutePath()).filePath(QStringLiteral(".tonewright-mix-export-XXXXXX")));
    if (!staging.isValid()) return audioFailure(QStringLiteral("Cannot stage the mix."));

    const QString renderPath = staging.filePath(QStringLiteral("mix.wav"));
    const AudioJobResult render = renderBundleMix(bundle, mix, renderPath, allowUnsupported, cancel);
    if (!render.ok) return audioOutcome(render);

    FileSnapshot source;
    source.path = renderPath;
    source.sha256 = hashFileSha256(renderPath, cancel);
    source.technical = inspectTechnicalProperties(renderPath, cancel);
    // The suffix of the destination is kept in lower case, so "Song.FLAC" is staged as
    // "export.flac".
    const QString exportedPath = staging.filePath(QStringLiteral("export.") + target.suffix().toLower());
    // The render has already applied mix.spans, so the export takes it whole; passing the spans
    // again would cut twice. If the spans keep 2 s and 3 s of the recording, the single span here
    // is {0, 5000}.
    const AudioJobResult exported = exportAudio(source, QVariantMap{}, EditList{EditSpan{0, editListDuration(mix.spans)}},
                                                exportedPath, cancel, EditEffects{});
    if (!exported.ok) return audioOutcome(exported);

    reportBundleJobPoint(BundleJobPoint::ExportBeforePublication, exportedPath);
    const QString published = target.absoluteFilePath();
    // The order matters: when the fingerprint fails, || stops there and nothing is published.
    if (!fingerprintBundle(bundle, cancel) || !publishWithoutReplacing(exportedPath, published))
        return audioFailure(QStringLiteral("Bundle changed, or mix publication failed. Original preserved."));

    // The exported path lies in the staging folder, which is deleted on return, so the caller gets
    // the published path instead.
    AudioJobResult audio = exported;
    audio.path = published;
    return audioOutcome(audio);
}

BundleJobResult analyzeMix(const RecordingBundle &bundle, const BundleMix &mix, int track, qint64 startMs,
                           qint64 endMs, bool mixFlag, bool allowUnsupported, const CancelFlag &cancel) {
    if (!fingerprintBundle(bundle, cancel)) return audioFailure(QStringLiteral("Bundle changed or analysis cancelled."));

    FileSnapshot snapshot;
    EditList list = mix.spans;
    int channel = -1;
    // Holds the rendered mix for the length of the measurement.
    std::optional<QTemporaryDir> renderFolder;
    if (mixFlag) {
        renderFolder.emplace();
        if (!renderFolder->isValid()) return audioFailure(QStringLiteral("Cannot create temporary analysis folder."));
        const QString renderPath = renderFolder->filePath(QStringLiteral("mix.wav"));
        const AudioJobResult render = renderBundleMix(bundle, mix, renderPath, allowUnsupported, cancel);
        if (!render.ok) return audioOutcome(render);
        snapshot.path = renderPath;
        snapshot.sha256 = hashFileSha256(renderPath, cancel);
        // The render already cut and joined the timeline.
        list = EditList{EditSpan{0, editListDuration(mix.spans)}};
    } else {
        // The caller picks an available track; anything else has no audio to measure.
        if (track < 0 || track >= bundle.tracks.size() || !bundle.tracks[track].available)
            return audioFailure(QStringLiteral("Unsupported channel/rate or invalid analysis range."));
        // In this branch the list stays mix.spans, because the track's file still runs in source
        // time and has not been cut.
        const BundleTrack &selected = bundle.tracks[track];
        snapshot.path = QDir(bundle.rootPath).filePath(selected.path);
        // The digest recorded at opening is taken over instead of hashing the file again. Both
        // paths are relative to the bundle root, so plain text comparison finds the entry.
        for (const BundleFile &file : bundle.files)
            if (file.path == selected.path) {
                snapshot.sha256 = file.sha256;
                break;
            }
        channel = selected.channel;
    }

    const AudioJobResult measured = measureAudio(snapshot, list, EditEffects{}, cancel, startMs, endMs, channel, true);
    reportBundleJobPoint(BundleJobPoint::AnalysisBeforeFinalCheck, QString());
    // A changed bundle outranks the measurement's own outcome, whether that succeeded or failed.
    if (!fingerprintBundle(bundle, cancel)) return audioFailure(QStringLiteral("Bundle changed during analysis."));
    return audioOutcome(measured);
}

} // namespace tonewright
