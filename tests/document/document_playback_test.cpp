// Playback through a PulseAudio null sink: the transport, the volume, the
// playback source, player errors and output changes, the live spectrum of a
// 1 kHz tone through the decoded-audio tap and its ffmpeg children, and the
// decoded stand-in for files GStreamer cannot play. Every case that plays
// starts from a freshly set source (GStreamer 1.22 can stall on a seek that
// follows a pause).
#include "document_fixtures.h"

#include "dsd_files.h"
#include "media_fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSignalSpy>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>

using documenttest::DocumentTest;
using documenttest::waitFor;

namespace {

// The ffmpeg processes this test process started and has not yet reaped
// (zombies count).
QList<qint64> ffmpegChildren() {
    // Each numeric entry in /proc is a process id. Its stat line reads like "4242 (ffmpeg) S 4100
    // ...": the id, the name in parentheses, the state, then the parent's id.
    QList<qint64> pids;
    const qint64 self = ::getpid();
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric) continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        // A process can end between the listing and this open, so a missing stat file is skipped
        // rather than treated as an error.
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray line = stat.readAll();
        // The name itself may hold spaces or parentheses, so it runs from the first '(' to the
        // last ')'. Splitting the whole line at spaces would shift the fields after it.
        const qsizetype open = line.indexOf('(');
        const qsizetype close = line.lastIndexOf(')');
        if (open < 0 || close < open) continue;
        // close + 2 skips the parenthesis and the space after it. For the line "4242 (ffmpeg) S
        // 4100 ..." rest starts with "S", "4100", so index 1 is the parent's id.
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (line.mid(open + 1, close - open - 1) == "ffmpeg" && rest.size() > 1 && rest.at(1).toLongLong() == self)
            pids.append(pid);
    }
    return pids;
}

class DocumentPlayback : public DocumentTest {
protected:
    // A tone from ffmpeg's sine source (amplitude 1/8), five seconds unless
    // said otherwise.
    QString makeTone(const QString &name, int hz = 440, int seconds = 5) {
        // ffmpeg chooses container and codec from the extension in the name, so the same helper
        // makes MP3 and WAV files.
        lyrotest::ffmpeg({"-f", "lavfi", "-i",
                          "sine=frequency=" + std::to_string(hz) + ":duration=" + std::to_string(seconds),
                          stdPath(name)});
        return path(name);
    }

    // A document with `file` open and its player loaded.
    std::unique_ptr<AudioDocument> openLoaded(const QString &file) {
        // The checks here are EXPECT, because ASSERT cannot be used in a function that returns a
        // value. After a failure the document is still returned and the case goes on with it.
        auto document = makeDocument();
        EXPECT_TRUE(open(*document, file));
        EXPECT_TRUE(waitFor([&] { return document->duration() > 0 && document->seekable(); }))
            << "the player never loaded " << file.toStdString();
        return document;
    }

    // Plays until the position has passed `ms`.
    static bool playPast(AudioDocument &document, qint64 ms, int deadlineMs = 20000) {
        // This is a toggle, so the document must be stopped or paused on entry; a playing one
        // would be paused instead. A missed deadline returns false without recording a failure,
        // which is why callers wrap the call in ASSERT_TRUE.
        document.togglePlayback();
        return waitFor([&] { return document.position() > ms; }, deadlineMs);
    }
};

TEST_F(DocumentPlayback, AnMp3PlaysThroughTheRealPlayer) {
    auto document = openLoaded(makeTone(QStringLiteral("tone.mp3")));
    // The spy is attached after loading, so only changes from the transport calls below are
    // counted.
    QSignalSpy transport(document.get(), &AudioDocument::transportChanged);
    document->togglePlayback();
    EXPECT_TRUE(waitFor([&] { return document->position() >= 500; }, 2000))
        << "position " << document->position() << " after 2 s";
    EXPECT_TRUE(document->playing());
    EXPECT_FALSE(document->paused());
    EXPECT_GT(transport.count(), 0);
    document->togglePlayback();
    // The player reports its state later than the call that asks for it, so the pause is polled
    // for.
    EXPECT_TRUE(waitFor([&] { return document->paused(); }));
    // Stopping from the paused state must clear both flags; a stopped document counts as neither
    // playing nor paused.
    document->stopPlayback();
    EXPECT_TRUE(waitFor([&] { return !document->playing() && !document->paused(); }));
}

