// The recording-bundle editor as the QML sees it: opens a bundle in the
// background, stages synchronized timeline edits, levels and EQ points with
// undo, plays the rendered mix with the CD+G picture at the playhead, and
// saves, exports and analyses through cancellable jobs. It never writes to
// the opened bundle.
#pragma once

#include "base/cancel_flag.h"
#include "bundle/recording_bundle.h"
#include "media/audio_job.h"
#include "media/edit_timeline.h"

#include <QAudioOutput>
#include <QByteArray>
#include <QFutureWatcher>
#include <QList>
#include <QMediaPlayer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>

// Only a pointer to this class is held here, so the declaration is enough and the header needs no
// include for it.
class CdgFrameProvider;

// QML rereads a property only when the signal named after its NOTIFY is emitted. Code that alters
// a field must therefore emit the signal of each property built on it, or the view keeps the old
// value. eqBands is tied to positionChanged because the gains in force depend on where the
// playhead is.
class BundleSession : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap metrics READ metrics NOTIFY metricsChanged)
    Q_PROPERTY(bool metricsStale READ metricsStale NOTIFY metricsChanged)
    Q_PROPERTY(bool loaded READ loaded NOTIFY changed)
    Q_PROPERTY(bool ready READ loaded NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool edited READ edited NOTIFY changed)
    Q_PROPERTY(QString fileName READ fileName NOTIFY changed)
    Q_PROPERTY(QString filePath READ filePath NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(QVariantList tracks READ tracks NOTIFY changed)
    Q_PROPERTY(int selectedTrack READ selectedTrack WRITE setSelectedTrack NOTIFY changed)
    Q_PROPERTY(QVariantList peaks READ peaks NOTIFY changed)
    Q_PROPERTY(QVariantList regions READ regions NOTIFY changed)
    Q_PROPERTY(qlonglong sourceDuration READ sourceDuration NOTIFY changed)
    Q_PROPERTY(qlonglong outputDuration READ outputDuration NOTIFY changed)
    Q_PROPERTY(qlonglong selectionStart READ selectionStart NOTIFY selectionChanged)
    Q_PROPERTY(qlonglong selectionEnd READ selectionEnd NOTIFY selectionChanged)
    Q_PROPERTY(qlonglong timelinePosition READ timelinePosition NOTIFY positionChanged)
    Q_PROPERTY(qlonglong sourcePosition READ sourcePosition NOTIFY positionChanged)
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY changed)
    Q_PROPERTY(bool canRedo READ canRedo NOTIFY changed)
    Q_PROPERTY(bool canCopy READ canCopy NOTIFY selectionChanged)
    Q_PROPERTY(bool canPaste READ canPaste NOTIFY clipboardChanged)
    Q_PROPERTY(bool playing READ playing NOTIFY positionChanged)
    Q_PROPERTY(bool previewReady READ previewReady NOTIFY changed)
    Q_PROPERTY(double volume READ volume WRITE setVolume NOTIFY positionChanged)
    Q_PROPERTY(QVariantList eqBands READ eqBands NOTIFY positionChanged)
    Q_PROPERTY(QVariantList eqPoints READ eqPoints NOTIFY changed)
    Q_PROPERTY(QVariantList eqFrequencies READ eqFrequencies CONSTANT)
    Q_PROPERTY(QVariantList eqPresets READ eqPresets CONSTANT)
    Q_PROPERTY(double eqMinimum READ eqMinimum CONSTANT)
    Q_PROPERTY(double eqMaximum READ eqMaximum CONSTANT)
    Q_PROPERTY(bool eqWritable READ eqWritable NOTIFY changed)
    Q_PROPERTY(bool cdgLoaded READ cdgLoaded NOTIFY changed)
    Q_PROPERTY(QString cdgSource READ cdgSource NOTIFY cdgChanged)
    Q_PROPERTY(QStringList warnings READ warnings NOTIFY changed)
    Q_PROPERTY(bool allowUnsupported READ allowUnsupported WRITE setAllowUnsupported NOTIFY changed)

