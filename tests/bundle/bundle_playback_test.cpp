// Bundle playback through a PulseAudio null sink: play renders first and then
// starts by itself, stop and scrub, the selection preview's pause, edits that
// drop the preview, the volume, and the CD+G picture at the playhead. The
// renders are stand-ins (a sine WAV of the mix's length) so that the suite
// judges the transport, not the mix.
#include "session_fixtures.h"

#include "bundle/cdg_renderer.h"

#include <QMediaPlayer>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

using namespace bundletest;
using namespace tonewright;

namespace {

// Waits, on the session's own notifications, until `condition` holds.
bool waitUntil(BundleSession &session, const std::function<bool()> &condition, int timeoutMs = 60'000) {
    // The spy wakes the loop below and supplies the notification count for the failure text.
    QSignalSpy position(&session, &BundleSession::positionChanged);
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        // The time left is worked out anew each round, so many short waits together stay within
        // timeoutMs: with 59,500 of 60,000 ms gone, the next wait is 500 ms rather than 1000.
        const auto left = timeoutMs - timer.elapsed();
        // The condition is tested before the deadline, so one that came true during the last wait
        // still counts. ADD_FAILURE does not end the test; callers wrap the call in ASSERT_TRUE
        // for that.
        if (left <= 0) {
            const auto *player = session.findChild<QMediaPlayer *>("previewPlayer");
            ADD_FAILURE() << "gave up at playhead " << session.timelinePosition() << ", player at "
                          << player->position() << ", state " << player->playbackState() << ", media "
                          << player->mediaStatus() << ", " << position.count() << " notifications";
            return false;
        }
        // The result is ignored on purpose: after at most one second without a signal the
        // condition is looked at again, so a change that sends no notification is noticed too.
        position.wait(static_cast<int>(std::min<qint64>(left, 1000)));
    }
    return true;
}

// googletest builds a new fixture for each test, so every test gets its own session, folder and
// opened six-second bundle, and no playhead, edit or volume carries over.
class BundlePlayback : public ::testing::Test {
protected:
    void SetUp() override {
        cdgPath = fixture.folder.filePath("backing.cdg");
        writeCdg(cdgPath);
        standIn.bundle = handMadeBundle(fixture.folder.filePath("Six.lyro"), cdgPath, 6000);
        // A fatal failure in SetUp keeps googletest from running the test body, so the tests may
        // take an opened bundle for granted.
        ASSERT_TRUE(openHandMade(session(), standIn, standIn.bundle.rootPath));
    }
    BundleSession &session() { return *fixture.session; }
    // Relies on the session having a QMediaPlayer child with exactly this object name.
    QMediaPlayer &player() { return *session().findChild<QMediaPlayer *>("previewPlayer"); }

    Session fixture;
    StandIn standIn;
    // Kept so that the picture tests can load the same file into a renderer of their own.
    QString cdgPath;
};

TEST_F(BundlePlayback, PlayRendersFirstAndThenStartsAtThePlayhead) {
    BundleSession &s = session();
    // A playhead away from 0 makes a start at the playhead distinguishable from a start at the
    // beginning.
    s.scrubOutput(1500);
    s.togglePlayback();
    EXPECT_EQ(s.status(), "Rendering and checking the mix…");
    EXPECT_TRUE(s.busy());
    // Starts at the opposite of the expected value, so a result that was never written cannot
    // pass.
    bool ok = false;
    ASSERT_TRUE(waitForJob(s, nullptr, &ok));
    ASSERT_TRUE(ok);
    EXPECT_EQ(s.status(), "Mix preview ready · EQ and track levels are applied.");
    EXPECT_TRUE(s.previewReady());
    // The end of the render job and the start of playback are separate events, so this waits for
    // playing() instead of checking it at once.
    ASSERT_TRUE(waitUntil(s, [&] { return s.playing(); }));
    // It plays on from the playhead, not from the start.
    ASSERT_TRUE(waitUntil(s, [&] { return s.timelinePosition() > 1500; }));
    s.togglePlayback();
    EXPECT_FALSE(s.playing());
}

