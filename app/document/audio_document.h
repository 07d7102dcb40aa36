// The one object the editor's interface edits: the open files, the current
// file with its saved field model and the user's draft, the tag reviews,
// playback and the live spectrum, the settings, the status line and the
// background jobs that read and write files.
//
// Each feature's members are defined in a source file of their own
// (document_files.cpp, document_settings.cpp, ...); this file and
// audio_document.cpp hold the object, its interface and the job frame.
#pragma once

#include "base/cancel_flag.h"
#include "base/job_result.h"
#include "document/decoded_audio_tap.h"
#include "document/playback_stand_in.h"
#include "document/spectrum_analyzer.h"

#include <QAudioOutput>
#include <QFutureWatcher>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariant>

#include <functional>

class AudioDocument : public QObject {
    Q_OBJECT

    // fieldsChanged
    Q_PROPERTY(QVariantMap fields READ fields NOTIFY fieldsChanged)
    Q_PROPERTY(QStringList modifiedFields READ modifiedFields NOTIFY fieldsChanged)
    Q_PROPERTY(bool metadataFrozen READ metadataFrozen NOTIFY fieldsChanged)
    Q_PROPERTY(QVariantList customFields READ customFields NOTIFY fieldsChanged)
    Q_PROPERTY(QVariantList artwork READ artwork NOTIFY fieldsChanged)
    Q_PROPERTY(QString karaokeProvider READ karaokeProvider NOTIFY fieldsChanged)
    Q_PROPERTY(bool karaokeProviderWritable READ karaokeProviderWritable NOTIFY fieldsChanged)
    Q_PROPERTY(QString karaokeProviderWarning READ karaokeProviderWarning NOTIFY fieldsChanged)
    Q_PROPERTY(QVariantList lyrics READ lyrics NOTIFY fieldsChanged)
    Q_PROPERTY(bool lyricsWritable READ lyricsWritable NOTIFY fieldsChanged)
    Q_PROPERTY(QVariantList chapters READ chapters NOTIFY fieldsChanged)
    Q_PROPERTY(bool chaptersWritable READ chaptersWritable NOTIFY fieldsChanged)
    Q_PROPERTY(bool chapterRepairStaged READ chapterRepairStaged NOTIFY fieldsChanged)
    Q_PROPERTY(bool metadataSaveAllowed READ metadataSaveAllowed NOTIFY fieldsChanged)
    Q_PROPERTY(bool dirty READ dirty NOTIFY fieldsChanged)
    // documentChanged
    Q_PROPERTY(bool loaded READ loaded NOTIFY documentChanged)
    Q_PROPERTY(QString filePath READ filePath NOTIFY documentChanged)
    Q_PROPERTY(QString fileName READ fileName NOTIFY documentChanged)
    Q_PROPERTY(QString fileExtension READ fileExtension NOTIFY documentChanged)
    Q_PROPERTY(QString formatLabel READ formatLabel NOTIFY documentChanged)
    Q_PROPERTY(QString sizeDescription READ sizeDescription NOTIFY documentChanged)
    Q_PROPERTY(QString tagDescription READ tagDescription NOTIFY documentChanged)
    Q_PROPERTY(QString tagVersionLabel READ tagVersionLabel NOTIFY documentChanged)
    Q_PROPERTY(QVariantMap technical READ technical NOTIFY documentChanged)
    Q_PROPERTY(QVariantMap originalMetadata READ originalMetadata NOTIFY documentChanged)
    Q_PROPERTY(QVariantMap metadataDetails READ metadataDetails NOTIFY documentChanged)
    Q_PROPERTY(bool legacyConversionRequired READ legacyConversionRequired NOTIFY documentChanged)
    Q_PROPERTY(bool dffNativeAvailable READ dffNativeAvailable NOTIFY documentChanged)
    Q_PROPERTY(bool secondaryAvailable READ secondaryAvailable NOTIFY documentChanged)
    Q_PROPERTY(bool compatibilityAvailable READ compatibilityAvailable NOTIFY documentChanged)
    Q_PROPERTY(QString karaokeProviderSuggestion READ karaokeProviderSuggestion NOTIFY documentChanged)
    // dffNativeChanged
    Q_PROPERTY(bool dffNativeStaged READ dffNativeStaged NOTIFY dffNativeChanged)
    Q_PROPERTY(bool dffNativeCanStage READ dffNativeCanStage NOTIFY dffNativeChanged)
    Q_PROPERTY(QVariantMap dffNativeReport READ dffNativeReportMap NOTIFY dffNativeChanged)
    // secondaryChanged
    Q_PROPERTY(bool secondaryStaged READ secondaryStaged NOTIFY secondaryChanged)
    Q_PROPERTY(QVariantMap secondaryReport READ secondaryReportMap NOTIFY secondaryChanged)
    Q_PROPERTY(bool secondaryCanStage READ secondaryCanStage NOTIFY secondaryChanged)
    // compatibilityChanged
    Q_PROPERTY(bool compatibilityStaged READ compatibilityStaged NOTIFY compatibilityChanged)
    Q_PROPERTY(QVariantMap compatibilityReport READ compatibilityReportMap NOTIFY compatibilityChanged)
    Q_PROPERTY(bool compatibilityCanStage READ compatibilityCanStage NOTIFY compatibilityChanged)
    Q_PROPERTY(bool compatibilityPageReviewed READ compatibilityPageReviewed NOTIFY compatibilityChanged)
    Q_PROPERTY(int compatibilityReviewedCount READ compatibilityReviewedCount NOTIFY compatibilityChanged)
    // filesChanged
    Q_PROPERTY(QVariantList files READ fileEntries NOTIFY filesChanged)
    Q_PROPERTY(int currentFileIndex READ currentFileIndex NOTIFY filesChanged)
    // settingsChanged
    Q_PROPERTY(QVariantMap settings READ settingsMap NOTIFY settingsChanged)
    // transportChanged
    Q_PROPERTY(qlonglong position READ position NOTIFY transportChanged)
    Q_PROPERTY(qlonglong duration READ duration NOTIFY transportChanged)
    Q_PROPERTY(bool playing READ playing NOTIFY transportChanged)
    Q_PROPERTY(bool paused READ paused NOTIFY transportChanged)
    Q_PROPERTY(bool seekable READ seekable NOTIFY transportChanged)
    Q_PROPERTY(bool playbackLoading READ playbackLoading NOTIFY transportChanged)
    Q_PROPERTY(bool processedPreview READ isProcessedPreview NOTIFY transportChanged)
    Q_PROPERTY(QString playbackError READ playbackErrorText NOTIFY transportChanged)
    // spectrumChanged
    Q_PROPERTY(QVariantList bands READ bandLevels NOTIFY spectrumChanged)
    Q_PROPERTY(bool spectrumAvailable READ isSpectrumAvailable NOTIFY spectrumChanged)
    // statusChanged
    Q_PROPERTY(QString status READ statusText NOTIFY statusChanged)
    Q_PROPERTY(QString error READ errorText NOTIFY statusChanged)
    Q_PROPERTY(QString lastBackupPath READ lastBackup NOTIFY statusChanged)
    // filenameChanged
    Q_PROPERTY(QString filenameFormat READ currentFilenameFormat WRITE setFilenameFormat NOTIFY filenameChanged)
    Q_PROPERTY(QStringList filenameFormats READ offeredFilenameFormats NOTIFY filenameChanged)
    Q_PROPERTY(QString filenamePreview READ filenamePreview NOTIFY filenameChanged)
    Q_PROPERTY(QString filenameError READ filenameError NOTIFY filenameChanged)
    // the rest
    Q_PROPERTY(QVariantMap structureCheck READ structureCheckReport NOTIFY structureCheckChanged)
    Q_PROPERTY(QVariantMap lyricImport READ lyricImportReview NOTIFY lyricImportChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(double volume READ volume WRITE setVolume NOTIFY volumeChanged)
    Q_PROPERTY(QVariantList karaokeProviders READ karaokeProviders CONSTANT)

public:
    enum class PendingAction : int { None = 0, Open = 1, Close = 2, ExternalNavigation = 3 };

    // The spectrum's analyser, held by value (spectrum_analyzer.h).
    using SpectrumAnalyzer = tonewright::SpectrumAnalyzer;

    // Every job goes through this: given the job's kind, its worker and the
    // job's cancel flag, it returns the job's result. The default calls the
    // worker; tests put one in that holds a job open until its flag is set,
    // or that returns a result no small file produces.
    using JobInterceptor = std::function<tonewright::FileResult(
        const QString &kind, const std::function<tonewright::FileResult(const tonewright::CancelFlag &)> &work,
        const tonewright::CancelFlag &cancel)>;

    explicit AudioDocument(QObject *parent = nullptr, bool persistSettings = true);
    ~AudioDocument() override;

    // ---- Invokable interface -------------------------------------------
    // Job frame
    Q_INVOKABLE void cancelOperation();
    // Files, opening and pending actions
    Q_INVOKABLE void requestFiles(QVariantList urls, bool append);
    Q_INVOKABLE void requestFiles(QVariantList urls);
    Q_INVOKABLE void selectFile(int index);
    Q_INVOKABLE void navigateFiles(int offset);
    Q_INVOKABLE void continuePending();
    Q_INVOKABLE void requestOpen(QUrl path);
    Q_INVOKABLE void requestClose();
    Q_INVOKABLE void requestExternalNavigation();
    Q_INVOKABLE void resolvePending(QString action);
    Q_INVOKABLE void cancelPending();
    Q_INVOKABLE void revealFile();
    // Settings
    Q_INVOKABLE void setSetting(QString key, QVariant value);
    Q_INVOKABLE void restoreSettings();
    // Playback and spectrum
    Q_INVOKABLE void setVisualizerVisible(bool visible);
    Q_INVOKABLE void togglePlayback();
    Q_INVOKABLE void stopPlayback();
    Q_INVOKABLE void seek(qlonglong position);
    // Field model and drafts
    Q_INVOKABLE QVariantList fieldValues(QString key) const;
    Q_INVOKABLE bool setFieldValues(QString key, QVariantList values);
    Q_INVOKABLE bool fieldWritable(QString key) const;
    Q_INVOKABLE bool setField(QString key, QString value);
    Q_INVOKABLE void revert();
    Q_INVOKABLE void cleanSpacing();
    // Custom fields
    Q_INVOKABLE bool setCustomValues(QString name, QVariantList values);
    // Write review and confirmation
    Q_INVOKABLE void requestWriteMetadata();
    Q_INVOKABLE void confirmWriteMetadata();
    Q_INVOKABLE void cancelWriteMetadata();
    // Save copy
    Q_INVOKABLE void saveCopy(QUrl destination);
    Q_INVOKABLE QUrl suggestedCopyUrl() const;
    // Tag reviews
    Q_INVOKABLE void previewDffNative(QString action);
    Q_INVOKABLE void acknowledgeDffNativeReview(bool reviewed);
    Q_INVOKABLE bool stageDffNative();
    Q_INVOKABLE void clearDffNative();
    Q_INVOKABLE void resetDffNativeReview();
    Q_INVOKABLE void previewSecondary(QVariantMap plan);
    Q_INVOKABLE bool stageSecondary();
    Q_INVOKABLE void clearSecondary();
    Q_INVOKABLE void resetSecondaryReview();
    Q_INVOKABLE void fillFromSecondary();
    Q_INVOKABLE void resetCompatibilityReview();
    Q_INVOKABLE void previewCompatibility(QVariantMap plan);
    Q_INVOKABLE void acknowledgeCompatibilityPage();
    Q_INVOKABLE bool stageCompatibility();
    Q_INVOKABLE void clearCompatibility();
    // Artwork
    Q_INVOKABLE void importArtwork(QUrl path);
    Q_INVOKABLE void replaceArtwork(int index, QUrl path);
    Q_INVOKABLE bool artworkWritable() const;
    Q_INVOKABLE void extractArtwork(int index, QUrl destination);
    Q_INVOKABLE bool setArtworkInfo(int index, int type, QString description);
    Q_INVOKABLE void removeArtwork(int index);
    // Karaoke provider and filename
    Q_INVOKABLE void requestSaveFilenameAs();
    Q_INVOKABLE bool setKaraokeProvider(QString code);
    Q_INVOKABLE void useFilename();
    // Lyrics and LRC
    Q_INVOKABLE bool setLyrics(QVariantList);
    Q_INVOKABLE void importLrc(QUrl);
    Q_INVOKABLE bool stageLrc(QString language, QString description, bool applyOffset, bool headersReviewed);
    Q_INVOKABLE void clearLyricImport();
    Q_INVOKABLE void exportLrc(int index, QUrl);
    Q_INVOKABLE QUrl suggestedLrcUrl() const;
    // Chapters and chapter repair
    Q_INVOKABLE QVariantMap reviewChapterRepair(QVariantList removals, bool rebuildContents) const;
    Q_INVOKABLE bool stageChapterRepair(QVariantMap review);
    Q_INVOKABLE void clearChapterRepair();
    Q_INVOKABLE bool setChapters(QVariantList records);
    // Structure check and MP4 chapter operations
    Q_INVOKABLE void checkFileStructure(QUrl path);
    Q_INVOKABLE void checkCurrentFileStructure();
    Q_INVOKABLE QVariantMap previewMp4ChapterListRepair() const;
    Q_INVOKABLE void saveReviewedMp4ChapterListCopy(QVariantMap request, QUrl destination);
    Q_INVOKABLE QVariantMap previewMp4ChapterTrackRepair() const;
    Q_INVOKABLE void saveReviewedMp4ChapterTrackCopy(QVariantMap request, QUrl destination);
    Q_INVOKABLE QVariantMap previewMp4ChapterTitleEdit(QVariantList titles) const;
    Q_INVOKABLE void saveReviewedMp4ChapterTitleCopy(QVariantMap request, QUrl destination);
    Q_INVOKABLE QVariantMap previewMp4ChapterEdit(QVariantList entries) const;
    Q_INVOKABLE void saveReviewedMp4ChapterEditCopy(QVariantMap request, QUrl destination);

    // ---- Property readers ----------------------------------------------
    QVariantMap fields() const;
    QStringList modifiedFields() const;
    bool metadataFrozen() const;
    QVariantList customFields() const;
    QVariantList artwork() const;
    QString karaokeProvider() const;
    bool karaokeProviderWritable() const;
    QString karaokeProviderWarning() const;
    QVariantList lyrics() const;
    bool lyricsWritable() const;
    QVariantList chapters() const;
    bool chaptersWritable() const;
    bool chapterRepairStaged() const;
    bool metadataSaveAllowed() const;
    bool dirty() const;

    bool loaded() const;
    QString filePath() const;
    QString fileName() const;
    QString fileExtension() const;
    QString formatLabel() const;
    QString sizeDescription() const;
    QString tagDescription() const;
    QString tagVersionLabel() const;
    QVariantMap technical() const;
    QVariantMap originalMetadata() const;
    QVariantMap metadataDetails() const;
    bool legacyConversionRequired() const;
    bool dffNativeAvailable() const;
    bool secondaryAvailable() const;
    bool compatibilityAvailable() const;
    QString karaokeProviderSuggestion() const;

    bool dffNativeStaged() const;
    bool dffNativeCanStage() const;
    QVariantMap dffNativeReportMap() const { return dffNativeReport; }
    bool secondaryStaged() const;
    QVariantMap secondaryReportMap() const { return secondaryReport; }
    bool secondaryCanStage() const;
    bool compatibilityStaged() const;
    QVariantMap compatibilityReportMap() const { return compatibilityReport; }
    bool compatibilityCanStage() const;
    bool compatibilityPageReviewed() const;
    int compatibilityReviewedCount() const;

    QVariantList fileEntries() const;
    int currentFileIndex() const;
    QVariantMap settingsMap() const { return settings; }

    qlonglong position() const;
    qlonglong duration() const;
    bool playing() const;
    bool paused() const;
    bool seekable() const;
    bool playbackLoading() const;
    bool isProcessedPreview() const { return processedPreview; }
    QString playbackErrorText() const { return playbackError; }
    // The output through which the player delivers its decoded audio; the
    // reports count its buffers.
    tonewright::DecodedAudioTap &audioBufferOutput() { return bufferOutput; }
    QVariantList bandLevels() const { return bands; }
    bool isSpectrumAvailable() const { return spectrumAvailable; }

    QString statusText() const { return status; }
    QString errorText() const { return error; }
    QString lastBackup() const { return lastBackupPath; }

    QString currentFilenameFormat() const { return filenameFormat; }
    void setFilenameFormat(const QString &format);
    QStringList offeredFilenameFormats() const { return filenameFormats; }
    QString filenamePreview() const;
    QString filenameError() const;

    QVariantMap structureCheckReport() const { return structureCheck; }
    QVariantMap lyricImportReview() const { return lyricImport; }
    bool busy() const { return jobRunning || externalBusy; }
    double volume() const;
    void setVolume(double volume);
    QVariantList karaokeProviders() const;

    // ---- For the editing sessions and the reports (not invokable) ---------
    // Holds the document busy while a session works; clearing the hold
    // resumes a waiting open, close or navigation.
    void setBusy(bool busy);
    // Plays a processed preview file, or the document's own file for an
    // empty path.
    void setPlaybackSource(const QString &path);
    // Stops the player and empties its source, so it holds no file open.
    void detachPlayerSource();
    void acceptBatchWrite(const tonewright::FileResult &result);
    void acceptRenames(const QVariantMap &paths);
    void setAudioEdited(bool edited) { audioEdited = edited; }
    QString lastChangeKind() const { return changeReason; }
    const tonewright::FileSnapshot &fileSnapshot() const { return snapshot; }
    // The file list's paths, in list order, without building the rows.
    const QStringList &filePaths() const { return files; }

    // For tests only; takes effect from the next job.
    void replaceJobInterceptorForTests(JobInterceptor interceptor);
    // For tests only: starts a job of `kind` through the frame, as that
    // kind's operation does after its own checks, so the frame's handling of
    // every kind can be shown without the operation's own preparation.
    void startJobForTests(const QString &kind, const QString &progressStatus,
                          std::function<tonewright::FileResult(const tonewright::CancelFlag &)> work);
    // The document's own output-device watcher, so a test can emit its
    // change signal (PulseAudio sinks never raise it).
    QMediaDevices &mediaDevicesForTests() { return mediaDevices; }
    QMediaPlayer &playerForTests() { return player; }

signals:
    void structureCheckChanged();
    void lyricImportChanged();
    void externalNavigationApproved();
    void dffNativeChanged();
    void secondaryChanged();
    void compatibilityChanged();
    void filesChanged();
    void settingsChanged();
    void spectrumChanged();
    void writeConfirmationRequested(QVariantMap review);
    void filenameChanged();
    void saveFilenameAsRequested(QUrl suggested);
    void documentChanged();
    void fieldsChanged();
    void busyChanged();
    void statusChanged();
    void transportChanged();
    void volumeChanged();
    void unsavedChanges();
    void saveCopyRequested();
    void closeApproved();
    void operationFinished(QString kind, bool succeeded);
    void cancelPreparationWork();

private:
    using Worker = std::function<tonewright::FileResult(const tonewright::CancelFlag &)>;

    // ---- Job frame (audio_document.cpp) -----------------------------------
    void setStatus(const QString &status, const QString &error);
    // Starts a job of `kind` after the caller's own checks: a fresh cancel
    // flag, the busy mark, the watcher connected under the kind, then the
    // progress status and the worker on the global pool. The inputs must be
    // captured by value in `work`.
    void startJob(const QString &kind, const QString &progressStatus, Worker work);
    void beginJob(const QString &kind);
    void onJobFinished(const QString &kind);
    // Applies a successful result under its kind and returns the verdict
    // that operationFinished carries (an import the draft cannot take is a
    // failure).
    bool applyResult(const QString &kind, const tonewright::FileResult &result);
    QString adoptedStatus(const QString &kind) const;
    void discardCompatibility();
    void discardDffNative();
    void discardSecondary();
    void discardUnstagedReviews();
    // A value list that setFieldValues and setCustomValues accept.
    static bool validValueList(const QVariantList &values);

    // ---- Files, opening and pending actions (document_files.cpp) ----------
    void startOpen(const QString &path);
    void adoptFileResult(const tonewright::FileSnapshot &snapshot);
    void dropPending();

    // ---- Settings (document_settings.cpp) ---------------------------------
    void loadSettings();
    static QVariantMap defaultSettings();
    static QVariant coercedSetting(const QString &key, const QVariant &value);

    // ---- Playback and spectrum (document_playback.cpp) --------------------
    // Gives the player its decoded-audio tap and follows the player's source
    // for the decoded stand-in (constructor).
    void attachPlayerTap();
    void resetSpectrum();
    bool spectrumFeedOn() const;
    void updateSpectrumFeed();
    void spectrumTick();
    void onPlayerError(QMediaPlayer::Error error, const QString &text);
    void onAudioOutputsChanged();
    // The current file, or its decoded stand-in once made.
    QUrl originalSource() const;
    // Gives the player the current file, or its stand-in; a file the player
    // is known not to play never reaches it: the copy is started instead and
    // the player gets it when made.
    void attachOriginalSource();
    // Names the current file and its content for its stand-in.
    QString standInKey() const;
    void onPlayerSourceChanged(const QUrl &source);
    void onStandInFinished(const QString &key, const QString &copy);
    // A playable copy of a file the player cannot play.
    tonewright::PlaybackStandIn standIn;
    // Play was asked for while that copy was being made.
    bool playWhenStandInReady = false;

    // ---- Field model and drafts (document_fields.cpp, document_custom_fields.cpp)
    bool sourceLocked() const;
    void clearRejectedStatus();

    // ---- Write review, save copy, provider and filename
    //      (document_write.cpp, document_save_copy.cpp, document_provider.cpp)
    QVariantMap writeReview() const;
    QVariantMap writeReviewRow(const QString &key) const;
    QString fieldReviewLabel(const QString &key) const;
    QString reviewValueText(const QString &key, bool after) const;
    QString customReviewText(const QString &name, bool after) const;
    QString compatibilityReviewText() const;
    QString chapterRepairReviewText() const;
    static QString nativeDffReviewText(const QVariantMap &report);
    static QString id3v1ReviewText(const QVariantMap &report);
    bool pairedCdgExists() const;
    // The refusal sentence of a save the staged reviews do not allow yet.
    QString saveBlockedStatus() const;
    QVariantList providerValues() const;
    bool isProviderName(const QString &name) const;
    QVariantMap filenameReply() const;

    // ---- Tag reviews (document_reviews.cpp) --------------------------------
    // max(1, ceil(frameCount / 512)) pages of the compatibility report.
    int compatibilityPageCount() const;
    // Puts a review's key and digest into the draft and announces the change.
    void stageReviewKeys(const QString &key, const QVariant &value, const QString &digestKey, const QString &digest);
    // Announces a draft whose staged review was just removed.
    void announceUnstagedReview();

    // ---- Artwork and lyrics (document_artwork.cpp, document_lyrics.cpp) ----
    // Applies a successful artwork import; false when the draft refuses it.
    bool applyArtworkImport(const tonewright::FileResult &result);
    void startArtworkImport(const QString &imagePath, const QString &progressStatus);
    // What the artwork rows derive from one picture's Base64 text, kept
    // while the picture is shown: the property is read on every keystroke
    // and a draft may hold 16 MiB of pictures.
    struct ArtworkMemo {
        QString data; // holds the text's storage, which keys the memo
        qint64 bytes = 0;
        QString previewMime;
        QString preview;
    };
    // The remembered memo of the text, or a new one (not remembered).
    ArtworkMemo artworkMemo(const QString &data) const;
    qint64 pictureBytes(const QVariantMap &record) const;
    mutable QHash<quintptr, ArtworkMemo> artworkMemos;
    // The LRC import review's cues moved back by `offset` ms, a line break
    // before every text but the first; false when a cue leaves the timeline.
    bool stagedLrcCues(qint64 offset, QVariantList &cues) const;

    // ---- Chapters and structure (document_chapters.cpp, document_structure.cpp)
    // The loaded file's SHA-256 as lower-case hexadecimal.
    QString loadedSha256() const;
    // The kept structure check is of exactly the loaded bytes and passed.
    bool structureCheckAdmitsRepair() const;
    using Mp4CopyWriter =
        std::function<tonewright::FileResult(const QString &destination, const tonewright::CancelFlag &cancel)>;
    void startMp4Copy(const QString &kind, const QString &progressStatus, const QUrl &destination,
                      Mp4CopyWriter writer);

    // ---- Members ------------------------------------------------------------
    QVariantMap dffNativeReport;
    QVariantMap dffNativeBase;
    QString dffNativeAction;
    bool dffNativeReviewed = false;
    QVariantMap secondaryReport;
    QVariantMap secondaryPlan;
    QVariantMap secondaryBase;
    QVariantMap settings;
    QString lastBackupPath;
    QString reviewedWritePath;
    QVariantMap reviewedWriteDraft;
    tonewright::DecodedAudioTap bufferOutput;
    SpectrumAnalyzer analyzer;
    QMetaObject::Connection bufferConnection;
    quint64 feedGeneration = 0;
    QTimer spectrumTimer;
    QVariantList bands;
    bool visualizerVisible = true;
    bool spectrumAvailable = false;
    bool spectrumFresh = false;
    QString filenameFormat = QStringLiteral("%a - %t");
    QStringList filenameFormats;
    bool persistSettings = false;
    tonewright::FileSnapshot snapshot;
    QVariantMap draft;
    QVariantMap chapterRepairBase;
    QVariantMap chapterRepairReview;
    QVariantMap lyricImport;
    QVariantMap compatibilityReport;
    QVariantMap compatibilityPlan;
    QVariantMap compatibilityBase;
    QByteArray compatibilityPayload;
    QSet<int> reviewedPages;
    int replaceIndex = -1;
    bool jobRunning = false;
    bool externalBusy = false;
    bool audioEdited = false;
    bool processedPreview = false;
    QString changeReason;
    QString status = QStringLiteral("Open audio to get started.");
    QString error;
    QString playbackError;
    PendingAction pendingAction = PendingAction::None;
    QString pendingPath;
    QStringList files;
    QStringList pendingFiles;
    QStringList openingFiles;
    QVariantMap structureCheck;
    tonewright::CancelFlag cancelFlag;
    QFutureWatcher<tonewright::FileResult> jobWatcher;
    QMediaPlayer player;
    QAudioOutput audioOutput;
    QMediaDevices mediaDevices;

    JobInterceptor jobInterceptor;
};