public:
    using JobResult = tonewright::BundleJobResult;

    // The engine calls that the jobs make, replaceable so that tests can run
    // the job machinery on hand-made bundles and hold a job open.
    struct Engine {
        std::function<JobResult(const QString &path, const tonewright::CancelFlag &cancel)> open;
        // Unlike the other four calls, this one returns an AudioJobResult. startJob accepts only
        // bodies that return a JobResult, so the body that calls it has to convert the outcome.
        std::function<tonewright::AudioJobResult(const tonewright::RecordingBundle &, const tonewright::BundleMix &,
                                                 const QString &destination, bool allowUnsupported,
                                                 const tonewright::CancelFlag &cancel)>
            render;
        // Saving takes no allowUnsupported, while rendering, exporting and analysing do.
        std::function<JobResult(const tonewright::RecordingBundle &, const tonewright::BundleMix &,
                                const QString &destination, const tonewright::CancelFlag &cancel)>
            save;
        std::function<JobResult(const tonewright::RecordingBundle &, const tonewright::BundleMix &,
                                const QString &destination, bool allowUnsupported,
                                const tonewright::CancelFlag &cancel)>
            exportMix;
        std::function<JobResult(const tonewright::RecordingBundle &, const tonewright::BundleMix &, int track,
                                qint64 start, qint64 end, bool mix, bool allowUnsupported,
                                const tonewright::CancelFlag &cancel)>
            analyzeMix;
    };
    // The static exportMix and analyzeMix below have the signatures of the fields with the same
    // names, so they can be stored there directly.
    static Engine defaultEngine();

    explicit BundleSession(CdgFrameProvider *provider, QObject *parent = nullptr);
    ~BundleSession() override;

    // For tests only; takes effect from the next job.
    void replaceEngineForTests(Engine engine);

    // The export and analysis job bodies.
    static JobResult exportMix(const tonewright::RecordingBundle &bundle, const tonewright::BundleMix &mix,
                               const QString &destination, bool allowUnsupported,
                               const tonewright::CancelFlag &cancel);
    // Being static, it sees only its arguments, so a worker thread running it does not read
    // members that the GUI thread may be changing.
    static JobResult analyzeMix(const tonewright::RecordingBundle &bundle, const tonewright::BundleMix &mix,
                                int track, qint64 start, qint64 end, bool wholeMix, bool allowUnsupported,
                                const tonewright::CancelFlag &cancel);

    QVariantMap metrics() const { return metrics_; }
    bool metricsStale() const { return metricsStale_; }
    // A source duration above zero is the mark of an open bundle, so one with a duration of 0
    // counts as not loaded. The ready property reads this too.
    bool loaded() const { return loadedBundle.sourceDurationMs > 0; }
    // This reads jobActive and not the watcher's running state, so it stays true until the result
    // has been applied.
    bool busy() const { return jobActive; }
    bool edited() const;
    QString fileName() const;
    QString filePath() const { return loadedBundle.rootPath; }
    QString status() const { return status_; }
    // Hands out the cached rows, since building them buckets the waveform of every available
    // track. A change to stagedMix shows here only once the cache has been refilled.
    QVariantList tracks() const { return cachedTrackRows; }
    int selectedTrack() const { return selectedTrack_; }
    void setSelectedTrack(int track);
    QVariantList peaks() const;
    QVariantList regions() const;
    qlonglong sourceDuration() const { return loadedBundle.sourceDurationMs; }
    // Edits change this length while sourceDuration stays put: spans 1000–2000 and 5000–6000 play
    // for 2000 ms, whatever the source length.
    qlonglong outputDuration() const;
    qlonglong selectionStart() const { return selectionStart_; }
    qlonglong selectionEnd() const { return selectionEnd_; }
    qlonglong timelinePosition() const { return timelinePosition_; }
    // No source position is stored, so it has to be worked out from the playhead and the staged
    // spans. With spans 1000–2000 and 5000–6000, output time 1500 is 500 ms into the second span,
    // which is source time 5500.
    qlonglong sourcePosition() const;
    bool canUndo() const { return !undoStack.isEmpty(); }
    bool canRedo() const { return !redoStack.isEmpty(); }
    // Equal ends mean an empty selection: 500 to 500 cannot be copied, 500 to 501 can.
    bool canCopy() const { return loaded() && selectionStart_ < selectionEnd_; }
    bool canPaste() const;
    bool playing() const;
    bool previewReady() const;
    double volume() const;
    void setVolume(double volume);
    QVariantList eqBands() const;
    QVariantList eqPoints() const;
    QVariantList eqFrequencies() const;
    QVariantList eqPresets() const;
    // These limits must agree with kMaxEqGainDb, which validateBundleEdits applies. A wider range
    // here would offer gains that the validation refuses.
    double eqMinimum() const { return -12.0; }
    double eqMaximum() const { return 12.0; }
    bool eqWritable() const;
    bool cdgLoaded() const { return loadedBundle.cdg != nullptr; }
    QString cdgSource() const;
    QStringList warnings() const { return loadedBundle.warnings; }
    bool allowUnsupported() const { return allowUnsupported_; }
    void setAllowUnsupported(bool allow);

    Q_INVOKABLE void invalidateAnalysis();
    Q_INVOKABLE void analyzeSelection(bool mix = false, int channel = -1);
    Q_INVOKABLE void open(const QUrl &url);
    Q_INVOKABLE void close();
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void select(qlonglong a, qlonglong b);
    Q_INVOKABLE bool setSelectionDuration(const QString &seconds);
    Q_INVOKABLE void scrubOutput(qlonglong position);
    Q_INVOKABLE void togglePlayback();
    Q_INVOKABLE void stop();
    Q_INVOKABLE void preview();
    Q_INVOKABLE void previewSelection();
    Q_INVOKABLE void trim();
    Q_INVOKABLE void cut();
    Q_INVOKABLE bool copySelection();
    Q_INVOKABLE void paste();
    Q_INVOKABLE void removeSelection();
    Q_INVOKABLE void undo();
    Q_INVOKABLE void redo();
    Q_INVOKABLE void reset();
    Q_INVOKABLE void setTrackMix(int track, bool mute, bool solo, double gainDb);
    // No time is passed, so the place of the point comes from the session's own state. The list
    // needs kEqBandCount gains, or validateBundleEdits rejects the mix.
    Q_INVOKABLE void setEqPoint(const QVariantList &gains);
    // Expects the "sourceTime" of an eqPoints row, not its "outputTime". One point can appear in
    // several rows when its source range plays more than once, and these rows all share the same
    // source time.
    Q_INVOKABLE void removeEqPoint(qlonglong sourceTime);
    Q_INVOKABLE void saveCopy(const QUrl &url);
    Q_INVOKABLE void exportTo(const QUrl &url);
    Q_INVOKABLE void report(const QString &text);

