// The non-destructive audio editor of the document's current file. It never
// writes the file: the edit is a list of kept source spans with a gain and two
// fades, changed through cuts, trims, pastes and effects with 50 undos, over
// the waveform it prepares in the background. Clips live here as source spans;
// the clipboard only carries a token that proves a clip is the latest copy.
//
// audio_editor.cpp holds the object, the job frame and the waveform job, the
// positions and the reaction to document changes; audio_editor_edits.cpp the
// plan, the selection, the clipboard, undo and the display peaks;
// audio_editor_jobs.cpp analysis, normalisation, the rendered preview and the
// export; audio_editor_playback.cpp playback through the document's player.
#pragma once

#include "base/cancel_flag.h"
#include "media/audio_job.h"
#include "media/edit_timeline.h"

#include <QByteArray>
#include <QFutureWatcher>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>

class AudioDocument;
class QTemporaryDir;

class AudioEditor : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap metrics READ metrics NOTIFY metricsChanged)
    Q_PROPERTY(bool metricsStale READ metricsStale NOTIFY metricsChanged)
    Q_PROPERTY(QVariantList peaks READ peaks NOTIFY changed)
    Q_PROPERTY(QVariantList regions READ regions NOTIFY changed)
    Q_PROPERTY(qlonglong sourceDuration READ sourceDuration NOTIFY changed)
    Q_PROPERTY(qlonglong outputDuration READ outputDuration NOTIFY changed)
    Q_PROPERTY(qlonglong selectionStart READ selectionStart NOTIFY selectionChanged)
    Q_PROPERTY(qlonglong selectionEnd READ selectionEnd NOTIFY selectionChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY changed)
    Q_PROPERTY(bool edited READ edited NOTIFY changed)
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY changed)
    Q_PROPERTY(bool canRedo READ canRedo NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(double gainDb READ gainDb NOTIFY changed)
    Q_PROPERTY(qlonglong fadeIn READ fadeIn NOTIFY changed)
    Q_PROPERTY(qlonglong fadeOut READ fadeOut NOTIFY changed)
    Q_PROPERTY(bool canCopy READ canCopy NOTIFY selectionChanged)
    Q_PROPERTY(bool canPaste READ canPaste NOTIFY clipboardChanged)
    Q_PROPERTY(qlonglong timelinePosition READ timelinePosition NOTIFY positionChanged)
    Q_PROPERTY(bool requiresProcessedPreview READ requiresProcessedPreview NOTIFY changed)
    Q_PROPERTY(qlonglong sourcePosition READ sourcePosition NOTIFY positionChanged)

public:
    // The document is borrowed: main owns it and destroys it after the editor.
    explicit AudioEditor(AudioDocument *document);
    ~AudioEditor() override;

    QVariantMap metrics() const { return metrics_; }
    bool metricsStale() const { return metricsStale_; }
    QVariantList peaks() const { return peaks_; }
    QVariantList regions() const;
    qlonglong sourceDuration() const { return sourceDuration_; }
    qlonglong outputDuration() const;
    qlonglong selectionStart() const { return selectionStart_; }
    qlonglong selectionEnd() const { return selectionEnd_; }
    bool ready() const { return sourceDuration_ > 0; }
    bool edited() const;
    bool canUndo() const { return !undoStack.isEmpty(); }
    bool canRedo() const { return !redoStack.isEmpty(); }
    bool busy() const { return jobActive; }
    QString status() const { return status_; }
    double gainDb() const { return current.gainDb; }
    qlonglong fadeIn() const { return current.fadeIn; }
    qlonglong fadeOut() const { return current.fadeOut; }
    bool canCopy() const { return ready() && selectionStart_ < selectionEnd_; }
    bool canPaste() const;
    qlonglong timelinePosition() const;
    bool requiresProcessedPreview() const;
    qlonglong sourcePosition() const;

    Q_INVOKABLE void invalidateAnalysis();
    Q_INVOKABLE void analyzeSelection(bool processed = false, int channel = -1);
    Q_INVOKABLE bool copySelection();
    Q_INVOKABLE void paste();
    Q_INVOKABLE void removeSelection();
    Q_INVOKABLE void scrubOutput(qlonglong position);
    Q_INVOKABLE void togglePlayback();
    Q_INVOKABLE void stop();
    Q_INVOKABLE void previewSelection();
    Q_INVOKABLE void prepare();
    Q_INVOKABLE void select(qlonglong start, qlonglong end);
    Q_INVOKABLE bool setSelectionDuration(const QString &seconds);
    Q_INVOKABLE void trim();
    Q_INVOKABLE void cut();
    Q_INVOKABLE void undo();
    Q_INVOKABLE void redo();
    Q_INVOKABLE void reset();
    Q_INVOKABLE void exportTo(const QUrl &destination);
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void scrub(qlonglong position);
    Q_INVOKABLE void setEffects(double gainDb, qlonglong fadeIn, qlonglong fadeOut);
    Q_INVOKABLE void normalize(double targetDb = -1);
    Q_INVOKABLE void preview();
    Q_INVOKABLE void originalPreview();

signals:
    void metricsChanged();
    void changed();
    void selectionChanged();
    void exported(const QString &path);
    void positionChanged();
    void clipboardChanged();

private:
    // What undo and redo store. A NaN gain never equals anything.
    struct EditState {
        tonewright::EditList spans;
        double gainDb = 0.0;
        qint64 fadeIn = 0;
        qint64 fadeOut = 0;
        bool operator==(const EditState &) const = default;
    };

    enum class JobKind { Prepare, Export, Preview, Normalize, Analyze };

    // ---- Job frame and document (audio_editor.cpp) ------------------------
    // Nothing may start a job or change the plan while this is false.
    bool idle() const;
    void startJob(JobKind kind, const QString &progressStatus,
                  std::function<tonewright::AudioJobResult(const tonewright::CancelFlag &)> work);
    void onJobFinished(JobKind kind);
    void applyPrepared(const tonewright::AudioJobResult &result);
    void onDocumentChanged();
    void returnToUnprepared();

    // ---- Analysis, normalisation, preview, export (audio_editor_jobs.cpp) -
    tonewright::EditEffects effects() const;
    // Renders the plan into a new private folder; false when no job started.
    bool startPreview();
    void applyJobResult(JobKind kind, const tonewright::AudioJobResult &result);
    void applyExported(const tonewright::AudioJobResult &result);
    void applyNormalized(const tonewright::AudioJobResult &result);
    void applyAnalysis(const tonewright::AudioJobResult &result);

    // ---- Playback (audio_editor_playback.cpp) ------------------------------
    void onTransportChanged();
    // Plays the unchanged file as the plan: jumps over removed source and
    // stops after the last kept span.
    void skipRemovedSpans();
    void resumePendingPlayback();
    // The player back on the document's file, the preview folder gone.
    void discardPreview();

    // ---- Plan, selection and clipboard (audio_editor_edits.cpp) -----------
    // Refuses, with the limit sentence, a plan the source cannot play.
    bool admits(const tonewright::EditList &spans);
    void applyState(const EditState &state);
    void pushUndo();
    void commit(const EditState &candidate, qint64 start, qint64 end, const QString &message);
    void updateEdited();
    void markAnalysisStale();
    void setStatus(const QString &text);
    // The current state with the selected output range cut out.
    EditState withoutSelection() const;
    void removeOrTrim(bool keep);
    void rebuildPeaks();
    // Sets the selection, ordered and clamped to the output, marking an
    // analysis stale when it moves; false when it was already there.
    bool storeSelection(qint64 start, qint64 end);

    AudioDocument *document = nullptr;
    QString status_ = QStringLiteral("Open audio to begin.");
    QString preparedPath;
    qint64 sourceDuration_ = 0;
    EditState current;
    EditState baseline;
    QList<EditState> undoStack;
    QList<EditState> redoStack;
    qint64 selectionStart_ = 0;
    qint64 selectionEnd_ = 0;
    qint64 storedPosition = 0;
    QList<double> sourcePeaks;
    QVariantList peaks_;
    tonewright::EditList clipSpans;
    QByteArray clipToken;
    QVariantMap metrics_;
    bool metricsStale_ = false;
    bool pendingPlay = false;
    bool selectionPlayback = false;
    bool originalMode = false;
    qint64 pendingStart = 0;
    qint64 selectionPlayEnd = 0;
    // Holds "preview.wav" while the processed preview exists.
    std::unique_ptr<QTemporaryDir> previewFolder;

    tonewright::CancelFlag cancelFlag;
    QFutureWatcher<tonewright::AudioJobResult> jobWatcher;
    QMetaObject::Connection jobConnection;
    // Set from a job's start until its result has been applied. The watcher
    // stops running as soon as the job returns, before its result reaches
    // the GUI thread; an edit let in between would be lost.
    bool jobActive = false;
};
