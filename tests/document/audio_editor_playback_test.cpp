// Playback of the editor's plan through the document's player on the null
// sink: the unchanged file jumping over removed source and stopping after the
// last kept span, the original preview playing through the cuts, a reordered
// plan rendered before it plays, and the selection preview stopping itself.
// Each case loads its source afresh: GStreamer's pulsesink can stall after a
// seek that follows a pause.
#include "audio_editor_fixture.h"

#include <QMediaPlayer>
#include <QUrl>

#include <algorithm>
#include <vector>

using audioeditortest::previewFolders;
using audioeditortest::sourceSpans;
using audioeditortest::Spans;
using documenttest::waitFor;

namespace {

// The positions the player reports from now on, and whether it stopped. The
// argument is kept: by the time a later slot runs, the editor may already have
// stopped the player, whose stop then reports 0.
class PositionLog {
public:
    explicit PositionLog(AudioDocument &document) {
        QMediaPlayer &player = document.playerForTests();
        connections = {
            QObject::connect(&player, &QMediaPlayer::positionChanged,
                             [this](qint64 position) {
                                 if (position > 0) positions.push_back(position);
                             }),
            QObject::connect(&player, &QMediaPlayer::playbackStateChanged,
                             [this](QMediaPlayer::PlaybackState state) {
                                 stopped = stopped || state == QMediaPlayer::StoppedState;
                             }),
        };
    }
    ~PositionLog() {
        for (const QMetaObject::Connection &connection : connections) QObject::disconnect(connection);
    }
    void clear() {
        positions.clear();
        stopped = false;
    }

    std::vector<qint64> positions;
    bool stopped = false;

private:
    std::vector<QMetaObject::Connection> connections;
};

class AudioEditorPlayback : public audioeditortest::AudioEditorTest {
protected:
    // Keeps source [0,1000] and [2000,3000].
    void keepTwoSpans() {
        openPrepared();
        editor->select(1000, 2000);
        editor->removeSelection();
        editor->select(2000, 9000);
        editor->removeSelection();
        ASSERT_EQ(sourceSpans(*editor), (Spans{{0, 1000}, {2000, 3000}}));
        ASSERT_FALSE(editor->requiresProcessedPreview());
    }

    // Plays until the player reports a position past `ms`.
    void playPast(qint64 ms) {
        editor->togglePlayback();
        ASSERT_TRUE(waitFor([&] { return document->playing() && document->position() > ms; }))
            << document->playbackErrorText().toStdString();
    }

