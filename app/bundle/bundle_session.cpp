/*
 * Holds one opened bundle, a staged mix that each edit replaces as a whole, and a player for a
 * temporary rendering of that mix. Opening, rendering, saving, exporting and analyzing go through
 * startJob to a pool thread, which gets copies of the bundle and mix; onJobFinished then applies
 * the result on this object's thread. Edits go through commitEdit, which validates the mix,
 * records undo and drops the outdated preview. Playhead and selection count milliseconds of the
 * edited output, while EQ points are kept in source time. Most entry points return early while a
 * job runs, so the staged mix stays as the job saw it.
 */
#include "bundle/bundle_session.h"

#include "bundle/bundle_copy.h"
#include "bundle/bundle_opening.h"
#include "bundle/bundle_timeline.h"
#include "bundle/bundle_validation.h"
#include "bundle/cdg_frame_provider.h"
#include "bundle/cdg_renderer.h"
#include "bundle/mix_export_analysis.h"
#include "bundle/mix_render.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QThreadPool>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

using namespace tonewright;

namespace {

// Under this type the clipboard carries only a random token. The copied spans stay in clipSpans,
// and canPaste compares the two tokens.
const QString kClipMimeType = QStringLiteral("application/x-lyro-tonewright-bundle-clip");
const QString kClipText = QStringLiteral("Tonewright synchronized bundle selection");
// Each step is a whole BundleMix. The 51st edit drops the oldest step.
constexpr qsizetype kUndoSteps = 50;
constexpr float kStartVolume = 0.65f;

// Parsed on every read, so a caller that changes its copy changes nothing here.
constexpr char kEqPresetsJson[] =
    R"([{"name":"Flat","gains":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]},)"
    R"({"name":"Vocal Lift","gains":[-2.0,-1.5,-1.0,-0.5,0.0,1.0,1.5,2.0,1.5,1.0,0.0,-0.5,-1.0,-1.5,-2.0]},)"
    R"({"name":"Feedback Tame","gains":[-1.0,-1.0,-1.5,-2.0,-2.5,-2.0,-1.5,-1.0,-1.5,-2.5,-2.0,-1.0,-0.5,0.0,0.0]},)"
    R"({"name":"Warm Room","gains":[2.0,1.5,1.0,0.5,0.0,0.0,-0.5,0.0,0.5,0.0,-0.5,-1.0,-1.0,-1.5,-1.5]},)"
    R"({"name":"Bright Cut","gains":[0.0,0.0,0.0,0.5,0.5,0.0,-0.5,-1.5,-2.5,-3.0,-3.5,-4.0,-4.0,-4.0,-4.0]}])";

// Indexed by the integer value of JobKind, so the words must stand in the order of that enum, and
// a new kind needs its word at the matching position.
QString kindText(int kind) {
    static const char *const names[] = {"open", "preview", "save", "export", "analyze"};
    return QString::fromLatin1(names[kind]);
}

} // namespace

BundleSession::Engine BundleSession::defaultEngine() {
    Engine engine;
    // A lambda, because a plain function pointer would lose the default value of the hooks
    // argument.
    engine.open = [](const QString &path, const CancelFlag &cancel) { return openRecordingBundle(path, cancel); };
    engine.render = [](const RecordingBundle &bundle, const BundleMix &mix, const QString &destination, bool allow,
                       const CancelFlag &cancel) { return renderBundleMix(bundle, mix, destination, allow, cancel); };
    engine.save = [](const RecordingBundle &bundle, const BundleMix &mix, const QString &destination,
                     const CancelFlag &cancel) { return saveBundleCopy(bundle, mix, destination, cancel); };
    engine.exportMix = &BundleSession::exportMix;
    engine.analyzeMix = &BundleSession::analyzeMix;
    return engine;
}

// The tonewright:: qualifier is needed: inside the class, the bare name finds this member first
// and the call would recurse. The same holds for analyzeMix below.
BundleSession::JobResult BundleSession::exportMix(const RecordingBundle &bundle, const BundleMix &mix,
                                                  const QString &destination, bool allowUnsupported,
                                                  const CancelFlag &cancel) {
    return tonewright::exportMix(bundle, mix, destination, allowUnsupported, cancel);
}

BundleSession::JobResult BundleSession::analyzeMix(const RecordingBundle &bundle, const BundleMix &mix, int track,
                                                   qint64 start, qint64 end, bool wholeMix, bool allowUnsupported,
                                                   const CancelFlag &cancel) {
    return tonewright::analyzeMix(bundle, mix, track, start, end, wholeMix, allowUnsupported, cancel);
}

