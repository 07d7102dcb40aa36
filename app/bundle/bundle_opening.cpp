/*
 * Reads a .lyro folder into a RecordingBundle and can tell later whether the folder still holds
 * the same files. Opening fills one bundle step by step, and later steps read what earlier ones
 * stored: automation and the edit plan look tracks up by id, so they must follow the asset and
 * capture tracks. A refusal at any step returns a message and drops the half-built bundle. The
 * digests gathered by the walk are what fingerprintBundle compares with, at the end of opening and
 * again around a copy.
 */
#include "bundle/bundle_opening.h"

#include "bundle/bundle_documents.h"
#include "bundle/bundle_paths.h"
#include "bundle/bundle_validation.h"
#include "bundle/cdg_renderer.h"
#include "bundle/file_digest.h"
#include "media/technical_properties.h"
#include "media/waveform.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace tonewright {

namespace {

constexpr qsizetype kMaxIdentityChars = 256;
// The largest 32-bit int, so casting an accepted ordinal to the track's int channel cannot
// overflow.
constexpr double kMaxOrdinal = 2147483647.0;

// The walk of opening and of the fingerprint check. No QDir::System: pipes,
// sockets, devices and dangling links are not reported, so they neither
// refuse the bundle nor join its fingerprint, and nothing reads them.
constexpr QDir::Filters kWalkFilters = QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot;

BundleJobResult refuse(const QString &message) {
    BundleJobResult result;
    result.message = message;
    return result;
}

// Decodes as UTF-8 because the track-count message contains an en dash.
BundleJobResult refuse(const char *message) { return refuse(QString::fromUtf8(message)); }

// Both lists are sorted, so callers may name the keys in any order. An unknown key makes the
// answer false instead of being ignored.
bool hasKeys(const QJsonObject &object, QStringList expected) {
    QStringList keys = object.keys();
    keys.sort();
    expected.sort();
    return keys == expected;
}

// A JSON value that is not a string arrives here as an empty text and is refused with it. The
// length is counted in UTF-16 units.
bool isIdentity(const QString &id) {
    return !id.isEmpty() && id.size() <= kMaxIdentityChars && !id.contains(QChar(u'\0')) && !id.contains(u'\n');
}

// A JSON number holding a whole value within [low, high].
bool isWholeNumber(const QJsonValue &value, double low, double high) {
    if (!value.isDouble()) return false;
    const double n = value.toDouble();
    // Once this holds, a caller can cast to an integer without losing a fraction: 3.0 passes, 3.5
    // does not.
    return std::isfinite(n) && std::floor(n) == n && n >= low && n <= high;
}

// Anything but a number is taken as -1, so a missing version or the text "1" fails.
bool isSchemaOne(const QJsonValue &version) { return (version.isDouble() ? version.toDouble() : -1.0) == 1.0; }

// Such an effect changes nothing, so it earns no warning. A single event or one extra key makes
// this false, and the user is then told that the effect is not applied.
bool isEmptyGainAutomation(const QJsonObject &effect) {
    const QJsonValue events = effect.value(QStringLiteral("events"));
    return hasKeys(effect, {QStringLiteral("type"), QStringLiteral("mode"), QStringLiteral("events")}) &&
           effect.value(QStringLiteral("type")).toString() == u"gain" &&
           effect.value(QStringLiteral("mode")).toString() == u"automation" && events.isArray() &&
           events.toArray().isEmpty();
}

// The automation targets: equalisers become EQ points or read-only tracks;
// everything else that is not an empty gain automation becomes a warning.
QString applyAutomation(RecordingBundle &bundle) {
    const QJsonArray targets = bundle.automation.value(QStringLiteral("tracks")).toArray();
    if (targets.size() > kMaxAutomationTargets) return QStringLiteral("Too many automation targets.");
    QSet<QString> seen;
    for (const QJsonValue &targetValue : targets) {
        const QJsonObject target = targetValue.toObject();
        const QString id = target.value(QStringLiteral("targetTrackId")).toString();
        const QJsonValue effectsValue = target.value(QStringLiteral("effects"));
        // Ids must be unique because both directions go by id: points are attached to the track
        // here, and automationJson finds the target to update by the same id.
        if (!isIdentity(id) || seen.contains(id) || !effectsValue.isArray())
            return QStringLiteral("Ambiguous automation track identity.");
        seen.insert(id);
        const QJsonArray effects = effectsValue.toArray();
        if (effects.size() > kMaxEffectsPerTarget) return QStringLiteral("Too many effect types.");

        // A target may name a track the bundle does not have. That is no refusal; its effects,
        // equalisers included, are then only reported as preserved.
        const auto found = std::find_if(bundle.tracks.begin(), bundle.tracks.end(),
                                        [&id](const BundleTrack &t) { return t.id == id; });
        bool sawEqualiser = false;
        for (const QJsonValue &effectValue : effects) {
            const QJsonObject effect = effectValue.toObject();
            const QString type = effect.value(QStringLiteral("type")).toString();
            if (type == u"equalizer" && found != bundle.tracks.end()) {
                QList<EqPoint> points;
                // A second equaliser, or one that does not parse, makes the track's EQ read only.
                // Points taken from an earlier equaliser are dropped as well, and with eqModeled
                // false automationJson leaves the target as it was read.
                if (sawEqualiser || !parseAutomation(effect, points)) {
                    found->eqPoints.clear();
                    found->eqModeled = false;
                    bundle.warnings << id + QStringLiteral(": existing EQ data is preserved; this preview cannot apply it.");
                } else {
                    found->eqPoints = points;
                }
                // Set after a failed parse too, so a readable equaliser that follows an unreadable
                // one cannot make the track editable again.
                sawEqualiser = true;
            } else if (!isEmptyGainAutomation(effect)) {
                bundle.warnings << id + QStringLiteral(": ") + type +
                                       QStringLiteral(" is preserved but not applied by the mix preview.");
            }
        }
    }
    return {};
}

// The saved edit plan over the default mix; empty when it applies.
QString applyEditPlan(const RecordingBundle &bundle, BundleMix &mix) {
    // A "tonewright" value that is not an object turns into an empty one and fails the key check
    // below.
    const QJsonObject plan = bundle.manifest.value(QStringLiteral("tonewright")).toObject();
    // Unknown keys refuse the plan because manifestJson replaces it whole on a save, which would
    // lose them.
    if (!hasKeys(plan, {QStringLiteral("mix"), QStringLiteral("schemaVersion"), QStringLiteral("spans"),
                        QStringLiteral("timeUnit")}))
        return QStringLiteral("Unknown Tonewright edit-plan settings are read only in this version.");
    const QJsonValue spans = plan.value(QStringLiteral("spans"));
    const QJsonValue tracks = plan.value(QStringLiteral("mix"));
    if (!isSchemaOne(plan.value(QStringLiteral("schemaVersion"))) ||
        plan.value(QStringLiteral("timeUnit")).toString() != u"milliseconds" || !spans.isArray() || !tracks.isArray())
        return QStringLiteral("Unsupported Tonewright edit plan.");

    // A saved plan replaces the default spans instead of adding to them, so an empty list leaves
    // the mix with none.
    mix.spans.clear();
    for (const QJsonValue &spanValue : spans.toArray()) {
        const QJsonArray span = spanValue.toArray();
        // The size is tested before at() is used, since reading past the end of a QJsonArray is
        // not allowed. A negative end such as [0, -5] passes here; how start and end relate is
        // left to validateBundleEdits.
        if (!spanValue.isArray() || span.size() != 2 ||
            !isWholeNumber(span.at(0), 0.0, static_cast<double>(kMaxSourceDurationMs)) ||
            !isWholeNumber(span.at(1), -9.0e15, static_cast<double>(kMaxSourceDurationMs)))
            return QStringLiteral("Invalid persisted clip.");
        mix.spans.append(EditSpan{static_cast<qint64>(span.at(0).toDouble()), static_cast<qint64>(span.at(1).toDouble())});
    }

    const QJsonArray entries = tracks.toArray();
    // Equal counts together with the duplicate test below mean that each track is named exactly
    // once. For tracks a and b, the entries a, a have the right count but the second is refused,
    // so b cannot be missed.
    if (entries.size() != bundle.tracks.size()) return QStringLiteral("Persisted mix does not match the bundle tracks.");
    QSet<qsizetype> named;
    for (const QJsonValue &entryValue : entries) {
        const QJsonObject entry = entryValue.toObject();
        if (!hasKeys(entry, {QStringLiteral("gainDb"), QStringLiteral("id"), QStringLiteral("mute"), QStringLiteral("solo")}))
            return QStringLiteral("Unknown track-mix settings are read only in this version.");
        const QString id = entry.value(QStringLiteral("id")).toString();
        // Stays at -1 when the id is not a string or names no track; both are refused below.
        qsizetype index = -1;
        for (qsizetype i = 0; i < bundle.tracks.size(); ++i)
            if (entry.value(QStringLiteral("id")).isString() && bundle.tracks.at(i).id == id) index = i;
        if (index < 0 || named.contains(index) || !entry.value(QStringLiteral("mute")).isBool() ||
            !entry.value(QStringLiteral("solo")).isBool() || !entry.value(QStringLiteral("gainDb")).isDouble())
            return QStringLiteral("Invalid persisted track mix.");
        named.insert(index);
        // `mix` must arrive with an entry for each bundle track, since it is indexed by track
        // position. The plan carries no EQ, so the entry's eqPoints stay as they were, and the
        // gain's range is not looked at here.
        TrackMix &track = mix.tracks[index];
        track.mute = entry.value(QStringLiteral("mute")).toBool();
        track.solo = entry.value(QStringLiteral("solo")).toBool();
        track.gainDb = entry.value(QStringLiteral("gainDb")).toDouble();
    }
    return {};
}

} // namespace

