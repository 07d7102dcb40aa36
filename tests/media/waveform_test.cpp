// The waveform job on files made by ffmpeg, and with fake ffmpeg programs on
// PATH for the failures a real one rarely shows.
#include "media/waveform.h"

#include "audio_fixtures.h"
#include "fake_tools.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using mediatest::PathGuard;
using mediatest::sha256Of;
using tonewright::AudioJobResult;

namespace {

// Runs buildWaveform on small generated WAV files and checks the four things it reports: ok,
// message, peaks and durationMs. A tone is made first, while PATH still leads to the real ffmpeg;
// only then does a PathGuard put a folder with a shell script, or no folder at all, in its place.
// Failures are told apart by their exact message, so rewording one in the job breaks the tests
// here. Everything a test writes lives in the fixture's temporary folder.
const QString kCannotDecode = QStringLiteral("Could not decode a waveform for this file.");

class AudioWaveform : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so no test works with paths in a
    // folder that was never made.
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    // A WAV made from an aevalsrc expression, 16-bit unless told otherwise.
    QString makeTone(const QString &name, const std::string &source, const std::string &codec = "pcm_s16le") {
        const QString path = dir_.filePath(name);
        mediatest::makeLavfiAudio(path, source, codec);
        return path;
    }

    QString stereoTone() { return makeTone(QStringLiteral("stereo.wav"), kStereoSine); }

    // A folder holding only an executable "ffmpeg" with this shell body.
    QString fakeFfmpeg(const QString &body) {
        // Calls within one test share this folder; mkpath also succeeds when it already exists, as
        // in the loop over bad decoders.
        const QString folder = dir_.filePath(QStringLiteral("fake"));
        QDir().mkpath(folder);
        mediatest::writeScript(std::filesystem::path(folder.toStdString()) / "ffmpeg", body.toStdString());
        return folder;
    }

    // Hashes the file on each call, so the digest matches at the start. A test that needs a stale
    // digest calls buildWaveform itself.
    AudioJobResult waveform(const QString &path, int channel, const tonewright::CancelFlag &cancel = {}) {
        return tonewright::buildWaveform(path, sha256Of(path), cancel, channel);
    }

    // The one expression fills both channels, and d=1 gives the 1000 ms that expectPeaksWithin
    // demands.
    static constexpr const char *kStereoSine = "aevalsrc=0.5*sin(2*PI*1000*t):s=44100:d=1:c=stereo";
    QTemporaryDir dir_;
};

// The ASSERTs leave only this function, so the caller goes on to its next case. The first bad slot
// ends the loop, which saves up to 2,048 messages for one wrong waveform.
void expectPeaksWithin(const AudioJobResult &result, float low, float high, const std::string &name) {
    ASSERT_TRUE(result.ok) << name << ": " << result.message.toStdString();
    ASSERT_EQ(result.peaks.size(), 2048) << name;
    EXPECT_EQ(result.durationMs, 1000) << name;
    for (qsizetype k = 0; k < result.peaks.size(); ++k) {
        const float peak = result.peaks.at(k).value<float>();
        ASSERT_GE(peak, low) << name << " slot " << k;
        ASSERT_LE(peak, high) << name << " slot " << k;
    }
}

TEST_F(AudioWaveform, PeaksOfRealFilesPerChannel) {
    const QString stereo = stereoTone();
    const QString mono = makeTone(QStringLiteral("mono.wav"), "aevalsrc=0.5*sin(2*PI*1000*t):s=44100:d=1:c=mono");
    // The bar separates the channels' expressions: silence on the left, the tone on the right.
    const QString right = makeTone(QStringLiteral("right.wav"), "aevalsrc=0|0.5*sin(2*PI*1000*t):s=44100:d=1:c=stereo");
    // Channel -1 asks for the downmix, other values for one channel counted from 0. Where low and
    // high are both 0, each slot must be exactly silent. The mono band is 0.354 give or take 0.01.
    struct Case {
        const char *name;
        QString path;
        int channel;
        float low;
        float high;
    };
    // A single channel is upmixed to two at -3 dB: 0.5 draws 0.354.
    const Case cases[] = {
        {"stereo downmix", stereo, -1, 0.50F, 0.51F},
        {"mono twin", mono, -1, 0.344F, 0.364F},
        {"right channel alone", right, 1, 0.344F, 0.364F},
        {"silent left channel", right, 0, 0.0F, 0.0F},
        {"channel 31 past the source's count", stereo, 31, 0.0F, 0.0F},
    };
    for (const Case &c : cases) expectPeaksWithin(waveform(c.path, c.channel), c.low, c.high, c.name);
}