BundleSession::BundleSession(CdgFrameProvider *provider, QObject *parent)
    : QObject(parent), frameProvider(provider), status_(QStringLiteral("Open a Lyro bundle to begin.")),
      previewPlayer(this), engine(defaultEngine()) {
    // A child, so that tools and tests can find and watch it by name.
    previewPlayer.setObjectName(QStringLiteral("previewPlayer"));
    previewPlayer.setAudioOutput(&previewOutput);
    previewOutput.setVolume(kStartVolume);
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        connect(clipboard, &QClipboard::dataChanged, this, &BundleSession::clipboardChanged);
    connect(&previewPlayer, &QMediaPlayer::positionChanged, this, &BundleSession::onPlayerPosition);
    connect(&previewPlayer, &QMediaPlayer::mediaStatusChanged, this, &BundleSession::onMediaStatus);
    connect(&previewPlayer, &QMediaPlayer::errorOccurred, this, &BundleSession::onPlayerError);
    // onPlayerPosition ignores reports while the player is not playing, so play and pause are
    // passed on here to whoever listens to positionChanged.
    connect(&previewPlayer, &QMediaPlayer::playbackStateChanged, this, &BundleSession::positionChanged);
}

BundleSession::~BundleSession() {
    // The player and the job are disconnected first, so that neither a late position report nor a
    // finished job calls a handler on a half-destroyed object.
    disconnect(&previewPlayer, nullptr, this, nullptr);
    QObject::disconnect(jobConnection);
    if (cancelFlag) cancelFlag->store(true);
    pendingPlay = false;
    // Blocks until the job body returns, which the cancel flag set above should hasten. A preview
    // job writes into previewDir, so the wait must come before discardPreview removes that folder.
    jobWatcher.waitForFinished();
    // Nobody may hear from an object that is going away.
    blockSignals(true);
    discardPreview();
    // The output member goes before the player does.
    previewPlayer.setAudioOutput(nullptr);
}

// A job copies its callable when it starts, so a replacement affects only jobs started afterwards.
void BundleSession::replaceEngineForTests(Engine replacement) { engine = std::move(replacement); }

// ---- properties ----------------------------------------------------------

bool BundleSession::edited() const { return loaded() && stagedMix != openedMix; }

QString BundleSession::fileName() const { return QFileInfo(loadedBundle.rootPath).fileName(); }

// Figures measured on the former lane become stale, but the rendered preview is kept, since
// choosing a lane does not alter the mix.
void BundleSession::setSelectedTrack(int track) {
    if (busy() || track < 0 || track >= loadedBundle.tracks.size() || track == selectedTrack_) return;
    selectedTrack_ = track;
    markAnalysisStale();
    emit changed();
    emit positionChanged();
}

// Reads the rows cached by trackRows. Before the first open and after close the cache is empty,
// and so is the result.
QVariantList BundleSession::peaks() const {
    if (selectedTrack_ < 0 || selectedTrack_ >= cachedTrackRows.size()) return {};
    return cachedTrackRows.at(selectedTrack_).toMap().value(QStringLiteral("peaks")).toList();
}

QVariantList BundleSession::regions() const { return regionRows(stagedMix.spans); }

qlonglong BundleSession::outputDuration() const { return editListDuration(stagedMix.spans); }

// Translates the playhead for EQ work. If the first 10 seconds have been cut away, output time
// 5000 stands for source time 15000.
qlonglong BundleSession::sourcePosition() const { return outputToSourceTime(stagedMix.spans, timelinePosition_); }

// Copying anything else, here or in another program, replaces the token and so ends pasting. The
// check for an empty token matters because QMimeData returns an empty array for a missing type,
// which would otherwise compare equal.
bool BundleSession::canPaste() const {
    if (!loaded() || clipSpans.isEmpty() || clipToken.isEmpty()) return false;
    const QClipboard *clipboard = QGuiApplication::clipboard();
    const QMimeData *data = clipboard ? clipboard->mimeData() : nullptr;
    return data && data->data(kClipMimeType) == clipToken;
}

bool BundleSession::playing() const { return previewPlayer.playbackState() == QMediaPlayer::PlayingState; }

// True as soon as a source is set, even if the player is still loading it.
bool BundleSession::previewReady() const { return !previewPlayer.source().isEmpty(); }

double BundleSession::volume() const { return previewOutput.volume(); }

