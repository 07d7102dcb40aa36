// What the rich report's phases share: the run's state, its paths and
// snapshots, and the small control and file helpers every phase uses. The
// phases live in sources of their own, one per review.
#pragma once

#include "document/audio_document.h"
#include "reports/report_frame.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <optional>
#include <utility>

class QQuickItem;

namespace tonewright::rich {

inline constexpr QSize kWideWindow(1440, 900);
inline constexpr QSize kCompactWindow(800, 640);
// The compact checks want a control's top edge below the window's header.
inline constexpr qreal kHeaderBottom = 70;

extern const QStringList kElementaryFixtures;
extern const QStringList kTakFixtures;

// The state the whole run shares; later parts of the run read the paths that
// no phase here touches yet.
struct RichReportRun : ReportRun {
    RichReportRun(QGuiApplication &app, AudioDocument &doc, QQuickWindow *root, const QString &path)
        : ReportRun(app, root, path), document(doc) {}

    QString inFolder(const QString &name) const { return folder.filePath(name); }

    AudioDocument &document;
    bool operationFailed = false;
    QString smokeFixturePath;
    QString richFixturePath = inFolder(QStringLiteral("Artist - Rich Metadata.mp3"));
    QString frontImagePath = inFolder(QStringLiteral("front.png"));
    QString backImagePath = inFolder(QStringLiteral("back.jpg"));
    QString extractedImagePath = inFolder(QStringLiteral("extracted.jpg"));
    QString taggedCopyPath = inFolder(QStringLiteral("Artist - Tagged Copy.mp3"));
    QString conversionReviewPath = inFolder(QStringLiteral("Conversion review.mp3"));
    QString secondaryReviewPath = inFolder(QStringLiteral("Secondary review.mp3"));
    QString olderId3ReviewPath = inFolder(QStringLiteral("Older ID3 review.mp3"));
    QString olderCompactPath = inFolder(QStringLiteral("Older compact.mp3"));
    QString mp4ReviewPath = inFolder(QStringLiteral("MP4 review.m4a"));
    QString mp4EditedPath = inFolder(QStringLiteral("MP4 edited.m4a"));
    QString mp4LocalizedPath = inFolder(QStringLiteral("MP4 localized.m4a"));
    QString mp4ExactCopyPath = inFolder(QStringLiteral("MP4 exact copy.m4a"));
    QString wmaReviewPath = inFolder(QStringLiteral("WMA review.wma"));
    QString wmaEditedPath = inFolder(QStringLiteral("WMA edited.wma"));
    QString cafReviewPath = inFolder(QStringLiteral("CAF review.caf"));
    QString cafEditedPath = inFolder(QStringLiteral("CAF edited.caf"));
    QString cafFlagsPath = inFolder(QStringLiteral("CAF flags.caf"));
    QString cafExactCopyPath = inFolder(QStringLiteral("CAF exact copy.caf"));
    QString dsfReviewPath = inFolder(QStringLiteral("DSF review.dsf"));
    QString dsfEditedPath = inFolder(QStringLiteral("DSF edited.dsf"));
    QString dsfReservedPath = inFolder(QStringLiteral("DSF reserved.dsf"));
    QString dsfExactCopyPath = inFolder(QStringLiteral("DSF exact copy.dsf"));
    QString dffReviewPath = inFolder(QStringLiteral("DFF review.dff"));
    QString dffEditedPath = inFolder(QStringLiteral("DFF edited.dff"));
    QString dffFuturePath = inFolder(QStringLiteral("DFF future.dff"));
    QString dffExactPath = inFolder(QStringLiteral("DFF exact.dff"));
    QByteArray richFixtureBytes;
    QByteArray conversionFixtureBytes;
    qint64 conversionAudioOffset = 0;
    QByteArray conversionAudioBytes;
    QByteArray trailerFixtureBytes;
    QByteArray olderTagBytes;
    QByteArray olderAudioBytes;
    QByteArray olderFixtureBytes;
    QByteArray mp4ReviewBytes;
    QByteArray mp4EditedBytes;
    QByteArray mp4LocalizedBytes;
    QByteArray wmaReviewBytes;
    QByteArray wmaEditedBytes;
    QByteArray cafReviewBytes;
    QByteArray cafEditedBytes;
    QByteArray cafFlagsBytes;
    QByteArray dsfReviewBytes;
    QByteArray dsfEditedBytes;
    QByteArray dsfReservedBytes;
    QByteArray dffReviewBytes;
    QByteArray dffEditedBytes;
    QByteArray dffFutureBytes;
    QStringList elementaryList = kElementaryFixtures;
    int elementaryIndex = 0;
    QString elementarySourcePath;
    QString elementaryEditedPath;
    QByteArray elementaryBytes;
    // The edited copy as read before each of its writes.
    QByteArray elementaryEditedBytes;
    QJsonArray elementaryResults;
    QStringList takList = kTakFixtures;
    int takIndex = 0;
    QString takSourcePath;
    QString takCopyPath;
    QByteArray takBytes;
    // The TAK copy as read before each of its writes.
    QByteArray takCopyBytes;
    QJsonArray takResults;
    // The counted playback was seen playing since it was last started.
    bool playbackSeen = false;
    // The longest duration the player gave during the counted playback: it
    // can learn a decoded copy's length late and forget it at the end.
    qint64 playbackDuration = 0;
};

// One phase of the run: it waits for what the phase needs, then acts and
// moves the run on.
using RichStep = void (*)(RichReportRun &);

// The whole content of a file; empty when it cannot be opened.
QByteArray readWholeFile(const QString &path);
// Writes `bytes` whole to `path`, truncating it; false when the file cannot
// be opened or the write comes up short.
bool writeWholeFile(const QString &path, const QByteArray &bytes);

// Writes a one-byte variant of a file the run wrote, keeps its bytes and
// opens it. A variant that could not be built or was not written whole is
// never opened: the run finishes with `error` and false comes back.
bool openVariant(RichReportRun &run, const std::optional<QByteArray> &variant, const QString &path,
                 QByteArray &kept, const QString &error);

void richReportFinish(RichReportRun &run, const QString &error);
void richReportOperationFailed(RichReportRun &run, bool succeeded);

QObject *findReportControl(const RichReportRun &run, const QString &name);
QQuickItem *findReportItem(const RichReportRun &run, const QString &name);
// False when the control is missing: the run has then finished.
bool richReportSetText(RichReportRun &run, const QString &name, const QString &text);
// Invokes the method or signal `member` of `object` with one argument,
// converted to the parameter's type; false when there is no such member
// taking one argument, or the call failed.
bool invokeWithArgument(QObject *object, const char *member, const QVariant &argument);
// False when the control is missing and so nothing was clicked.
bool click(const RichReportRun &run, const QString &name);
void choose(QObject *control, int index);
bool customFieldValues(const RichReportRun &run, const QString &name, const QStringList &values);
// Adds one value to the field the values page shows, through its dialog.
void addFieldValue(RichReportRun &run, const QString &value);
// Opens the values page on the artist field and adds each artist in turn;
// false when the run finished on the way.
bool addArtists(RichReportRun &run, const QStringList &artists);
// Types the composer and the disc "2/9" on the more page; false when a field
// is missing and the run finished.
bool setComposerAndDisc(RichReportRun &run, const QString &composer);
// Adds a custom field with one value through the custom page's dialog.
void addCustomField(RichReportRun &run, const QString &name, const QString &value);
// Types the composer on the more page, adds one custom field and imports the
// front picture; false when the run finished on the way.
bool enterComposerNoteAndFront(RichReportRun &run, const QString &composer, const QString &note,
                               const QString &value);
// The artwork preview shows its picture.
bool artworkPreviewReady(const RichReportRun &run);
bool artistsAre(const RichReportRun &run, const QStringList &artists);
void record(RichReportRun &run, const QString &key, bool held);
bool currentPathIs(const RichReportRun &run, const QString &path);
QVariantMap firstPicture(const RichReportRun &run);
qsizetype pictureCount(const RichReportRun &run);
QString fieldText(const RichReportRun &run, const QString &key);
bool controlFlag(const RichReportRun &run, const QString &name, const char *property);
QString controlText(const RichReportRun &run, const QString &name, const char *property);
QUrl fileUrl(const QString &path);
void restartClock(RichReportRun &run);
bool clockPassed(const RichReportRun &run, qint64 ms);
void scrollFlickable(QObject *flickable, bool toEnd);
QObject *contentItemOf(const RichReportRun &run, const QString &name);
void scrollMeta(const RichReportRun &run, bool toEnd);
// A control's top and bottom edges in the scene; nothing for a missing one.
std::optional<std::pair<qreal, qreal>> sceneEdges(const RichReportRun &run, const QString &name);
// The control's bottom is at most the status footer's top; and, with a
// header margin, its top (bottom minus height) clears the header.
bool aboveFooter(const RichReportRun &run, const QString &name, std::optional<qreal> headerMargin, bool strict);
// Scrolls the Meta page to its end again and tells whether the control lies
// between the header and the footer. A page lays out rows of a review after
// the first scroll, under load a good while later: while the control is not
// yet in reach, nothing comes back until 3 s have passed on the step clock.
std::optional<bool> compactReachable(const RichReportRun &run, const QString &name);
void resizeWindow(RichReportRun &run, QSize size);

// Starts the current file's playback with the decoded-buffer count reset, so
// that the count holds only this file's buffers.
void startCountedPlayback(RichReportRun &run);
// At least one decoded buffer came and the player gave the duration. A
// short file that played to its end before a loaded machine decoded its
// first buffer, or before the player learnt its length, is played again
// rather than left to the time-out.
bool playbackCounted(RichReportRun &run);
// Stops playback and gives the row of what it counted: the fixture's name,
// the buffers and the player's duration in milliseconds.
QJsonObject stopCountedPlayback(RichReportRun &run, const QString &fixture);

// The compatibility review the document holds, and its answers.
QVariantMap compatibility(const RichReportRun &run);
bool compatibilityReady(const RichReportRun &run);
int firstIssueIndex(const RichReportRun &run);

} // namespace tonewright::rich