TEST_F(AudioWaveform, ChannelsOutsideTheRangeStartNoFfmpeg) {
    const QString stereo = stereoTone();
    const QString started = dir_.filePath(QStringLiteral("started"));
    // The script leaves a marker and then becomes the real ffmpeg with the same arguments. The
    // absolute path matters: a bare name would find this script again.
    const PathGuard path(fakeFfmpeg(QStringLiteral(": > '%1'\nexec /usr/bin/ffmpeg \"$@\"").arg(started)).toStdString());
    // The nearest values outside the accepted -1 to 31.
    for (int channel : {32, -2}) {
        const AudioJobResult result = waveform(stereo, channel);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.message, QStringLiteral("Invalid waveform channel.")) << channel;
        EXPECT_TRUE(result.peaks.isEmpty());
    }
    EXPECT_FALSE(QFile::exists(started));
    // The counter-check: a valid channel does create the marker, so its absence above means that
    // no decoder was started.
    EXPECT_TRUE(waveform(stereo, 1).ok);
    EXPECT_TRUE(QFile::exists(started));
}

TEST_F(AudioWaveform, DecoderOutputThatIsNotAWholeWaveform) {
    const QString stereo = stereoTone();
    struct Case {
        const char *name;
        QString body;
    };
    // A frame is 8 bytes, so 12 bytes end in the middle of the second one, while 800 bytes are 100
    // whole frames. In the last two cases only the way the process ended can give the failure
    // away.
    const Case cases[] = {
        {"nothing written", QStringLiteral("exit 0")},
        {"one and a half frames", QStringLiteral("/usr/bin/head -c 12 /dev/zero")},
        {"whole frames but a failing exit", QStringLiteral("/usr/bin/head -c 800 /dev/zero\nexit 1")},
        {"killed by a signal", QStringLiteral("/usr/bin/head -c 800 /dev/zero\nkill -9 $$")},
    };
    for (const Case &c : cases) {
        const PathGuard path(fakeFfmpeg(c.body).toStdString());
        const AudioJobResult result = waveform(stereo, -1);
        EXPECT_FALSE(result.ok) << c.name;
        EXPECT_EQ(result.message, kCannotDecode) << c.name;
        EXPECT_TRUE(result.peaks.isEmpty()) << c.name;
        EXPECT_EQ(result.durationMs, 0) << c.name;
    }
}

TEST_F(AudioWaveform, UndecodableFile) {
    const QString junk = dir_.filePath(QStringLiteral("junk.wav"));
    QFile file(junk);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    // Closing flushes the buffered bytes, so that the digest and the decoder see all 4,096 of
    // them.
    file.close();
    EXPECT_EQ(waveform(junk, -1).message, kCannotDecode);
}

TEST_F(AudioWaveform, SourceChangedBeforeOrDuringTheDecode) {
    const QString stereo = stereoTone();
    const QByteArray digest = sha256Of(stereo);

    QByteArray wrong = digest;
    // Flipping one bit keeps the digest's length, so the refusal must come from comparing its
    // contents.
    wrong[0] = static_cast<char>(wrong[0] ^ 1);
    EXPECT_EQ(tonewright::buildWaveform(stereo, wrong, {}, -1).message,
              QStringLiteral("Source changed or waveform cancelled. Reopen the file."));

    // The decode itself succeeds, but the source has grown by a byte.
    const PathGuard path(fakeFfmpeg(QString::fromStdString(mediatest::growSourceThenDecode())).toStdString());
    const AudioJobResult result = tonewright::buildWaveform(stereo, digest, {}, -1);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, QStringLiteral("The source changed while decoding. Reopen it."));
    EXPECT_TRUE(result.peaks.isEmpty());
}

TEST_F(AudioWaveform, WithoutFfmpeg) {
    const QString stereo = stereoTone();
    // This folder is never created, so the search for ffmpeg finds nothing.
    const PathGuard path(dir_.filePath(QStringLiteral("nothing-here")).toStdString());
    EXPECT_EQ(waveform(stereo, -1).message, QStringLiteral("FFmpeg is needed to build waveforms."));
}

TEST_F(AudioWaveform, CancelledDuringTheDecode) {
    const QString stereo = stereoTone();
    // Some frames, then a decoder that never finishes on its own.
    const QString running = dir_.filePath(QStringLiteral("running"));
    // The marker comes after the 8,000 bytes, so the cancel falls after some output. With exec the
    // sleep takes over the shell's own process; killing the child then leaves no sleep behind that
    // holds the pipe open.
    const PathGuard path(
        fakeFfmpeg(QStringLiteral("/usr/bin/head -c 8000 /dev/zero\n: > '%1'\nexec /bin/sleep 60").arg(running))
            .toStdString());
    const tonewright::CancelFlag cancel = tonewright::makeCancelFlag();
    QElapsedTimer clock;
    clock.start();
    const AudioJobResult result = [&] {
        // The job blocks this thread while the canceller waits for the marker on its own. The
        // jthread joins as the lambda returns, so it is gone before the result is checked.
        const std::jthread canceller = mediatest::cancelOnceExists(cancel, running);
        return waveform(stereo, -1, cancel);
    }();
    EXPECT_EQ(result.message, QStringLiteral("Waveform cancelled or exceeded the 12-hour/3-minute decoding bounds."));
    // Well inside the 60 s the fake would run: the child was killed, not awaited.
    EXPECT_LT(clock.elapsed(), 20'000);
}

} // namespace