TEST_F(DocumentPlayback, ASeekWhilePausedLandsOnItsTargetWithinTheFile) {
    auto document = openLoaded(makeTone(QStringLiteral("tone.mp3")));
    ASSERT_TRUE(playPast(*document, 200));
    document->togglePlayback();
    ASSERT_TRUE(waitFor([&] { return document->paused(); }));
    // The length is taken from the document, because an encoded MP3 need not be exactly 5000 ms
    // long, and the clamping case below compares for equality.
    const qint64 length = document->duration();

    struct Case {
        qlonglong target;
        qint64 lands;
    };
    // Targets outside the file are clamped: -5 lands at 0, and a minute past the end lands on the
    // length. The last case then seeks back from the end to 1200.
    const Case cases[] = {{2500, 2500}, {-5, 0}, {length + 60000, length}, {1200, 1200}};
    for (const Case &c : cases) {
        QSignalSpy spectrum(document.get(), &AudioDocument::spectrumChanged);
        document->seek(c.target);
        // The count is read without waiting, so seek has to clear the bands and emit before it
        // returns. It emits once even if the bands were already empty, as they are from the second
        // case on.
        EXPECT_EQ(spectrum.count(), 1) << c.target;
        EXPECT_TRUE(document->bandLevels().isEmpty());
        EXPECT_FALSE(document->isSpectrumAvailable());
        EXPECT_TRUE(waitFor([&] { return document->position() == c.lands; }, 5000))
            << "seek to " << c.target << " landed at " << document->position();
    }
    // None of the four seeks may resume playback.
    EXPECT_TRUE(document->paused());
}

TEST_F(DocumentPlayback, TheVolumeIgnoresWhatIsNotFiniteAndClampsTheRest) {
    auto document = makeDocument();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        bool emits;
        double volume;
    };
    // The cases run in order on one document, so the three non-finite values are checked against
    // the 0.4 set before them. 1.5 is clamped to 1.0, and the 1.0 that follows still emits: an
    // accepted value signals even if it changes nothing.
    const Case cases[] = {{0.4, true, 0.4}, {nan, false, 0.4}, {inf, false, 0.4}, {-inf, false, 0.4},
                          {1.5, true, 1.0}, {1.0, true, 1.0},  {-2.0, true, 0.0}};
    for (const Case &c : cases) {
        QSignalSpy changed(document.get(), &AudioDocument::volumeChanged);
        document->setVolume(c.value);
        EXPECT_EQ(changed.count(), c.emits ? 1 : 0) << c.value;
        // The tolerance leaves room for a volume held as a float, where 0.4 reads back as about
        // 0.400000006.
        EXPECT_NEAR(document->volume(), c.volume, 1e-6) << c.value;
    }
}

