// What the QML panel suites reach as the context property `fixture`: real
// documents, files made by ffmpeg and by Tagmason's byte builders, outside
// readings of those files, input-method events, an opened-URL recorder and
// the screenshot folder. Everything here reports by value: a QuickTest run
// never reads GoogleTest's verdicts.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

class AudioDocument;
class CdgFrameProvider;

class QmlFixture : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString lastError READ lastErrorText)
    Q_PROPERTY(QVariantList openedUrls READ openedUrlList)

public:
    // Points the settings store of the whole process into a private folder,
    // so a persisting document never reads or writes the user's settings.
    explicit QmlFixture(QObject *parent = nullptr);
    ~QmlFixture() override;

    // A muted document the caller's panels bind to; `persist` uses the
    // private settings store. Delete it with dropDocuments() only after the
    // panels bound to it are gone.
    Q_INVOKABLE QObject *makeDocument(bool persist = false);
    Q_INVOKABLE void dropDocuments();

    // The audio editor of `document`, and a bundle session without an image
    // provider. Drop the editors with dropEditors() before their documents.
    Q_INVOKABLE QObject *makeEditor(QObject *document);
    Q_INVOKABLE void dropEditors();
    Q_INVOKABLE QObject *makeBundleSession();
    // The engine's "cdg" image provider that later bundle sessions publish
    // their frames to (the engine owns it; drop the sessions first).
    void setCdgProvider(CdgFrameProvider *provider) { cdgProvider = provider; }
    // The batch session over `document`, dropped with the editors.
    Q_INVOKABLE QObject *makeBatchSession(QObject *document);
    // The rename session over `document` and `batch` (from makeBatchSession),
    // dropped with the editors, before the batch session it borrows.
    Q_INVOKABLE QObject *makeRenameSession(QObject *document, QObject *batch);
    // The example recording bundle in `folder` with `captureChannels`
    // captured tracks; false (and lastError) when it could not be made.
    Q_INVOKABLE bool makeExampleBundle(const QString &folder, int captureChannels = 2);
    // Takes the CD+G graphics out of the bundle at `folder`: its manifest
    // entry and its file.
    Q_INVOKABLE bool removeBundleCdg(const QString &folder);
    // Marks the track `id` of the bundle at `folder` as not captured.
    Q_INVOKABLE bool uncaptureBundleTrack(const QString &folder, const QString &id);
    // The seeded CD+G stream of `count` packets that ffmpeg decodes exactly
    // as we do (colour tables, tiles, XOR tiles, presets; no scrolls).
    Q_INVOKABLE bool writeCdgStream(const QString &target, int seed, int count);
    // The picture `image` (an Image item) paints, cut from its window and
    // saved as the screenshot `name`, against frame `frame` (from 0) of
    // ffmpeg's decoding of `cdgPath`: each 2x2 block of the picture must be
    // that frame's pixel. Empty when they match, else the first difference.
    Q_INVOKABLE QString matchCdgFrame(QObject *image, const QString &cdgPath, int frame, const QString &name);
    // Keeps a copy of `file` beside the screenshots as `name` (nothing when
    // LYRO_SHOT_DIR is unset).
    Q_INVOKABLE bool keepWithShots(const QString &file, const QString &name) const;

    // A path in the run's private folder, and its local-file URL.
    Q_INVOKABLE QString path(const QString &name) const;
    Q_INVOKABLE QUrl url(const QString &path) const;

    // Runs ffmpeg with `args` (quiet, overwriting); true when it succeeded,
    // else lastError holds what it printed.
    Q_INVOKABLE bool ffmpeg(const QStringList &args);
    // Runs any program; {"exitCode", "out", "err"}.
    Q_INVOKABLE QVariantMap run(const QString &program, const QStringList &args);
    // ffprobe's "format" section (with its "tags") as a map.
    Q_INVOKABLE QVariantMap ffprobe(const QString &path);
    // mutagen's reading of the tags: key -> list of texts.
    Q_INVOKABLE QVariantMap mutagen(const QString &path);

    // A tag of ID3 `version` (2, 3 or 4) made of text frames (frame id ->
    // text, Latin-1), spliced before the audio of `audioPath`, which must
    // hold no tag of its own; written to `target`.
    Q_INVOKABLE bool spliceId3(const QString &target, int version, const QVariantMap &frames,
                               const QString &audioPath);
    // The same with the frames in the given order: a list of [id, text].
    Q_INVOKABLE bool spliceId3Frames(const QString &target, int version, const QVariantList &frames,
                                     const QString &audioPath);
    // A valid DSDIFF file, with native title and artist when given.
    Q_INVOKABLE bool writeDff(const QString &target, const QString &title = {}, const QString &artist = {});
    // One second of stereo DSD64 as a DFF file with native title and artist
    // when given, and an ID3v2.4 tag in a root chunk whose TIT2 holds
    // `id3Title` (UTF-8) when that is given.
    Q_INVOKABLE bool writeTaggedDff(const QString &target, const QString &title, const QString &artist,
                                    const QString &id3Title);
    // A valid DSF file without a tag.
    Q_INVOKABLE bool writeDsf(const QString &target);

    // Input-method events on `item`: a composition under way, and its end
    // committing `text`.
    Q_INVOKABLE void preedit(QObject *item, const QString &text);
    Q_INVOKABLE void commit(QObject *item, const QString &text);

    // The application's layout direction (the arrow keys of the tab rows
    // read it).
    Q_INVOKABLE void setRightToLeft(bool rightToLeft);

    // Sets an environment variable of this process (tools found through PATH
    // see it at their next lookup); returns its former value.
    Q_INVOKABLE QString setEnvironment(const QString &name, const QString &value);

    // Where a screenshot of `name` goes: under LYRO_SHOT_DIR, or empty when
    // it is unset.
    Q_INVOKABLE QString shotPath(const QString &name) const;
    // Saves the window's image cropped to `item`'s place in it as the
    // screenshot `name` (nothing when LYRO_SHOT_DIR is unset); false when
    // the item has no window or the image could not be written.
    Q_INVOKABLE bool saveItemShot(QObject *item, const QString &name) const;

    // Opened URLs are recorded instead of opened, from construction until
    // release(); clearOpenedUrls() forgets those recorded.
    Q_INVOKABLE void clearOpenedUrls() { opened.clear(); }
    void release();

    QString lastErrorText() const { return lastError; }
    QVariantList openedUrlList() const { return opened; }

public slots:
    void openUrl(const QUrl &url);

private:
    bool writeBytes(const QString &target, const std::vector<unsigned char> &bytes);

    QTemporaryDir dir;
    QList<QPointer<AudioDocument>> documents;
    QList<QPointer<QObject>> editors;
    QVariantList opened;
    QString lastError;
    bool handlersSet = false;
    CdgFrameProvider *cdgProvider = nullptr;
};