void BundleSession::setVolume(double value) {
    // std::clamp would let NaN through, so non-finite values are turned away before it. A finite
    // 1.4 becomes 1.0.
    if (!std::isfinite(value)) return;
    previewOutput.setVolume(static_cast<float>(std::clamp(value, 0.0, 1.0)));
    emit positionChanged();
}

// The pointer leads into stagedMix and must not be kept across an edit, an undo or a close, which
// replace that mix.
const TrackMix *BundleSession::selectedTrackMix() const {
    if (!loaded() || selectedTrack_ < 0 || selectedTrack_ >= stagedMix.tracks.size()) return nullptr;
    return &stagedMix.tracks[selectedTrack_];
}

QVariantList BundleSession::eqBands() const {
    const TrackMix *track = selectedTrackMix();
    return eqBandsAt(track ? track->eqPoints : QList<EqPoint>{}, sourcePosition());
}

QVariantList BundleSession::eqPoints() const {
    const TrackMix *track = selectedTrackMix();
    return track ? eqPointRows(track->eqPoints, stagedMix.spans) : QVariantList{};
}

// Fifteen entries, as many as each preset has gains. setEqPoint refuses a list that is not
// kEqBandCount long, so these counts have to change together.
QVariantList BundleSession::eqFrequencies() const {
    return {31.5, 50.0, 80.0, 125.0, 200.0, 315.0, 500.0, 800.0, 1250.0, 2000.0, 3150.0, 5000.0, 8000.0, 12500.0, 16000.0};
}

QVariantList BundleSession::eqPresets() const {
    QVariantList presets;
    for (const QJsonValue &preset : QJsonDocument::fromJson(QByteArray(kEqPresetsJson)).array()) {
        QVariantList gains;
        for (const QJsonValue &gain : preset[QStringLiteral("gains")].toArray()) gains.append(gain.toDouble());
        presets.append(QVariantMap{{QStringLiteral("name"), preset[QStringLiteral("name")].toString()},
                                   {QStringLiteral("gains"), gains}});
    }
    return presets;
}

// Both EQ edits ask this first: the lane must have been captured and its EQ must be one that is
// modeled.
bool BundleSession::eqWritable() const {
    if (!loaded() || selectedTrack_ < 0 || selectedTrack_ >= loadedBundle.tracks.size()) return false;
    const BundleTrack &track = loadedBundle.tracks.at(selectedTrack_);
    return track.available && track.eqModeled;
}

// The number counts picture changes and is not a frame index. A new number gives a new URL, which
// makes an image element ask the provider again; an unchanged URL would leave the old picture
// showing.
QString BundleSession::cdgSource() const {
    return cdgLoaded() ? QStringLiteral("image://cdg/frame/%1").arg(cdgFrameCounter) : QString();
}

void BundleSession::setAllowUnsupported(bool allow) {
    if (busy() || allow == allowUnsupported_) return;
    allowUnsupported_ = allow;
    // The existing preview was rendered under the former setting, so it may not be played as the
    // result of the new one.
    discardPreview();
    emit changed();
}

// ---- small helpers -------------------------------------------------------

void BundleSession::setStatus(const QString &text) {
    status_ = text;
    emit changed();
}

// The old figures stay readable and are only flagged, so a view can show them as outdated. Without
// figures there is nothing to flag.
void BundleSession::markAnalysisStale() {
    if (metrics_.isEmpty()) return;
    metricsStale_ = true;
    emit metricsChanged();
}

void BundleSession::invalidateAnalysis() { markAnalysisStale(); }

void BundleSession::report(const QString &text) { setStatus(text); }

// The inner max keeps the upper bound from falling below 0, which std::clamp does not allow. With
// 60000 ms of output, 75000 becomes 60000 and -5 becomes 0.
qint64 BundleSession::clampToOutput(qint64 time) const {
    return std::clamp<qint64>(time, 0, std::max<qint64>(0, outputDuration()));
}

// Must run after each change to loadedBundle or stagedMix, or peaks() would go on serving rows of
// the former mix.
void BundleSession::trackRows() { cachedTrackRows = bundleTrackRows(loadedBundle, stagedMix); }

// When refreshCdgPicture returns false, the counter stays as it is and no signal goes out, so
// frequent position reports do not force a reload each time.
void BundleSession::refreshCdgFrame() {
    if (!loadedBundle.cdg || !frameProvider) return;
    if (!refreshCdgPicture(*loadedBundle.cdg, stagedMix.spans, timelinePosition_, lastCdgFrame, *frameProvider)) return;
    ++cdgFrameCounter;
    emit cdgChanged();
}