TEST_F(DocumentPlayback, ThePlaybackSourceIsThePreviewOrTheFile) {
    const QString preview = makeTone(QStringLiteral("preview.wav"));
    {
        auto empty = makeDocument();
        QSignalSpy transport(empty.get(), &AudioDocument::transportChanged);
        // With no file open, the preview is marked and signalled, but the player is given no
        // source.
        empty->setPlaybackSource(preview);
        EXPECT_TRUE(empty->isProcessedPreview());
        EXPECT_TRUE(empty->playerForTests().source().isEmpty());
        EXPECT_GE(transport.count(), 1);
    }
    const QString file = makeTone(QStringLiteral("tone.mp3"));
    auto document = openLoaded(file);
    EXPECT_FALSE(document->isProcessedPreview());
    document->setPlaybackSource(preview);
    EXPECT_TRUE(document->isProcessedPreview());
    EXPECT_EQ(document->playerForTests().source(), QUrl::fromLocalFile(preview));
    // An empty path means the opened file, so the same call both enters and leaves the preview.
    document->setPlaybackSource(QString());
    EXPECT_FALSE(document->isProcessedPreview());
    EXPECT_EQ(document->playerForTests().source(), QUrl::fromLocalFile(document->filePath()));

    // Detached: stopped, holding no file; an empty path attaches the file again.
    ASSERT_TRUE(playPast(*document, 100));
    document->detachPlayerSource();
    EXPECT_EQ(document->playerForTests().playbackState(), QMediaPlayer::StoppedState);
    EXPECT_TRUE(document->playerForTests().source().isEmpty());
    document->setPlaybackSource(QString());
    EXPECT_EQ(document->playerForTests().source(), QUrl::fromLocalFile(document->filePath()));
}

TEST_F(DocumentPlayback, UndecodableBytesShowAPlaybackErrorUntilTheNextStart) {
    auto document = openLoaded(makeTone(QStringLiteral("tone.mp3")));
    const QString noise = path(QStringLiteral("noise.wav"));
    {
        // The block closes the file before the player opens it, so all the bytes are on disk by
        // then.
        QFile file(noise);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray bytes(65536, '\0');
        // The fixed seed gives the same bytes on each run, so the player's reaction does not vary
        // with the data.
        QRandomGenerator generator(99);
        for (char &byte : bytes) byte = static_cast<char>(generator.bounded(256));
        file.write(bytes);
    }
    const QString status = document->statusText();
    document->setPlaybackSource(noise);
    document->togglePlayback();
    ASSERT_TRUE(waitFor([&] { return !document->playbackErrorText().isEmpty(); }))
        << "no error for random bytes";
    // A playback error has its own text; the status line and the general error text must stay as
    // they were.
    EXPECT_EQ(document->statusText(), status);
    EXPECT_TRUE(document->errorText().isEmpty());
    // GStreamer keeps reporting the playing state: the first press pauses.
    if (document->playing()) {
        document->togglePlayback();
        // A press that only pauses keeps the error on show; just the press that starts playback
        // clears it.
        EXPECT_FALSE(document->playbackErrorText().isEmpty());
    }
    document->togglePlayback();
    // This is read directly after the press, before the event loop can deliver a new error for the
    // same bytes.
    EXPECT_TRUE(document->playbackErrorText().isEmpty());
}

TEST_F(DocumentPlayback, AnOutputChangeWhilePlayingPausesWithAStatus) {
    auto document = openLoaded(makeTone(QStringLiteral("tone.mp3")));
    const QString before = document->statusText();
    // The signal is emitted by hand, and no real output changes. Directly connected slots run
    // before emit returns, so the status can be compared on the next line.
    emit document->mediaDevicesForTests().audioOutputsChanged();
    EXPECT_EQ(document->statusText(), before); // not playing: nothing happens

    ASSERT_TRUE(playPast(*document, 100));
    emit document->mediaDevicesForTests().audioOutputsChanged();
    EXPECT_EQ(document->statusText(), "Playback paused because the audio output changed.");
    EXPECT_TRUE(document->errorText().isEmpty());
    // The status text is set at once, while the player's paused state may arrive later and is
    // waited for.
    EXPECT_TRUE(waitFor([&] { return document->paused(); }));
}