BundleJobResult openRecordingBundle(const QString &path, const CancelFlag &cancel, const BundleOpenHooks &hooks) {
    // 1. The folder itself.
    const QString cleaned = QDir::cleanPath(path);
    // Cleaning has removed a trailing slash. With it, "Song.lyro/" would have an empty file name,
    // and so no suffix to compare.
    const QFileInfo folder(cleaned);
    if (cleaned.isEmpty() || folder.isSymLink() || !folder.isDir() || folder.suffix().toLower() != u"lyro")
        return refuse("Open a .lyro folder bundle.");

    RecordingBundle bundle;
    // Resolved once here, so that every later path is built on a root without links in it.
    bundle.rootPath = folder.canonicalFilePath();
    if (bundle.rootPath.isEmpty()) return refuse("Open a .lyro folder bundle.");

    // 2-4. The manifest.
    QString error;
    bundle.manifest = readBundleJson(resolveBundlePath(bundle, QStringLiteral("manifest.json")), error);
    if (!error.isEmpty()) return refuse(error);
    const QString schema = bundle.manifest.value(QStringLiteral("schema")).toString();
    // The former schema name is still read; manifestJson writes the current one on a save.
    if ((schema != QLatin1String(kBundleSchema) && schema != QLatin1String(kFormerBundleSchema)) ||
        !isSchemaOne(bundle.manifest.value(QStringLiteral("schemaVersion"))))
        return refuse("Unsupported Lyro bundle schema.");
    if (bundle.manifest.value(QStringLiteral("status")).toString() != u"saved")
        return refuse("Finish or repair this recording in Lyro before editing it.");

    // 5. The walk: limits and the fingerprint.
    {
        QDirIterator it(bundle.rootPath, kWalkFilters, QDirIterator::Subdirectories);
        const QDir root(bundle.rootPath);
        int entries = 0;
        qint64 total = 0;
        while (it.hasNext()) {
            it.next();
            // Gets the entry's number counted from 1, and runs before the cancel test so that a
            // cancel made inside the hook stops the walk at that same entry.
            if (hooks.walkEntry) hooks.walkEntry(entries + 1);
            if (isCancelled(cancel)) return refuse("Bundle opening cancelled.");
            const QFileInfo entry = it.fileInfo();
            // Folders count towards this limit as well as files. The link test is needed beside
            // the type tests because isFile() and isDir() follow a link to its target.
            if (++entries > kMaxBundleEntries || entry.isSymLink() || (!entry.isFile() && !entry.isDir()))
                return refuse("Bundle contains links, special files or too many entries.");
            if (!entry.isFile()) continue;
            const qint64 size = entry.size();
            total += size;
            // The file is not in the list yet, so a list that is already full refuses it, while
            // `total` already includes it. Testing before hashing means that a file over the
            // bounds is never read.
            if (bundle.files.size() >= kMaxBundleFiles || total > kMaxBundleBytes || size > kMaxBundleFileBytes)
                return refuse("Bundle exceeds 512 files / 8 GiB bounds.");
            // The path relative to the root is the file's name in the fingerprint;
            // fingerprintBundle must build it the same way for its lookups to match.
            const QString bundlePath = root.relativeFilePath(entry.absoluteFilePath());
            const QByteArray digest = hashFileSha256(resolveBundlePath(bundle, bundlePath), cancel);
            if (digest.isEmpty()) return refuse("Bundle source cannot be fingerprinted.");
            bundle.files.append(BundleFile{bundlePath, digest, size});
        }
    }
    if (hooks.afterWalk) hooks.afterWalk();

    // 6. The automation document.
    bundle.effectsPath =
        bundle.manifest.value(QStringLiteral("automation")).toObject().value(QStringLiteral("effectsPath")).toString();
    // A bundle that names no automation still gets a path, because saveBundleCopy writes an
    // automation document there in the copy.
    if (bundle.effectsPath.isEmpty()) {
        bundle.effectsPath = QString::fromLatin1(kDefaultEffectsPath);
        bundle.automation = emptyAutomationDocument();
    } else {
        if (!bundle.effectsPath.startsWith(u"automation/") || !bundle.effectsPath.endsWith(u".json"))
            return refuse("Automation must be a JSON file inside automation/.");
        bundle.automation = readBundleJson(resolveBundlePath(bundle, bundle.effectsPath), error);
        if (!error.isEmpty()) return refuse(error);
        const QString automationSchema = bundle.automation.value(QStringLiteral("schema")).toString();
        if ((automationSchema != QLatin1String(kAutomationSchema) &&
             automationSchema != QLatin1String(kFormerAutomationSchema)) ||
            !isSchemaOne(bundle.automation.value(QStringLiteral("schemaVersion"))) ||
            !bundle.automation.value(QStringLiteral("tracks")).isArray())
            return refuse("Unsupported automation schema.");
    }

    // 7. Original assets: asset tracks and the CD+G file.
    const QJsonArray assets = bundle.manifest.value(QStringLiteral("originalAssets")).toArray();
    if (assets.size() > kMaxOriginalAssets) return refuse("Too many original assets.");
    for (const QJsonValue &assetValue : assets) {
        const QJsonObject asset = assetValue.toObject();
        const QString bundlePath = asset.value(QStringLiteral("bundlePath")).toString();
        const QString resolved = resolveBundlePath(bundle, bundlePath);
        // Asked before the role is looked at, so an asset whose role is not used here must still
        // resolve. Such an asset adds no track.
        if (resolved.isEmpty()) return refuse("An original asset is missing or outside the package.");
        const QString role = asset.value(QStringLiteral("role")).toString();
        if (role == u"karaoke-cdg") {
            if (!bundle.cdgPath.isEmpty()) return refuse("Choose bundles with one CDG display source.");
            // CD+G data comes in packets of 24 bytes, so a valid size is a multiple of that: 7200
            // bytes are 300 packets, 7201 are refused.
            const qint64 size = QFileInfo(resolved).size();
            if (size <= 0 || size > kMaxCdgBytes || size % 24 != 0) return refuse("CDG packets are invalid or over 64 MiB.");
            bundle.cdgPath = bundlePath;
        } else if (role == u"karaoke-audio" || role == u"karaoke-video") {
            BundleTrack track;
            // The first asset track gets the plain id and the next ones their position: with one
            // track present, the second becomes "karaoke-original-2". The capture step relies on
            // the plain id to tell that an asset track exists.
            track.id = bundle.tracks.isEmpty() ? QStringLiteral("karaoke-original")
                                               : QStringLiteral("karaoke-original-%1").arg(bundle.tracks.size() + 1);
            track.name = asset.value(QStringLiteral("fileName")).toString();
            track.path = bundlePath;
            // An asset is a file of its own and not one channel of the capture, so it has no
            // ordinal to store.
            track.channel = -1;
            track.available = true;
            bundle.tracks.append(track);
        }
    }

    // 8. Capture tracks.
    const QJsonObject capture = bundle.manifest.value(QStringLiteral("capture")).toObject();
    const QString capturePath = capture.value(QStringLiteral("path")).toString();
    const QJsonArray trackObjects = bundle.manifest.value(QStringLiteral("tracks")).toArray();
    if (trackObjects.size() > kMaxCaptureTracks) return refuse("Too many capture channels.");
    QSet<QString> known;
    // Starting with the asset ids keeps a capture track from taking one of them.
    for (const BundleTrack &track : std::as_const(bundle.tracks)) known.insert(track.id);
    qint64 probedChannels = 0;
    const bool anyCaptured = std::any_of(trackObjects.begin(), trackObjects.end(), [](const QJsonValue &value) {
        return value.toObject().value(QStringLiteral("captured")).toBool();
    });
    // The capture file is looked for only when some track was captured, so a bundle made of assets
    // alone needs no capture path.
    if (anyCaptured) {
        const QString resolved = resolveBundlePath(bundle, capturePath);
        if (resolved.isEmpty()) return refuse("Dry capture is missing.");
        const QVariantMap probe = inspectTechnicalProperties(resolved, cancel);
        probedChannels = probe.value(QStringLiteral("channels")).toLongLong();
        // A missing channelCount reads as 0, and so does a probe without channels. The two would
        // agree, which is why fewer than one channel is refused separately.
        if (capture.value(QStringLiteral("channelCount")).toInteger(0) != probedChannels || probedChannels < 1)
            return refuse("Capture channel facts do not match the audio.");
    }
    QSet<qint64> ordinals;
    for (const QJsonValue &trackValue : trackObjects) {
        const QJsonObject object = trackValue.toObject();
        const QJsonValue captured = object.value(QStringLiteral("captured"));
        if (!captured.isBool()) return refuse("Capture availability must be explicit.");
        const QString id = object.value(QStringLiteral("id")).toString();
        if (!isIdentity(id)) return refuse("Invalid track identity.");
        // Skipped before its id and ordinal are recorded, so another track may still use that
        // ordinal. A captured track with the id "karaoke-original" is not skipped and fails the
        // duplicate test when the asset track exists.
        if ((id == u"karaoke-original" || id == u"karaoke-main") && !captured.toBool() &&
            known.contains(QStringLiteral("karaoke-original")))
            continue; // it describes the asset track
        if (known.contains(id)) return refuse("Duplicate track identity.");
        known.insert(id);
        const QJsonValue ordinalValue = object.value(QStringLiteral("ordinal"));
        // Ordinals must be unique among captured and uncaptured tracks alike, since each becomes
        // the channel of its track.
        if (!isWholeNumber(ordinalValue, 0.0, kMaxOrdinal) ||
            ordinals.contains(static_cast<qint64>(ordinalValue.toDouble())))
            return refuse("Capture channel ordinals are ambiguous.");
        const qint64 ordinal = static_cast<qint64>(ordinalValue.toDouble());
        ordinals.insert(ordinal);
        // Ordinals count from 0: in a capture of two channels, 0 and 1 pass and 2 is refused. An
        // uncaptured track has no audio to read, so its ordinal may lie beyond the layout.
        if (captured.toBool() && ordinal >= probedChannels)
            return refuse("Capture track points outside its channel layout.");
        BundleTrack track;
        track.id = id;
        track.name = object.value(QStringLiteral("name")).toString();
        // An uncaptured track stays in the list without a path. It gets no waveform, but it counts
        // towards the track limit and needs its entry in the edit plan.
        track.path = captured.toBool() ? capturePath : QString();
        track.channel = static_cast<int>(ordinal);
        track.available = captured.toBool();
        bundle.tracks.append(track);
    }

    // 9-10. Track count and automation targets.
    if (bundle.tracks.isEmpty() || bundle.tracks.size() > kMaxBundleTracks)
        return refuse("Bundle needs 1\u201316 audio tracks.");
    if (const QString refused = applyAutomation(bundle); !refused.isEmpty()) return refuse(refused);

    // 11-12. Waveforms and the source duration.
    for (BundleTrack &track : bundle.tracks) {
        if (!track.available) continue;
        const QString resolved = resolveBundlePath(bundle, track.path);
        // Hashed afresh instead of being looked up in bundle.files. A file that differs from the
        // walk's record is caught by the final check.
        const QByteArray digest = hashFileSha256(resolved, cancel);
        const AudioJobResult waveform = buildWaveform(resolved, digest, cancel, track.channel);
        if (!waveform.ok) return refuse(track.name + QStringLiteral(": ") + waveform.message);
        track.peaks = waveform.peaks;
        track.durationMs = waveform.durationMs;
        // The longest track sets the length: 180000 ms and 185000 ms give 185000.
        bundle.sourceDurationMs = std::max(bundle.sourceDurationMs, track.durationMs);
    }
    if (bundle.sourceDurationMs < kMinSourceDurationMs || bundle.sourceDurationMs > kMaxSourceDurationMs)
        return refuse("No usable audio within the 12-hour duration limit.");

    // 13-15. The opened mix.
    bundle.mix = defaultBundleMix(bundle);
    if (bundle.manifest.contains(QStringLiteral("tonewright")))
        if (const QString refused = applyEditPlan(bundle, bundle.mix); !refused.isEmpty()) return refuse(refused);
    // Runs for the default mix as well as a saved one. saveBundleCopy applies the same validation
    // before it writes.
    if (!validateBundleEdits(bundle, bundle.mix, error)) return refuse(error);

    // 16. The CD+G picture, at time 0.
    if (!bundle.cdgPath.isEmpty()) {
        // Handed to the bundle only after it has loaded and drawn, so a picture that cannot be
        // decoded refuses the opening instead of leaving an unusable renderer behind.
        auto renderer = std::make_shared<lyro::core::CdgRenderer>();
        if (!renderer->load(QDir(bundle.rootPath).filePath(bundle.cdgPath).toUtf8().toStdString()))
            return refuse("Cannot decode the bundled CDG.");
        renderer->renderTo(0.0);
        bundle.cdg = std::move(renderer);
    }

    // 17. Nothing changed while all of this read the folder.
    if (hooks.beforeFinalCheck) hooks.beforeFinalCheck();
    // Audio, automation and picture were read after the walk took its digests. Hashing everything
    // once more shows whether a file was edited, added or removed in between.
    if (!fingerprintBundle(bundle, cancel)) return refuse("Bundle changed while opening. Reopen it.");

    BundleJobResult result;
    result.ok = true;
    result.bundle = std::move(bundle);
    return result;
}