// Clears the picture without a signal; both callers emit cdgChanged once the rest of their state
// is in place.
void BundleSession::resetCdgFrame() {
    if (frameProvider) frameProvider->setFrame(QImage());
    ++cdgFrameCounter;
}

void BundleSession::discardPreview() {
    markAnalysisStale();
    pendingPlay = false;
    stopAtSelectionEnd = false;
    // Stopping and clearing the source makes the player report position 0. The playhead is put
    // back afterwards, so an edit does not send the user to the start.
    const qint64 keep = timelinePosition_;
    previewPlayer.stop();
    previewPlayer.setSource(QUrl());
    timelinePosition_ = keep;
    // Deletes the temporary folder with the rendered mix. This comes after the source is cleared,
    // because some platforms cannot delete a file the player still holds open.
    previewDir.reset();
}

// ---- jobs ----------------------------------------------------------------

void BundleSession::startJob(JobKind kind, const QString &startText, std::function<JobResult(CancelFlag)> body) {
    // A fresh flag for each job, shared with its body. Reusing the former one would let an earlier
    // cancel stop this job at once.
    cancelFlag = makeCancelFlag();
    status_ = startText;
    // Connected before setFuture, so that a job which finishes at once is still noticed.
    connectJob(kind);
    jobActive = true;
    jobWatcher.setFuture(QtConcurrent::run(QThreadPool::globalInstance(),
                                           [body = std::move(body), flag = cancelFlag]() { return body(flag); }));
    emit changed();
}

// The kind is captured in the connection, so each job needs its own. Dropping the former one keeps
// a finished job from being handled twice or under the wrong kind.
void BundleSession::connectJob(JobKind kind) {
    QObject::disconnect(jobConnection);
    jobConnection =
        connect(&jobWatcher, &QFutureWatcherBase::finished, this, [this, kind] { onJobFinished(kind); });
}

void BundleSession::onJobFinished(JobKind kind) {
    QObject::disconnect(jobConnection);
    // Cleared before the result is applied and the signals go out, so a listener that reacts to
    // them no longer meets an active job.
    jobActive = false;
    const JobResult result = jobWatcher.future().result();
    const bool bundlePart = kind == JobKind::Open || kind == JobKind::Save;
    // Open and Save report success in the result itself, while the other three kinds report it in
    // the audio part.
    const bool ok = bundlePart ? result.ok : result.audio.ok;
    if (ok) {
        switch (kind) {
        case JobKind::Open:
            applyOpened(result);
            break;
        case JobKind::Preview:
            applyPreview(result);
            break;
        case JobKind::Save:
            // The saved mix becomes the reference for edited(). Edits are refused during a job, so
            // stagedMix is still the mix that was written. Undo history is kept.
            openedMix = stagedMix;
            status_ = QStringLiteral("Saved bundle copy · ") + result.text;
            break;
        case JobKind::Export:
            status_ = QStringLiteral("Mix exported · ") + result.audio.path;
            break;
        case JobKind::Analyze:
            // Added to the map that analyzeSelection began with the range and the name, so the
            // figures and their description stay together.
            metrics_.insert(QStringLiteral("frequency"), result.audio.metrics);
            metrics_.insert(QStringLiteral("channels"), result.audio.channels);
            metrics_.insert(QStringLiteral("sampleRate"), result.audio.sampleRate);
            metricsStale_ = false;
            emit metricsChanged();
            status_ = QStringLiteral("Selection analysis ready · frozen to this lane or mix.");
            break;
        }
    } else {
        // A failed open reaches only this branch, so the bundle that was loaded before stays open
        // with its edits.
        status_ = !result.message.isEmpty() ? result.message : result.audio.message;
        if (kind == JobKind::Preview) discardPreview();
    }
    emit changed();
    emit selectionChanged();
    emit positionChanged();
    emit clipboardChanged();
    emit operationFinished(kindText(static_cast<int>(kind)), ok);
}

void BundleSession::applyOpened(const JobResult &result) {
    discardPreview();
    loadedBundle = result.bundle;
    stagedMix = loadedBundle.mix;
    openedMix = stagedMix;
    undoStack.clear();
    redoStack.clear();
    selectedTrack_ = 0;
    timelinePosition_ = 0;
    selectionEnd_ = 0;
    selectionStart_ = 0;
    allowUnsupported_ = false;
    // The clip's spans refer to the bundle that was just replaced, so they must not be pasted into
    // the new one.
    clipSpans.clear();
    clipToken.clear();
    lastCdgFrame = -1;
    trackRows();
    // refreshCdgFrame returns at once for a bundle without CDG, so the former bundle's picture has
    // to be cleared here first.
    resetCdgFrame();
    refreshCdgFrame();
    status_ = QStringLiteral("Bundle ready · trim/cut keeps tracks and CDG together.");
    emit opened();
    emit cdgChanged();
}