TEST_F(DocumentPlayback, AOneKilohertzToneLightsItsBandAndOnlyThat) {
    auto document = openLoaded(makeTone(QStringLiteral("khz.mp3"), 1000));
    // Loading a file starts no decode; the child appears only with playback.
    EXPECT_TRUE(ffmpegChildren().isEmpty());
    // The predicate wants 24 bands with number 12 at 0.6 or more and the others below 0.05. The
    // size is tested before at(12), which must not be called on the empty list seen before the
    // first spectrum.
    const auto onlyBand12 = [&] {
        const QVariantList bands = document->bandLevels();
        if (!document->isSpectrumAvailable() || bands.size() != 24 || bands.at(12).toDouble() < 0.6) return false;
        for (int band = 0; band < 24; ++band)
            if (band != 12 && bands.at(band).toDouble() >= 0.05) return false;
        return true;
    };
    document->togglePlayback();
    const bool lit = waitFor(onlyBand12, 3000);
    EXPECT_TRUE(lit) << "bands " << QVariant(document->bandLevels()).toStringList().join(u' ').toStdString();
    EXPECT_EQ(ffmpegChildren().size(), 1); // the tap's paced decode

    document->stopPlayback();
    // A killed child counts until it is reaped, so its disappearance is polled for.
    EXPECT_TRUE(waitFor([&] { return ffmpegChildren().isEmpty(); }, 5000))
        << ffmpegChildren().size() << " ffmpeg children after the stop";
    EXPECT_TRUE(document->bandLevels().isEmpty());
    EXPECT_FALSE(document->isSpectrumAvailable());
}

TEST_F(DocumentPlayback, TheTapsDecodeEndsOnPauseSeekAndDestruction) {
    // Long enough that no decode ends by itself while the case runs.
    const QString file = makeTone(QStringLiteral("tone.mp3"), 440, 60);
    auto document = openLoaded(file);
    ASSERT_TRUE(playPast(*document, 200));
    ASSERT_TRUE(waitFor([&] { return ffmpegChildren().size() == 1; }));
    // The process ids are kept so that a restarted decode can be told from the old one, since the
    // count is 1 in both cases.
    const QList<qint64> first = ffmpegChildren();

    // A seek while playing: the decode starts again at the new position.
    document->seek(30000);
    // Both conditions are needed: exactly one child, and not the first one. While the old and the
    // new decode overlap, the count is 2 and the wait goes on.
    EXPECT_TRUE(waitFor([&] { return ffmpegChildren().size() == 1 && ffmpegChildren() != first; }))
        << "the first decode was not replaced";
    EXPECT_TRUE(waitFor([&] { return document->isSpectrumAvailable(); }));

    document->togglePlayback();
    ASSERT_TRUE(waitFor([&] { return document->paused(); }));
    // There is no waiting here: by the time the document reports the pause, the child must have
    // been both ended and reaped, as a zombie would still be listed.
    EXPECT_TRUE(ffmpegChildren().isEmpty()) << "a decode outlived the pause";

    // The first document stays paused and has no child, so the single process counted below
    // belongs to the second one.
    auto second = openLoaded(file);
    ASSERT_TRUE(playPast(*second, 200));
    ASSERT_TRUE(waitFor([&] { return ffmpegChildren().size() == 1; }));
    // The destructor has to end and reap the decode itself, because the next line looks without
    // running the event loop.
    second.reset();
    EXPECT_TRUE(ffmpegChildren().isEmpty()) << "a decode outlived its document";
}