signals:
    void metricsChanged();
    void changed();
    void selectionChanged();
    void positionChanged();
    void clipboardChanged();
    void cdgChanged();
    void operationFinished(const QString &kind, bool ok);
    void opened();

private:
    // All kinds share one watcher and one jobActive flag, so the kind handed along to
    // onJobFinished is what tells their results apart.
    enum class JobKind { Open, Preview, Save, Export, Analyze };

    // The body gets the cancel flag by value, so it holds its own object and not a reference into
    // the session.
    void startJob(JobKind kind, const QString &startText, std::function<JobResult(tonewright::CancelFlag)> body);
    void connectJob(JobKind kind);
    void onJobFinished(JobKind kind);
    void applyOpened(const JobResult &result);
    void applyPreview(const JobResult &result);

    bool commitEdit(const tonewright::BundleMix &mix, const QString &statusText);
    bool validates(const tonewright::BundleMix &mix);
    // Taking both stacks by reference lets one routine serve both directions: undo moves from
    // undoStack to redoStack, and redo swaps the two.
    void stepHistory(QList<tonewright::BundleMix> &from, QList<tonewright::BundleMix> &to);
    void trackRows();
    void refreshCdgFrame();
    void resetCdgFrame();
    void discardPreview();
    void markAnalysisStale();
    void setStatus(const QString &text);
    void startPlaybackAt(qint64 position);
    qint64 clampToOutput(qint64 time) const;
    const tonewright::TrackMix *selectedTrackMix() const;

    // The player runs the rendered mix, so this position is in output time and needs mapping
    // before it is compared with source times such as those of EQ points.
    void onPlayerPosition(qint64 position);
    void onMediaStatus(QMediaPlayer::MediaStatus mediaStatus);
    void onPlayerError(QMediaPlayer::Error error, const QString &text);

    QVariantMap metrics_;
    bool metricsStale_ = false;
    CdgFrameProvider *frameProvider = nullptr;
    tonewright::RecordingBundle loadedBundle;
    tonewright::BundleMix stagedMix;
    tonewright::BundleMix openedMix;
    // Each entry is a whole mix, so one step restores spans, levels and EQ points together and no
    // single edit has to be reversed.
    QList<tonewright::BundleMix> undoStack;
    QList<tonewright::BundleMix> redoStack;
    QVariantList cachedTrackRows;
    int selectedTrack_ = 0;
    qint64 selectionStart_ = 0;
    qint64 selectionEnd_ = 0;
    qint64 timelinePosition_ = 0;
    qint64 stopAt = 0;
    std::uint64_t cdgFrameCounter = 0;
    std::int64_t lastCdgFrame = 0;
    QString status_;
    tonewright::CancelFlag cancelFlag;
    // The watcher reports a finished job through the event loop of the thread it lives in.
    // Destroying it neither cancels nor waits for the running job.
    QFutureWatcher<JobResult> jobWatcher;
    QMediaPlayer previewPlayer;
    // In Qt 6 a QMediaPlayer is silent until it is given an audio output, hence the pair.
    QAudioOutput previewOutput;
    // QTemporaryDir by default deletes its directory with all contents when destroyed, so
    // resetting this pointer removes the files in it. The player must have let go of them first on
    // platforms that lock open files.
    std::unique_ptr<QTemporaryDir> previewDir;
    // The clipboard holds source ranges and no audio, so its spans have a meaning only against the
    // source they were taken from.
    tonewright::EditList clipSpans;
    QByteArray clipToken;
    bool allowUnsupported_ = false;
    // QMediaPlayer loads a source asynchronously, so playback may be wanted before the media is
    // ready. The request has to be remembered until a later media status.
    bool pendingPlay = false;
    // Position 0 is a valid time, so stopAt alone could not say that no stop is wanted.
    bool stopAtSelectionEnd = false;

    // Set from a job's start until its result has been applied. The watcher
    // stops running as soon as the job returns, before its result reaches
    // the GUI thread; an edit let in between would be lost or marked saved.
    bool jobActive = false;
    // The watcher is reused from job to job. Keeping the connection allows the previous handler to
    // be detached, as otherwise the handler of an earlier kind would run for the next result as
    // well.
    QMetaObject::Connection jobConnection;
    Engine engine;
};