TEST_F(BundlePlayback, StopDuringTheRenderLoadsTheMixWithoutPlaying) {
    BundleSession &s = session();
    // The hold has to be set before play is asked for; otherwise the render could finish before
    // stop() is called.
    standIn.hold->store(true);
    s.togglePlayback();
    ASSERT_TRUE(s.busy());
    // stop() withdraws the pending start but does not cancel the render, which is why the preview
    // is still ready below.
    s.stop();
    standIn.hold->store(false);
    ASSERT_TRUE(waitForJob(s));
    EXPECT_TRUE(s.previewReady());
    QMediaPlayer &p = player();
    // The status may have been reached already, and a spy made now would miss that signal, so it
    // is read first. The loop is needed because the player can pass through other statuses on its
    // way.
    if (p.mediaStatus() != QMediaPlayer::LoadedMedia) {
        QSignalSpy status(&p, &QMediaPlayer::mediaStatusChanged);
        while (p.mediaStatus() != QMediaPlayer::LoadedMedia && status.wait(kJobWaitMs)) {
        }
    }
    // The loop also ends on a timeout, so the status has to be checked once more.
    EXPECT_EQ(p.mediaStatus(), QMediaPlayer::LoadedMedia);
    EXPECT_FALSE(s.playing());
    EXPECT_EQ(p.playbackState(), QMediaPlayer::StoppedState);
}

// Each case starts from a freshly loaded mix: GStreamer (1.22, pulsesink)
// was seen to stall in the playing state, now and then and under load, on a
// seek after an earlier pause.
TEST_F(BundlePlayback, ASelectionPreviewPausesAtItsEnd) {
    BundleSession &s = session();
    s.select(1000, 2500);
    // Attached before playback is requested, so that the first position reports are recorded as
    // well.
    QSignalSpy reports(&player(), &QMediaPlayer::positionChanged);
    s.previewSelection();
    // The playhead jumps to the selection's start at once, while the render is still to come.
    EXPECT_EQ(s.timelinePosition(), 1000);
    ASSERT_TRUE(waitForJob(s));
    // The start has to be seen first: before it, playing() is false and the next wait would
    // succeed without any playback.
    ASSERT_TRUE(waitUntil(s, [&] { return s.playing(); }));
    ASSERT_TRUE(waitUntil(s, [&] { return !s.playing(); }));
    // The pause may land somewhat past 2500, because the position is only known from reports. The
    // bound of 6000 rules out that the mix simply ran to its end.
    EXPECT_GE(s.timelinePosition(), 2500);
    EXPECT_LT(s.timelinePosition(), 6000);
    EXPECT_EQ(player().playbackState(), QMediaPlayer::PausedState);
    bool inside = false;
    for (const QList<QVariant> &report : reports) {
        const qint64 at = report.at(0).toLongLong();
        // The limit of 2400 stays 100 ms short of the selection's end, so a report of the pause
        // itself proves nothing: 1800 counts, 2500 does not.
        inside = inside || (at >= 1000 && at < 2400);
    }
    EXPECT_TRUE(inside) << "the player never played inside the selection";
}

TEST_F(BundlePlayback, AScrubEndsTheSelectionPreviewsPause) {
    BundleSession &s = session();
    s.select(1000, 2500);
    s.previewSelection();
    ASSERT_TRUE(waitForJob(s));
    ASSERT_TRUE(waitUntil(s, [&] { return s.playing(); }));
    // 1200 still lies inside the selection, so it is the scrub itself, not leaving the range, that
    // lifts the pause at 2500.
    s.scrubOutput(1200);
    // Either outcome ends the wait, so a pause at 2500 shows up in the checks below instead of as
    // a long timeout.
    ASSERT_TRUE(waitUntil(s, [&] { return s.timelinePosition() > 3000 || !s.playing(); }));
    EXPECT_TRUE(s.playing());
    EXPECT_GT(s.timelinePosition(), 3000);
}

TEST_F(BundlePlayback, AnEditWhilePlayingStopsAndDropsThePreview) {
    BundleSession &s = session();
    s.togglePlayback();
    ASSERT_TRUE(waitForJob(s));
    ASSERT_TRUE(waitUntil(s, [&] { return s.playing(); }));
    // The checks follow without a wait in between: the edit has to stop playback and drop the mix
    // before the call returns.
    s.setTrackMix(1, true, false, 0);
    EXPECT_FALSE(s.playing());
    EXPECT_FALSE(s.previewReady());
    // The next play renders again.
    s.togglePlayback();
    EXPECT_TRUE(s.busy());
    ASSERT_TRUE(waitForJob(s));
}