void BundleSession::applyPreview(const JobResult &result) {
    const qint64 keep = timelinePosition_;
    previewPlayer.setSource(QUrl::fromLocalFile(result.audio.path));
    timelinePosition_ = keep;
    status_ = QStringLiteral("Mix preview ready · EQ and track levels are applied.");
    // If loading has already completed, no later status change may come to start the waiting
    // playback, so it is started here. Otherwise onMediaStatus does it.
    if (pendingPlay && previewPlayer.mediaStatus() == QMediaPlayer::LoadedMedia) {
        pendingPlay = false;
        startPlaybackAt(timelinePosition_);
    }
}

void BundleSession::open(const QUrl &url) {
    if (busy() || !url.isLocalFile()) return;
    const QString path = url.toLocalFile();
    // Copied into the job, as the path is, so the worker thread never reads a member of this
    // object.
    const auto openBundle = engine.open;
    startJob(JobKind::Open, QStringLiteral("Opening tracks and checking bundle assets…"),
             [openBundle, path](CancelFlag cancel) { return openBundle(path, cancel); });
}

void BundleSession::preview() {
    if (!loaded() || busy()) return;
    discardPreview();
    previewDir = std::make_unique<QTemporaryDir>();
    if (!previewDir->isValid()) {
        previewDir.reset();
        setStatus(QStringLiteral("Cannot create a temporary mix folder."));
        return;
    }
    const QString destination = previewDir->filePath(QStringLiteral("mix.wav"));
    const auto render = engine.render;
    startJob(JobKind::Preview, QStringLiteral("Rendering and checking the mix…"),
             [render, bundle = loadedBundle, mix = stagedMix, destination,
              allow = allowUnsupported_](CancelFlag cancel) {
                 // The render callable returns only the audio part, so it is wrapped to fit the
                 // result type that jobs share.
                 JobResult result;
                 result.audio = render(bundle, mix, destination, allow, cancel);
                 return result;
             });
}

void BundleSession::saveCopy(const QUrl &url) {
    if (!loaded() || busy() || !url.isLocalFile()) return;
    const auto save = engine.save;
    startJob(JobKind::Save, QStringLiteral("Copying and verifying bundle assets…"),
             [save, bundle = loadedBundle, mix = stagedMix, destination = url.toLocalFile()](CancelFlag cancel) {
                 return save(bundle, mix, destination, cancel);
             });
}

// The job renders from the bundle and staged mix, so no preview needs to exist beforehand.
void BundleSession::exportTo(const QUrl &url) {
    if (!loaded() || busy() || !url.isLocalFile()) return;
    const auto exportBody = engine.exportMix;
    startJob(JobKind::Export, QStringLiteral("Rendering and verifying mix export…"),
             [exportBody, bundle = loadedBundle, mix = stagedMix, destination = url.toLocalFile(),
              allow = allowUnsupported_](CancelFlag cancel) {
                 return exportBody(bundle, mix, destination, allow, cancel);
             });
}

void BundleSession::analyzeSelection(bool mix, int channel) {
    // A bundle analysis measures the track's own channel or every channel of
    // the mix; the argument exists for the single-file editor's interface.
    Q_UNUSED(channel);
    if (!loaded() || selectionStart_ >= selectionEnd_ || busy()) return;
    // Only a single-lane analysis depends on the selected lane; a mix analysis goes ahead
    // whichever lane is selected.
    if (!mix && (selectedTrack_ < 0 || selectedTrack_ >= loadedBundle.tracks.size() ||
                 !loadedBundle.tracks.at(selectedTrack_).available)) {
        setStatus(QStringLiteral("Choose a captured lane for analysis."));
        return;
    }
    metrics_ = QVariantMap{
        {QStringLiteral("start"), selectionStart_},
        {QStringLiteral("end"), selectionEnd_},
        {QStringLiteral("processed"), mix},
        {QStringLiteral("file"), mix ? fileName() + QStringLiteral(" · rendered mix")
                                     : loadedBundle.tracks.at(selectedTrack_).name},
    };
    // The new description has no figures yet, so it counts as stale until the job succeeds. If the
    // job fails, it stays that way.
    metricsStale_ = true;
    emit metricsChanged();
    const auto analyze = engine.analyzeMix;
    startJob(JobKind::Analyze,
             mix ? QStringLiteral("Rendering mix for selection analysis…") : QStringLiteral("Analyzing selected lane…"),
             [analyze, bundle = loadedBundle, staged = stagedMix, track = selectedTrack_, start = selectionStart_,
              end = selectionEnd_, mix, allow = allowUnsupported_](CancelFlag cancel) {
                 return analyze(bundle, staged, track, start, end, mix, allow, cancel);
             });
}