TEST_F(DocumentPlayback, WithoutTheFeedTheBandsStayEmpty) {
    struct Case {
        const char *name;
        std::function<void(AudioDocument &)> switchOff;
    };
    // Each of the three switches must be enough alone to keep the feed off: two are settings, the
    // third is a call on the document.
    const Case cases[] = {
        {"reducedMotion", [](AudioDocument &d) { d.setSetting(QStringLiteral("reducedMotion"), true); }},
        {"showSpectrum false", [](AudioDocument &d) { d.setSetting(QStringLiteral("showSpectrum"), false); }},
        {"window hint", [](AudioDocument &d) { d.setVisualizerVisible(false); }},
    };
    const QString file = makeTone(QStringLiteral("khz.mp3"), 1000);
    for (const Case &c : cases) {
        auto document = openLoaded(file);
        // The switch is thrown before playback starts, so the case tests that the feed never
        // begins, not that it is shut down.
        c.switchOff(*document);
        bool everPublished = false;
        // Looking at each spectrumChanged catches bands that were published briefly and cleared
        // again, which the checks after playback would miss.
        QObject::connect(document.get(), &AudioDocument::spectrumChanged, [&] {
            everPublished = everPublished || !document->bandLevels().isEmpty() || document->isSpectrumAvailable();
        });
        ASSERT_TRUE(playPast(*document, 1000)) << c.name;
        EXPECT_FALSE(everPublished) << c.name;
        EXPECT_TRUE(document->bandLevels().isEmpty()) << c.name;
        EXPECT_FALSE(document->isSpectrumAvailable()) << c.name;
        EXPECT_TRUE(ffmpegChildren().isEmpty()) << c.name << ": a decode runs for nothing";
    }
}

// A tap whose ffmpeg fails, or writes no WAV, leaves the bands empty and the
// playback as it was.
TEST_F(DocumentPlayback, AFailingDecodeOnlyStopsTheBands) {
    const QString file = makeTone(QStringLiteral("tone.mp3"), 440, 30);
    // The original search path is saved once, outside the loop; each case puts its own folder in
    // front of it and restores it afterwards.
    const QByteArray realPath = qgetenv("PATH");
    struct Case {
        const char *name;
        const char *script;
    };
    // The first script ends by itself with an error. The second writes bytes that are no WAV and
    // then loops for ever, so its process goes away only if the document ends it.
    const Case cases[] = {
        {"fails", "#!/bin/sh\necho 'no such codec' >&2\nexit 1\n"},
        {"writes no WAV", "#!/bin/sh\nprintf 'not a RIFF stream, just bytes'\nwhile :; do sleep 1; done\n"},
    };
    for (const Case &c : cases) {
        // The tone and the document are made while the real ffmpeg is still found; only what
        // starts between the two qputenv calls gets the script.
        auto document = openLoaded(file);
        const QString folder = path(QString::fromLatin1(c.name));
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile fake(QDir(folder).filePath(QStringLiteral("ffmpeg")));
        ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
        fake.write(c.script);
        // The script is closed before it is run: buffered text must reach the disk, and Linux can
        // refuse to execute a file that is still open for writing.
        fake.close();
        fake.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", folder.toUtf8() + ':' + realPath);
        const QString status = document->statusText();
        const bool played = playPast(*document, 1500);
        // The path is restored before the assertion. A failing ASSERT leaves the function at once,
        // and later cases would then run the fake ffmpeg.
        qputenv("PATH", realPath);
        ASSERT_TRUE(played) << c.name;
        EXPECT_TRUE(document->playing()) << c.name;
        EXPECT_FALSE(document->isSpectrumAvailable()) << c.name;
        EXPECT_TRUE(document->playbackErrorText().isEmpty()) << c.name;
        EXPECT_EQ(document->statusText(), status) << c.name;
        // Linux names a script's process after the script file, not after its shell, so
        // ffmpegChildren counts the fakes too.
        EXPECT_TRUE(waitFor([&] { return ffmpegChildren().isEmpty(); }, 5000)) << c.name << ": the decode was left running";
    }
}