// Collects the names first and hashes afterwards, so an added or missing file is noticed before
// any content is read. A cancel answers false just like a change does, so callers cannot tell the
// two apart from the result.
bool fingerprintBundle(const RecordingBundle &bundle, const CancelFlag &cancel) {
    if (bundle.rootPath.isEmpty() || QFileInfo(bundle.rootPath).isSymLink()) return false;
    QSet<QString> seen;
    {
        QDirIterator it(bundle.rootPath, kWalkFilters, QDirIterator::Subdirectories);
        const QDir root(bundle.rootPath);
        int entries = 0;
        while (it.hasNext()) {
            it.next();
            const QFileInfo entry = it.fileInfo();
            if (++entries > kMaxBundleEntries || entry.isSymLink() || isCancelled(cancel)) return false;
            // Folders are not recorded, so a new empty folder does not count as a change as long
            // as the entry limit holds.
            if (entry.isFile())
                seen.insert(root.relativeFilePath(entry.absoluteFilePath()));
            else if (!entry.isDir())
                return false;
        }
    }
    // Equal counts and the lookup below together prove that the two sets match. A renamed file
    // keeps the count but fails the lookup, and an added one already fails here.
    if (seen.size() != bundle.files.size()) return false;
    for (const BundleFile &file : bundle.files) {
        if (!seen.contains(file.path)) return false;
        const QByteArray digest = hashFileSha256(resolveBundlePath(bundle, file.path), cancel);
        if (digest.isEmpty() || digest != file.sha256) return false;
    }
    return true;
}

} // namespace tonewright