// Only asks: the job ends when its body notices the flag, and its outcome still arrives through
// onJobFinished. Clearing pendingPlay keeps a render that completes anyway from starting to play.
// With no job running, the flag belongs to a finished one and does no harm.
void BundleSession::cancel() {
    if (cancelFlag) cancelFlag->store(true);
    pendingPlay = false;
}

void BundleSession::close() {
    if (busy()) return;
    discardPreview();
    loadedBundle = RecordingBundle{};
    stagedMix = BundleMix{};
    openedMix = BundleMix{};
    cachedTrackRows.clear();
    undoStack.clear();
    redoStack.clear();
    clipSpans.clear();
    clipToken.clear();
    timelinePosition_ = 0;
    selectionStart_ = 0;
    selectionEnd_ = 0;
    resetCdgFrame();
    emit changed();
    emit selectionChanged();
    emit positionChanged();
    emit cdgChanged();
    emit clipboardChanged();
}

// ---- editing -------------------------------------------------------------

bool BundleSession::validates(const BundleMix &mix) {
    QString error;
    // Checked against the open bundle before anything is changed, so a refused mix leaves nothing
    // behind but the status text.
    if (validateBundleEdits(loadedBundle, mix, error)) return true;
    setStatus(error);
    return false;
}

// Returns false both for a refused mix and for one equal to the staged mix. The latter adds no
// undo step and keeps the rendered preview.
bool BundleSession::commitEdit(const BundleMix &mix, const QString &statusText) {
    if (!validates(mix)) return false;
    if (mix == stagedMix) return false;
    undoStack.append(stagedMix);
    while (undoStack.size() > kUndoSteps) undoStack.removeFirst();
    // Redo steps continue from the mix before this edit, so they no longer apply.
    redoStack.clear();
    discardPreview();
    stagedMix = mix;
    // Measured after the new mix is in place, because an edit may shorten the output. A playhead
    // at 50000 moves to 40000 when the output shrinks to that length.
    const qint64 duration = outputDuration();
    timelinePosition_ = std::min(duration, timelinePosition_);
    selectionStart_ = std::min(duration, selectionStart_);
    selectionEnd_ = std::min(duration, selectionEnd_);
    status_ = statusText;
    trackRows();
    refreshCdgFrame();
    emit changed();
    emit selectionChanged();
    emit positionChanged();
    return true;
}

// With undo steps A, B and staged mix C, an undo stages B and puts C on the redo stack. The
// callers make sure `from` is not empty, as takeLast requires. The selection collapses to the
// playhead, since its old times may now cover other material.
void BundleSession::stepHistory(QList<BundleMix> &from, QList<BundleMix> &to) {
    discardPreview();
    to.append(stagedMix);
    stagedMix = from.takeLast();
    const qint64 playhead = std::min<qint64>(outputDuration(), timelinePosition_);
    timelinePosition_ = playhead;
    selectionStart_ = playhead;
    selectionEnd_ = playhead;
    trackRows();
    refreshCdgFrame();
    emit changed();
    emit selectionChanged();
    emit positionChanged();
}

void BundleSession::undo() {
    if (busy() || undoStack.isEmpty()) return;
    stepHistory(undoStack, redoStack);
}

void BundleSession::redo() {
    if (busy() || redoStack.isEmpty()) return;
    stepHistory(redoStack, undoStack);
}

// The ends may come in either order: 5000 and 2000 select 2000 to 5000.
void BundleSession::select(qlonglong a, qlonglong b) {
    if (!loaded() || busy()) return;
    markAnalysisStale();
    selectionStart_ = clampToOutput(std::min(a, b));
    selectionEnd_ = clampToOutput(std::max(a, b));
    emit selectionChanged();
}