    // Seeks the document's player as the playback panel does; the first
    // position reported after the seek returned.
    qint64 seekAndReport(qint64 target, PositionLog &log) {
        document->seek(target);
        log.clear();
        if (!waitFor([&] { return !log.positions.empty() || log.stopped; })) return -1;
        return log.positions.empty() ? -1 : log.positions.front();
    }
};

TEST_F(AudioEditorPlayback, TheFileJumpsOverARemovedRegion) {
    ASSERT_NO_FATAL_FAILURE(keepTwoSpans());
    ASSERT_NO_FATAL_FAILURE(playPast(100));
    EXPECT_FALSE(document->isProcessedPreview());
    PositionLog log(*document);
    EXPECT_GE(seekAndReport(1500, log), 2000);
    EXPECT_TRUE(document->playing());
    // Inside a kept span nothing moves it.
    EXPECT_TRUE(waitFor([&] { return !log.positions.empty() && log.positions.back() > 2100; }));
    EXPECT_LT(*std::min_element(log.positions.begin(), log.positions.end()), 3000);
}

TEST_F(AudioEditorPlayback, SeekingPastTheLastSpanStops) {
    ASSERT_NO_FATAL_FAILURE(keepTwoSpans());
    ASSERT_NO_FATAL_FAILURE(playPast(100));
    PositionLog log(*document);
    document->seek(3200);
    ASSERT_TRUE(waitFor([&] { return !document->playing(); }));
    EXPECT_EQ(document->playerForTests().playbackState(), QMediaPlayer::StoppedState);
}

TEST_F(AudioEditorPlayback, ReachingTheEndOfTheLastSpanStops) {
    ASSERT_NO_FATAL_FAILURE(keepTwoSpans());
    editor->scrubOutput(1500);
    PositionLog log(*document);
    ASSERT_NO_FATAL_FAILURE(playPast(2500));
    ASSERT_TRUE(waitFor([&] { return !document->playing(); }));
    EXPECT_EQ(document->playerForTests().playbackState(), QMediaPlayer::StoppedState);
    EXPECT_NE(document->playerForTests().mediaStatus(), QMediaPlayer::EndOfMedia);
    // It stopped at the first report past 3,000, far from the file's end.
    ASSERT_FALSE(log.positions.empty());
    EXPECT_LT(*std::max_element(log.positions.begin(), log.positions.end()), 5000);
}

TEST_F(AudioEditorPlayback, TheOriginalPreviewPlaysThroughTheCuts) {
    ASSERT_NO_FATAL_FAILURE(keepTwoSpans());
    editor->originalPreview();
    EXPECT_EQ(editor->status(), "Original preview · Play hears the unchanged source.");
    ASSERT_NO_FATAL_FAILURE(playPast(100));
    PositionLog log(*document);
    const qint64 first = seekAndReport(1500, log);
    EXPECT_GE(first, 1500);
    EXPECT_LT(first, 2000);
    // It goes on past the last kept span too.
    EXPECT_TRUE(waitFor([&] { return document->playing() && document->position() > 3300; }));
}

TEST_F(AudioEditorPlayback, AReorderedPlanIsRenderedBeforeItPlays) {
    openPrepared();
    editor->select(2000, 3000);
    editor->cut();
    editor->select(0, 0);
    editor->paste();
    ASSERT_TRUE(editor->requiresProcessedPreview());
    editor->scrubOutput(4000);
    ASSERT_EQ(editor->timelinePosition(), 4000);

    PositionLog log(*document);
    editor->togglePlayback();
    EXPECT_TRUE(editor->busy());
    EXPECT_EQ(editor->status(), "Rendering processed preview…");
    ASSERT_TRUE(waitFor([&] { return document->playing() && !log.positions.empty(); }))
        << editor->status().toStdString();
    EXPECT_TRUE(document->isProcessedPreview());
    EXPECT_GE(log.positions.front(), 4000);
    EXPECT_GE(editor->timelinePosition(), 4000);
    EXPECT_EQ(previewFolders().size(), 1);

    // Any edit returns the player to the file and removes the folder.
    editor->setEffects(-3, 0, 0);
    EXPECT_FALSE(document->isProcessedPreview());
    EXPECT_FALSE(document->playing());
    EXPECT_EQ(document->playerForTests().source(), QUrl::fromLocalFile(document->filePath()));
    EXPECT_EQ(previewFolders(), QStringList{});
}

TEST_F(AudioEditorPlayback, TheSelectionPreviewStopsByItself) {
    openPrepared();
    editor->setEffects(0, 200, 0);
    editor->select(1000, 1600);
    PositionLog log(*document);
    editor->previewSelection();
    EXPECT_EQ(editor->status(), "Rendering processed preview…");
    ASSERT_TRUE(waitFor([&] { return !log.positions.empty(); })) << editor->status().toStdString();
    EXPECT_TRUE(document->isProcessedPreview());
    EXPECT_GE(log.positions.front(), 1000);
    ASSERT_TRUE(waitFor([&] { return !document->playing(); }));
    const qint64 furthest = *std::max_element(log.positions.begin(), log.positions.end());
    EXPECT_GE(furthest, 1600);
    EXPECT_LT(furthest, 3000);
    EXPECT_EQ(editor->timelinePosition(), 0);

    // Again, from the preview already loaded.
    log.clear();
    editor->previewSelection();
    EXPECT_FALSE(editor->busy());
    ASSERT_TRUE(waitFor([&] { return !log.positions.empty(); }));
    EXPECT_GE(log.positions.front(), 1000);
    ASSERT_TRUE(waitFor([&] { return !document->playing(); }));
    EXPECT_EQ(editor->timelinePosition(), 0);
}

} // namespace