TEST_F(BundlePlayback, AFailedRenderLeavesNoPreviewAndNoPendingStart) {
    BundleSession &s = session();
    BundleSession::Engine engine = standIn.engine();
    engine.render = [](const RecordingBundle &, const BundleMix &, const QString &, bool, const CancelFlag &) {
        return failedAudioJob(QStringLiteral("Unmute an available audio track."));
    };
    s.replaceEngineForTests(engine);
    s.togglePlayback();
    bool ok = true;
    QString kind;
    ASSERT_TRUE(waitForJob(s, &kind, &ok));
    EXPECT_EQ(kind, "preview");
    EXPECT_FALSE(ok);
    EXPECT_EQ(s.status(), "Unmute an available audio track.");
    EXPECT_FALSE(s.previewReady());
    EXPECT_FALSE(s.playing());
    // A render cancelled while play waits for it never starts playback.
    standIn.hold->store(true);
    s.replaceEngineForTests(standIn.engine());
    s.togglePlayback();
    ASSERT_TRUE(s.busy());
    // The hold stays set, so the job is ended through cancel() and not by letting it go on.
    s.cancel();
    ASSERT_TRUE(waitForJob(s, &kind, &ok));
    EXPECT_FALSE(ok);
    EXPECT_EQ(s.status(), "Bundle mix cancelled.");
    EXPECT_FALSE(s.previewReady());
    EXPECT_FALSE(s.playing());
}

TEST_F(BundlePlayback, ChangingAllowUnsupportedDropsTheRenderedMix) {
    BundleSession &s = session();
    s.preview();
    ASSERT_TRUE(waitForJob(s));
    ASSERT_TRUE(s.previewReady());
    QSignalSpy changed(&s, &BundleSession::changed);
    // The value is false already. Setting it again must neither notify nor cost the user a
    // finished render.
    s.setAllowUnsupported(false);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(s.previewReady());
    s.setAllowUnsupported(true);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(s.allowUnsupported());
    EXPECT_FALSE(s.previewReady());
    // Opening sets it back.
    ASSERT_TRUE(openHandMade(s, standIn, standIn.bundle.rootPath));
    EXPECT_FALSE(s.allowUnsupported());
}

TEST_F(BundlePlayback, VolumeIsClampedIgnoresNaNAndOutlivesCloseAndOpen) {
    BundleSession &s = session();
    QSignalSpy position(&s, &BundleSession::positionChanged);
    s.setVolume(1.5);
    EXPECT_EQ(s.volume(), 1.0);
    s.setVolume(-1);
    EXPECT_EQ(s.volume(), 0.0);
    s.setVolume(0.5);
    // Counted after the three valid calls, so only notifications from the non-finite values would
    // raise it.
    const auto notified = position.count();
    s.setVolume(std::nan(""));
    // Infinity is ignored like NaN, not clamped to 1.0 as 1.5 was.
    s.setVolume(INFINITY);
    EXPECT_EQ(s.volume(), 0.5);
    EXPECT_EQ(position.count(), notified);
    s.close();
    ASSERT_TRUE(openHandMade(s, standIn, standIn.bundle.rootPath));
    EXPECT_EQ(s.volume(), 0.5);
}