bool BundleSession::setSelectionDuration(const QString &seconds) {
    if (!loaded() || busy()) return false;
    const bool hasSelection = selectionStart_ < selectionEnd_;
    // Without a selection, the playhead serves as both start and current end, so a typed length
    // grows from there.
    const qint64 anchor = hasSelection ? selectionStart_ : timelinePosition_;
    const qint64 currentEnd = hasSelection ? selectionEnd_ : timelinePosition_;
    TimeRange range;
    QString message;
    if (!parseSelectionSeconds(anchor, currentEnd, outputDuration(), seconds, range, message)) {
        setStatus(message);
        return false;
    }
    select(range.start, range.end);
    setStatus(QStringLiteral("Selection · %1 seconds").arg(millisecondsAsSeconds(range.end - range.start)));
    return true;
}

bool BundleSession::copySelection() {
    if (!canCopy() || busy()) return false;
    clipSpans = sliceEditList(stagedMix.spans, selectionStart_, selectionEnd_);
    // Set before setMimeData, which triggers dataChanged, so a listener that then asks canPaste
    // compares against the new token.
    clipToken = QUuid::createUuid().toByteArray();
    auto *data = new QMimeData;
    data->setData(kClipMimeType, clipToken);
    data->setText(kClipText);
    // The clipboard takes ownership of the data; without a clipboard it has to be deleted here.
    if (QClipboard *clipboard = QGuiApplication::clipboard()) clipboard->setMimeData(data);
    else delete data;
    emit clipboardChanged();
    return true;
}

void BundleSession::removeSelection() {
    if (!canCopy() || busy()) return;
    // Kept aside because commitEdit may clamp the selection. Removing 10000 to 15000 leaves an
    // empty selection and the playhead at 10000.
    const qint64 start = selectionStart_;
    BundleMix mix = stagedMix;
    mix.spans = spliceEditList(stagedMix.spans, start, selectionEnd_, {});
    commitEdit(mix, QStringLiteral("Selection removed from all tracks and CDG."));
    select(start, start);
    scrubOutput(start);
}

void BundleSession::cut() {
    if (!canCopy() || busy()) return;
    BundleMix mix = stagedMix;
    mix.spans = spliceEditList(stagedMix.spans, selectionStart_, selectionEnd_, {});
    // Tried out before copying, so a cut that would be refused does not overwrite the clipboard.
    if (!validates(mix)) return;
    if (copySelection()) removeSelection();
}

void BundleSession::trim() {
    if (!canCopy() || busy()) return;
    BundleMix mix = stagedMix;
    mix.spans = sliceEditList(stagedMix.spans, selectionStart_, selectionEnd_);
    commitEdit(mix, QStringLiteral("Trim staged for all tracks and CDG. Original preserved."));
    // The kept part now begins at 0: a selection of 10000 to 15000 becomes the whole output, 0 to
    // 5000.
    select(0, 0);
    scrubOutput(0);
}

void BundleSession::paste() {
    if (!canPaste() || busy()) return;
    const qint64 start = selectionStart_;
    BundleMix mix = stagedMix;
    // The clip replaces the selection, or is inserted at its start when the selection is empty. A
    // clip of 4000 ms pasted at 10000 ends up selected as 10000 to 14000.
    mix.spans = spliceEditList(stagedMix.spans, start, selectionEnd_, clipSpans);
    commitEdit(mix, QStringLiteral("Synchronized selection pasted. Preview Mix to listen."));
    select(start, start + editListDuration(clipSpans));
    scrubOutput(start);
}

void BundleSession::reset() {
    if (!loaded() || busy()) return;
    // Goes through commitEdit like other edits, so it can be undone. The default mix need not
    // equal the one the bundle was opened with, so edited() may be true afterwards.
    commitEdit(defaultBundleMix(loadedBundle), QStringLiteral("Original bundle mix restored. Undo can recover edits."));
}

void BundleSession::setTrackMix(int track, bool mute, bool solo, double gainDb) {
    if (busy() || track < 0 || track >= stagedMix.tracks.size() || track >= loadedBundle.tracks.size() ||
        !loadedBundle.tracks.at(track).available)
        return;
    BundleMix mix = stagedMix;
    // Taking a non-const reference detaches the copied list, so stagedMix stays unchanged until
    // commitEdit accepts the mix.
    TrackMix &entry = mix.tracks[track];
    entry.mute = mute;
    entry.solo = solo;
    entry.gainDb = gainDb;
    commitEdit(mix, QStringLiteral("Track mix staged. Preview Mix to listen."));
}