// GStreamer 1.22 here plays no DSDIFF or CAF: the player gets a FLAC made by
// ffmpeg, removed when another file is opened. WMA plays as it is.
TEST_F(DocumentPlayback, FormatsGStreamerCannotPlayPlayFromADecodedCopy) {
    lyrotest::DffSpec dff;
    // One DSD64 channel has 2822400 one-bit samples a second, or 352800 bytes. Two channels over
    // two seconds make 1411200 bytes.
    dff.dsdBytes = 2822400 / 8 * 2 * 2; // two seconds of stereo DSD64
    lyrotest::writeFile(stdPath(QStringLiteral("dsd.dff")), lyrotest::buildDff(dff));
    lyrotest::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=5", stdPath(QStringLiteral("tone.caf"))});
    lyrotest::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=5", stdPath(QStringLiteral("tone.wma"))});
    const QString other = makeTone(QStringLiteral("other.mp3"));

    struct Case {
        const char *file;
        bool copied;
    };
    const Case cases[] = {{"dsd.dff", true}, {"tone.caf", true}, {"tone.wma", false}};
    for (const Case &c : cases) {
        const QString file = path(QString::fromLatin1(c.file));
        auto document = makeDocument();
        // The spy is attached before the file is opened, so it also records a source that was set
        // briefly and then replaced.
        QSignalSpy sources(&document->playerForTests(), &QMediaPlayer::sourceChanged);
        ASSERT_TRUE(open(*document, file)) << c.file;
        // Play may be pressed while the copy is still being made.
        document->togglePlayback();
        // No second press follows: the one above has to be remembered until the copy is ready and
        // then start it.
        EXPECT_TRUE(waitFor([&] { return document->position() > 300; })) << c.file << " never played";
        // Given the file itself, the player could report its failure late
        // and stop the copy.
        const bool fileReachedPlayer =
            std::any_of(sources.cbegin(), sources.cend(),
                        [&](const QList<QVariant> &args) { return args.at(0).toUrl() == QUrl::fromLocalFile(file); });
        // The recorded sources must include the file itself for WMA, and must not for the two
        // formats that are copied.
        EXPECT_EQ(fileReachedPlayer, !c.copied) << c.file;
        EXPECT_TRUE(document->playbackErrorText().isEmpty()) << document->playbackErrorText().toStdString();
        const QUrl source = document->playerForTests().source();
        EXPECT_EQ(source != QUrl::fromLocalFile(file), c.copied) << c.file;
        if (!c.copied) continue;
        EXPECT_TRUE(source.toLocalFile().endsWith(QLatin1String(".flac"))) << source.toString().toStdString();
        EXPECT_TRUE(QFileInfo::exists(source.toLocalFile()));
        // Opening another file must delete the copy before the call is over; its absence is
        // checked without a wait.
        ASSERT_TRUE(open(*document, other));
        EXPECT_FALSE(QFileInfo::exists(source.toLocalFile())) << c.file << ": its copy outlived it";
    }
    EXPECT_TRUE(waitFor([&] { return ffmpegChildren().isEmpty(); }, 5000));
}

TEST_F(DocumentPlayback, AFileWhosePlayerFailsGetsADecodedCopy) {
    auto document = openLoaded(makeTone(QStringLiteral("tone.mp3")));
    QMediaPlayer &player = document->playerForTests();
    document->togglePlayback();
    // The MP3 itself is playable, so the failure is simulated by emitting the player's own signal.
    // The handler runs inside the emit, which makes the error text readable on the next line.
    emit player.errorOccurred(QMediaPlayer::FormatError, QStringLiteral("Internal data stream error."));
    EXPECT_EQ(document->playbackErrorText(), "Internal data stream error.");
    ASSERT_TRUE(waitFor([&] { return player.source().toLocalFile().endsWith(QLatin1String(".flac")); }))
        << "no copy in place of the file; playback error: " << document->playbackErrorText().toStdString();
    // The error belonged to the file, so it goes once the copy has taken its place.
    EXPECT_TRUE(document->playbackErrorText().isEmpty());
    // Playback was requested before the error and must carry over to the copy without another
    // press.
    EXPECT_TRUE(waitFor([&] { return document->position() > 300; }))
        << "the copy does not play: state " << player.playbackState() << ", media " << player.mediaStatus()
        << ", position " << player.position();
    // The copy stands in from now on, also when the file is attached again.
    const QUrl copy = player.source();
    document->setPlaybackSource(QString());
    EXPECT_EQ(player.source(), copy);
}

} // namespace