TEST_F(BundlePlayback, ScrubbingStaysOnTheOutput) {
    BundleSession &s = session();
    s.scrubOutput(-100);
    EXPECT_EQ(s.timelinePosition(), 0);
    s.scrubOutput(99'999);
    EXPECT_EQ(s.timelinePosition(), 6000);
    s.select(1000, 2000);
    s.trim();
    s.scrubOutput(5000);
    // After the trim the output holds source 1000 to 2000 and is 1000 ms long, so 5000 is clamped
    // to 1000, which is source time 1000 + 1000 = 2000.
    EXPECT_EQ(s.timelinePosition(), 1000);
    EXPECT_EQ(s.sourcePosition(), 2000);
}

// The picture the provider serves, beside a renderer of our own at `seconds`.
bool showsSourceTime(CdgFrameProvider &provider, const QString &cdgFile, double seconds) {
    lyro::core::CdgRenderer reference;
    // A reference that fails to load also gives false, so an EXPECT_FALSE on this function means
    // something only beside an EXPECT_TRUE on the same file.
    if (!reference.load(cdgFile.toStdString()) || !reference.renderTo(seconds)) return false;
    QSize size;
    const QImage image = provider.requestImage("frame/0", &size, {});
    // Format and size must be settled before the comparison, which reads a full row from every one
    // of the 216 scan lines.
    if (image.format() != QImage::Format_RGBA8888 || size != QSize(300, 216)) return false;
    for (int y = 0; y < 216; ++y)
        if (std::memcmp(image.constScanLine(y), reference.frame() + y * lyro::core::CdgRenderer::kRowBytes,
                        lyro::core::CdgRenderer::kRowBytes) != 0)
            return false;
    return true;
}

TEST_F(BundlePlayback, ThePictureFollowsThePlayheadThroughCuts) {
    BundleSession &s = session();
    s.scrubOutput(3500);
    EXPECT_TRUE(showsSourceTime(fixture.provider, cdgPath, 3.5));
    // Created after the scrub, so that it counts only the picture change made by stop().
    QSignalSpy cdg(&s, &BundleSession::cdgChanged);
    s.stop();
    EXPECT_EQ(s.timelinePosition(), 0);
    EXPECT_EQ(cdg.count(), 1);
    EXPECT_TRUE(showsSourceTime(fixture.provider, cdgPath, 0.0));
    // Shows that the pictures at 0 s and 3 s differ; without that the match above would prove
    // little.
    EXPECT_FALSE(showsSourceTime(fixture.provider, cdgPath, 3.0));
    // Moving within a still picture makes no new URL.
    s.scrubOutput(1200);
    const QString source = s.cdgSource();
    s.scrubOutput(2000);
    EXPECT_EQ(s.cdgSource(), source);
    // Cut the first 3 s: playhead 0 now shows source time 3 s.
    s.select(0, 3000);
    s.removeSelection();
    EXPECT_EQ(s.timelinePosition(), 0);
    EXPECT_TRUE(showsSourceTime(fixture.provider, cdgPath, 3.0));
    EXPECT_FALSE(showsSourceTime(fixture.provider, cdgPath, 0.0));
    // Undo puts the removed region back, so playhead 0 maps to source time 0 again.
    s.undo();
    EXPECT_TRUE(showsSourceTime(fixture.provider, cdgPath, 0.0));
}

TEST_F(BundlePlayback, APlayerErrorShowsItsTextAndCancelsThePendingStart) {
    BundleSession &s = session();
    BundleSession::Engine engine = standIn.engine();
    // The render reports success but writes 4096 bytes that are no audio, so the job passes and
    // the failure arises only in the player.
    engine.render = [](const RecordingBundle &, const BundleMix &, const QString &path, bool, const CancelFlag &) {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(4096, 'x'));
        AudioJobResult result;
        result.ok = true;
        result.path = path;
        return result;
    };
    s.replaceEngineForTests(engine);
    QSignalSpy errors(&player(), &QMediaPlayer::errorOccurred);
    s.togglePlayback();
    ASSERT_TRUE(waitForJob(s));
    // The error may have arrived while waitForJob was running, so the count is looked at before
    // waiting for another.
    ASSERT_TRUE(errors.count() > 0 || errors.wait(kJobWaitMs));
    EXPECT_EQ(s.status(), player().errorString());
    EXPECT_FALSE(s.status().isEmpty());
    EXPECT_FALSE(s.playing());
}

// The example bundle with a CD+G that changes: the real render plays, and the
// picture at playhead 0 after cutting the first 3 s is the one at 3 s.
TEST_F(BundlePlayback, TheExamplesRenderedMixPlaysAndThePictureFollowsACut) {
    // A session of its own, beside the one that the fixture has opened on the hand-made bundle.
    Session example;
    BundleSession &s = *example.session;
    const QString root = makeExample(example.folder.path(), true);
    ASSERT_TRUE(openFolder(s, root));
    const QString cdgFile = root + "/original-media/backing.cdg";
    s.togglePlayback();
    EXPECT_EQ(s.status(), "Rendering and checking the mix…");
    bool ok = false;
    ASSERT_TRUE(waitForJob(s, nullptr, &ok));
    ASSERT_TRUE(ok) << s.status().toStdString();
    ASSERT_TRUE(waitUntil(s, [&] { return s.playing(); }));
    s.stop();
    EXPECT_FALSE(s.playing());
    // Stopping keeps the rendered mix; the cut further down is what drops it.
    EXPECT_TRUE(s.previewReady());
    EXPECT_TRUE(showsSourceTime(example.provider, cdgFile, 0.0));
    s.select(0, 3000);
    s.cut();
    EXPECT_FALSE(s.previewReady());
    EXPECT_EQ(s.timelinePosition(), 0);
    // With source 0 to 3000 gone, output position 0 maps to source position 3000.
    EXPECT_EQ(s.sourcePosition(), 3000);
    EXPECT_TRUE(showsSourceTime(example.provider, cdgFile, 3.0));
    EXPECT_FALSE(showsSourceTime(example.provider, cdgFile, 0.0));
}

} // namespace