void BundleSession::setEqPoint(const QVariantList &gains) {
    if (!eqWritable() || selectedTrack_ >= stagedMix.tracks.size() || busy() || gains.size() != kEqBandCount) return;
    QList<double> values;
    for (const QVariant &gain : gains) {
        bool ok = false;
        const double value = gain.toDouble(&ok);
        // Exactly 12 dB either way is accepted. NaN needs its own check, since comparing it with
        // 12.0 yields false. One bad band refuses the whole point.
        if (!ok || !std::isfinite(value) || std::abs(value) > 12.0) {
            setStatus(QStringLiteral("EQ bands must be within −12 to +12 dB."));
            return;
        }
        values.append(value);
    }
    BundleMix mix = stagedMix;
    TrackMix &entry = mix.tracks[selectedTrack_];
    // Stored at source time, so the point stays with the same moment of the recording when later
    // edits move it in the output.
    entry.eqPoints = withEqPoint(entry.eqPoints, sourcePosition(), values);
    commitEdit(mix, QStringLiteral("EQ point staged at the original source time."));
}

void BundleSession::removeEqPoint(qlonglong sourceTime) {
    if (!eqWritable() || selectedTrack_ >= stagedMix.tracks.size() || busy()) return;
    BundleMix mix = stagedMix;
    QList<EqPoint> &points = mix.tracks[selectedTrack_].eqPoints;
    // Only an exact time matches. If none does, the mix is unchanged and commitEdit drops the edit
    // without an undo step.
    points.removeIf([sourceTime](const EqPoint &point) { return point.timeMs == sourceTime; });
    commitEdit(mix, QStringLiteral("EQ point removed."));
}

// ---- transport -----------------------------------------------------------

void BundleSession::startPlaybackAt(qint64 position) {
    previewPlayer.setPosition(position);
    previewPlayer.play();
}

void BundleSession::togglePlayback() {
    if (!loaded() || busy()) return;
    if (playing()) {
        previewPlayer.pause();
        return;
    }
    if (previewReady()) {
        startPlaybackAt(timelinePosition_);
        return;
    }
    preview();
    // Set after preview(), whose discardPreview clears it. If no temporary folder could be made,
    // no job is running and nothing is left waiting.
    pendingPlay = busy();
}

void BundleSession::previewSelection() {
    if (!loaded() || selectionStart_ >= selectionEnd_ || busy()) return;
    const qint64 start = selectionStart_;
    const qint64 end = selectionEnd_;
    scrubOutput(start);
    if (!previewReady()) preview();
    // The stop point and both flags are set only now, because scrubOutput and preview() above
    // clear the flags. If a render is still under way, playback starts from the playhead once the
    // file has loaded.
    stopAt = end;
    pendingPlay = true;
    stopAtSelectionEnd = true;
    if (!previewReady()) return;
    pendingPlay = false;
    startPlaybackAt(start);
}

// Not refused during a job, so it can also withdraw a playback that is waiting for a render.
void BundleSession::stop() {
    previewPlayer.stop();
    timelinePosition_ = 0;
    pendingPlay = false;
    stopAtSelectionEnd = false;
    refreshCdgFrame();
    emit positionChanged();
}

void BundleSession::scrubOutput(qlonglong position) {
    if (!loaded() || busy()) return;
    timelinePosition_ = clampToOutput(position);
    // Moving the playhead by hand ends the selection playback, so the player runs on past the old
    // stop point.
    stopAtSelectionEnd = false;
    if (previewReady()) previewPlayer.setPosition(timelinePosition_);
    refreshCdgFrame();
    emit positionChanged();
}

void BundleSession::onPlayerPosition(qint64 position) {
    // The player reports 0 whenever it loads, stops or drops a source; only
    // while it plays is its position the playhead.
    if (!playing()) return;
    timelinePosition_ = clampToOutput(position);
    refreshCdgFrame();
    emit positionChanged();
    // Playback pauses at the first report at or past the end, so it can run over slightly.
    // playing() is asked again because a listener to the signal above may have paused or stopped
    // the player.
    if (stopAtSelectionEnd && playing() && timelinePosition_ >= stopAt) {
        previewPlayer.pause();
        stopAtSelectionEnd = false;
    }
}

void BundleSession::onMediaStatus(QMediaPlayer::MediaStatus mediaStatus) {
    if (!pendingPlay) return;
    if (mediaStatus != QMediaPlayer::LoadedMedia && mediaStatus != QMediaPlayer::BufferedMedia) return;
    // Cleared before playing, since the status can go from loaded to buffered afterwards and would
    // start playback a second time.
    pendingPlay = false;
    startPlaybackAt(timelinePosition_);
}

void BundleSession::onPlayerError(QMediaPlayer::Error, const QString &text) {
    // Without this, a later source that loads well would start playing unasked.
    pendingPlay = false;
    setStatus(text);
}
