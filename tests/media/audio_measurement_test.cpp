// Measurement and peak normalisation on files made by ffmpeg, with fake
// ffmpeg programs on PATH (beside the real ffprobe) for the bad outputs.
#include "media/audio_measurement.h"

#include "audio_fixtures.h"
#include "fake_tools.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

using mediatest::PathGuard;
using tonewright::AudioJobResult;
using tonewright::EditEffects;
using tonewright::EditList;
using tonewright::FileSnapshot;

namespace {

const QString kOutOfBounds = QStringLiteral("Unsupported channel/rate or invalid analysis range.");
// The comparison is on the exact text, so a change in number format or filter order breaks it. The
// first atrim is the edit list entry 0 to 10'000 ms, the second the analysis range 1000 to 3000
// ms, both written in seconds with three decimals. c1 is the zero-based channel 1.
const QString kExampleGraph = QStringLiteral(
    "[0:a:0]atrim=start=0.000:end=10.000,asetpts=PTS-STARTPTS[a0];[a0]anull,volume=0.000000dB:precision=double[out];"
    "[out]atrim=start=1.000:end=3.000,asetpts=PTS-STARTPTS,pan=mono|c0=c1[analysis]");

// Fixture that gives each test its own temporary folder for sources, fake programs and record
// files, so nothing carries over from one test to the next.
class AudioMeasurement : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    // The hash is taken after the file is complete, so the snapshot matches the disk until a test
    // alters one of the two on purpose.
    FileSnapshot makeSource(const QString &name, const std::string &lavfi, const std::string &codec = "pcm_s16le") {
        FileSnapshot source;
        source.path = dir_.filePath(name);
        mediatest::makeLavfiAudio(source.path, lavfi, codec);
        source.sha256 = mediatest::sha256Of(source.path);
        return source;
    }

    // One expression serves both channels here, because aevalsrc reuses the last expression for
    // channels that have none of their own.
    FileSnapshot stereoSine() {
        return makeSource(QStringLiteral("stereo.wav"), "aevalsrc=0.5*sin(2*PI*1000*t):s=44100:d=1:c=stereo");
    }
    // The bar separates the channel expressions: left is 0, right is the sine. A peak of 0.5 from
    // a single-channel measurement therefore proves that the right channel was picked.
    FileSnapshot rightOnly() {
        return makeSource(QStringLiteral("right.wav"), "aevalsrc=0|0.5*sin(2*PI*1000*t):s=44100:d=10:c=stereo");
    }

    // A folder with an executable "ffmpeg" of this shell body beside the real
    // ffprobe, which the measurement asks for the source's properties.
    QString fakeFfmpeg(const QString &body) {
        // Repeated calls in one test share this folder and replace the script. The link to ffprobe
        // then exists already, so the later link call fails and its result is ignored on purpose
        // of keeping the first link.
        const QString folder = dir_.filePath(QStringLiteral("fake"));
        QDir().mkpath(folder);
        mediatest::writeScript(std::filesystem::path(folder.toStdString()) / "ffmpeg", body.toStdString());
        QFile::link(QStringLiteral("/usr/bin/ffprobe"), folder + QStringLiteral("/ffprobe"));
        return folder;
    }

    // A fake that records its arguments, one per line, and then decodes for real.
    QString recordingFfmpeg() {
        // exec hands the shell's process to the real ffmpeg, so its output and exit status reach
        // the measurement unchanged. The record is opened for appending: a second run would add
        // its arguments after the first, and a missing file means that no run took place.
        return fakeFfmpeg(QStringLiteral("for argument in \"$@\"; do printf '%s\\n' \"$argument\" >> '%1'; done\n"
                                         "exec /usr/bin/ffmpeg \"$@\"")
                              .arg(recordPath()));
    }
    QString recordPath() const { return dir_.filePath(QStringLiteral("arguments.txt")); }

    // Fixes the edit list to one segment of 1000 ms, the length of the one-second sources, with
    // default effects. An endMs of -1 means up to the end of the output, and a channel of -1 means
    // all channels.
    static AudioJobResult measure(const FileSnapshot &source, qint64 startMs, qint64 endMs, int channel, bool spectrum,
                                  const tonewright::CancelFlag &cancel = {}) {
        return tonewright::measureAudio(source, {{0, 1000}}, {}, cancel, startMs, endMs, channel, spectrum);
    }

    QTemporaryDir dir_;
};

// Callers check result.ok first, because a failed or spectrum-less result has no list to index and
// at() requires a valid position.
double bandLevel(const AudioJobResult &result, int band) {
    return result.metrics.value(QStringLiteral("spectrum")).toList().at(band).toDouble();
}

TEST_F(AudioMeasurement, StereoSineLevelsAndSpectrum) {
    const FileSnapshot source = stereoSine();
    const AudioJobResult result = measure(source, 0, -1, -1, true);
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    EXPECT_NEAR(result.peak, 0.5, 1e-4);
    EXPECT_EQ(result.sampleRate, 44'100);
    ASSERT_EQ(result.channels.size(), 2);
    for (int position = 0; position < 2; ++position) {
        const QVariantMap channel = result.channels.at(position).toMap();
        EXPECT_EQ(channel.value(QStringLiteral("channel")).toInt(), position + 1);
        // The RMS of a sine is its amplitude divided by the square root of 2: 0.5 / 1.41421 =
        // 0.35355.
        EXPECT_NEAR(channel.value(QStringLiteral("rms")).toDouble(), 0.35355, 1e-4);
        EXPECT_NEAR(channel.value(QStringLiteral("dc")).toDouble(), 0.0, 1e-4);
        EXPECT_EQ(channel.value(QStringLiteral("samples")).toLongLong(), 44'100);
    }
    // 44'100 / 2048 is 21.5, so 21 whole windows fit in the second and the remaining 1092 samples
    // do not make another column.
    EXPECT_EQ(result.metrics.value(QStringLiteral("columns")).toInt(), 21);
    EXPECT_EQ(result.metrics.value(QStringLiteral("windowSamples")).toInt(), 2048);
    // Bins lie 44'100 / 2048 = 21.533 Hz apart. 1000 Hz would be bin 46.44, so the nearest bin, 46
    // * 21.533 = 990.53 Hz, is reported instead of the true frequency.
    EXPECT_NEAR(result.metrics.value(QStringLiteral("dominantHz")).toDouble(), 990.53, 0.005); // bin 46

    EXPECT_TRUE(measure(source, 0, -1, -1, false).metrics.isEmpty());
}

TEST_F(AudioMeasurement, KnownSpectraOfFullScaleAndSilence) {
    // Bins are 48'000 / 2048 = 23.4375 Hz apart, so 1500 Hz is exactly bin 64 and the frequency
    // can be compared without a tolerance. Float samples keep the full-scale sine free of 16-bit
    // rounding.
    const FileSnapshot full =
        makeSource(QStringLiteral("full.wav"), "aevalsrc=sin(2*PI*1500*t):s=48000:d=1", "pcm_f32le");
    const AudioJobResult sine = measure(full, 0, -1, -1, true);
    ASSERT_TRUE(sine.ok) << sine.message.toStdString();
    EXPECT_EQ(sine.metrics.value(QStringLiteral("dominantHz")).toDouble(), 1500.0);
    // With 1024 bins spread evenly over 128 bands, 8 bins share a band and bin 64 lands in band 64
    // / 8 = 8. A full-scale sine reads 0 dB there.
    EXPECT_NEAR(bandLevel(sine, 8), 0.0, 0.01);

    const FileSnapshot quiet = makeSource(QStringLiteral("silence.wav"), "aevalsrc=0:s=44100:d=1");
    const AudioJobResult silence = measure(quiet, 0, -1, -1, true);
    ASSERT_TRUE(silence.ok) << silence.message.toStdString();
    EXPECT_EQ(silence.peak, 0.0);
    EXPECT_EQ(silence.metrics.value(QStringLiteral("dominantHz")).toDouble(), 0.0);
    const QVariantList bands = silence.metrics.value(QStringLiteral("spectrum")).toList();
    // The count must be asserted before the loop, since a loop over an empty list would pass
    // without checking a band. Silence reads as the finite floor of -120 dB, not as the negative
    // infinity that the logarithm of zero would give.
    ASSERT_EQ(bands.size(), 128);
    for (const QVariant &band : bands) EXPECT_EQ(band.toDouble(), -120.0);
}

TEST_F(AudioMeasurement, OneChannelOfARangeThroughTheReferenceGraph) {
    const FileSnapshot source = rightOnly();
    // The source is made before the recorder goes on PATH, so the record holds the measurement's
    // command and nothing from building the fixture.
    const PathGuard path(recordingFfmpeg().toStdString());
    const AudioJobResult result = tonewright::measureAudio(source, {{0, 10'000}}, {}, {}, 1000, 3000, 1, false);
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    ASSERT_EQ(result.channels.size(), 1);
    const QVariantMap channel = result.channels.first().toMap();
    // Channels are requested from 0 but reported from 1, so request 1 comes back as 2. The range
    // of 2 s at 44'100 Hz gives 88'200 samples.
    EXPECT_EQ(channel.value(QStringLiteral("channel")).toInt(), 2);
    EXPECT_EQ(channel.value(QStringLiteral("samples")).toLongLong(), 88'200);
    EXPECT_NEAR(result.peak, 0.5, 1e-4);

    QFile record(recordPath());
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    // Skipping empty parts drops the piece after the final newline, which would otherwise count as
    // an extra argument.
    const QStringList arguments = QString::fromUtf8(record.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QStringList expected{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                               QStringLiteral("-protocol_whitelist"), QStringLiteral("file"), QStringLiteral("-i"),
                               source.path, QStringLiteral("-filter_complex"), kExampleGraph, QStringLiteral("-map"),
                               QStringLiteral("[analysis]"), QStringLiteral("-f"), QStringLiteral("f32le"),
                               QStringLiteral("-")};
    // Equality of the whole list also shows that ffmpeg ran once, as a second run would have
    // appended its own arguments.
    EXPECT_EQ(arguments, expected);
}

TEST_F(AudioMeasurement, ChannelAndRangeBounds) {
    const FileSnapshot source = rightOnly();
    const EditList list{{0, 10'000}};
    struct Case {
        const char *name;
        qint64 startMs;
        qint64 endMs;
        int channel;
    };
    // Each row breaks one limit by the smallest step where there is one: 10'001 ms against an
    // output of 10'000 ms, channel 2 where 0 and 1 exist. In the last row the end of -1 resolves
    // to 10'000, which leaves an empty range.
    const Case refused[] = {
        {"channel past the source's two", 0, -1, 2},
        {"channel below -1", 0, -1, -2},
        {"end past the output", 0, 10'001, -1},
        {"empty range", 5000, 5000, -1},
        {"negative start", -1, 1000, -1},
        {"start at the end of the output", 10'000, -1, -1},
    };
    for (const Case &c : refused)
        EXPECT_EQ(tonewright::measureAudio(source, list, {}, {}, c.startMs, c.endMs, c.channel, false).message,
                  kOutOfBounds)
            << c.name;

    // The counterpart to the refusals: the same source and list pass with -1 for both end and
    // channel. 10 s at 44'100 Hz are 441'000 samples, and the left channel is exactly silent.
    const AudioJobResult whole = tonewright::measureAudio(source, list, {}, {}, 0, -1, -1, false);
    ASSERT_TRUE(whole.ok) << whole.message.toStdString();
    ASSERT_EQ(whole.channels.size(), 2);
    EXPECT_EQ(whole.channels.at(1).toMap().value(QStringLiteral("samples")).toLongLong(), 441'000);
    EXPECT_EQ(whole.channels.at(0).toMap().value(QStringLiteral("peak")).toDouble(), 0.0);
}

TEST_F(AudioMeasurement, DecoderOutputThatCannotBeMeasured) {
    const FileSnapshot source = stereoSine();
    const QString cannot = QStringLiteral("Could not measure decoded audio.");
    struct Case {
        const char *name;
        QString body;
        QString message;
    };
    // Samples are 4-byte floats and a stereo frame is 8 bytes. The NaN row is one complete frame,
    // 0.5 then NaN, so the frame check cannot answer first. 12 bytes are one and a half frames, 10
    // bytes are two and a half floats, and 16 bytes are two good frames, which leaves the exit
    // status as the sole fault.
    const Case cases[] = {
        // 0x7fc00000 little-endian: a quiet NaN after one good sample.
        {"NaN", QStringLiteral("printf '\\000\\000\\000\\077\\000\\000\\300\\177'"),
         QStringLiteral("Non-finite decoded audio. Processing refused.")},
        {"three floats for two channels", QStringLiteral("/usr/bin/head -c 12 /dev/zero"),
         QStringLiteral("Incomplete decoded channel frame.")},
        {"nothing", QStringLiteral("exit 0"), cannot},
        {"a partial sample", QStringLiteral("/usr/bin/head -c 10 /dev/zero"), cannot},
        {"a failing exit", QStringLiteral("/usr/bin/head -c 16 /dev/zero\nexit 1"), cannot},
    };
    for (const Case &c : cases) {
        // The guard lives for one pass, so PATH is put back before the next fake is installed.
        const PathGuard path(fakeFfmpeg(c.body).toStdString());
        const AudioJobResult result = measure(source, 0, -1, -1, false);
        EXPECT_FALSE(result.ok) << c.name;
        EXPECT_EQ(result.message, c.message) << c.name;
        EXPECT_TRUE(result.channels.isEmpty()) << c.name;
    }
}

TEST_F(AudioMeasurement, PlanToolAndSourceIdentity) {
    FileSnapshot source = stereoSine();
    const QString invalid = QStringLiteral("Invalid processing plan or FFmpeg unavailable.");
    EXPECT_EQ(tonewright::measureAudio(source, {}, {}, {}, 0, -1, -1, false).message, invalid);
    // The first effect value is the gain in dB; 25 is just above the upper bound of +24.
    EXPECT_EQ(tonewright::measureAudio(source, {{0, 1000}}, {25.0, 0, 0}, {}, 0, -1, -1, false).message, invalid);
    {
        const PathGuard path(dir_.filePath(QStringLiteral("nothing-here")).toStdString());
        EXPECT_EQ(measure(source, 0, -1, -1, false).message, invalid);
    }
    {
        // The copy's first hash byte is altered while the file stays as it was, so the mismatch
        // comes from the snapshot alone.
        FileSnapshot changed = source;
        changed.sha256[0] = static_cast<char>(changed.sha256[0] ^ 1);
        EXPECT_EQ(measure(changed, 0, -1, -1, false).message,
                  QStringLiteral("Source changed or analysis cancelled. Reopen it."));
    }
    // The decode succeeds, but the source grew by a byte meanwhile.
    const PathGuard path(fakeFfmpeg(QString::fromStdString(mediatest::growSourceThenDecode())).toStdString());
    // This step has to stay last: the fake changes the file itself, after which the snapshot no
    // longer matches and a further measurement would stop at the hash check.
    EXPECT_EQ(measure(source, 0, -1, -1, false).message, QStringLiteral("Source changed during peak measurement."));
}

TEST_F(AudioMeasurement, CancelledDuringTheDecode) {
    const FileSnapshot source = stereoSine();
    // The fake creates this marker after writing its first 8000 bytes, so waiting for it places
    // the cancel in the middle of the decode. exec turns the shell into the sleep, so killing the
    // child ends the sleep too.
    const QString running = dir_.filePath(QStringLiteral("running"));
    const PathGuard path(
        fakeFfmpeg(QStringLiteral("/usr/bin/head -c 8000 /dev/zero\n: > '%1'\nexec /bin/sleep 60").arg(running))
            .toStdString());
    const tonewright::CancelFlag cancel = tonewright::makeCancelFlag();
    QElapsedTimer clock;
    clock.start();
    // The jthread joins when the lambda returns, after the measurement, so the thread is finished
    // before the checks run. The limit of 20 s is well under the 60 s that the fake would sleep.
    const AudioJobResult result = [&] {
        const std::jthread canceller = mediatest::cancelOnceExists(cancel, running);
        return measure(source, 0, -1, -1, false, cancel);
    }();
    EXPECT_EQ(result.message, QStringLiteral("Peak measurement cancelled or exceeded its bounds."));
    EXPECT_LT(clock.elapsed(), 20'000); // the child was killed, not awaited
}

TEST_F(AudioMeasurement, PeakNormalizationProposesTheGainToTheTarget) {
    const FileSnapshot source = stereoSine();
    // The caller's gain is ignored: the measurement runs at 0 dB.
    const AudioJobResult result = tonewright::peakNormalize(source, {{0, 1000}}, {-12.0, 100, 100}, -1.0, {});
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    // The peak of 0.5 is -6.0206 dBFS, and -1 + 6.0206 = 5.0206 dB. Had the caller's -12 dB been
    // applied first, the answer would be about 17.02 dB.
    EXPECT_NEAR(result.gainDb, 5.0206, 0.001);
    EXPECT_NEAR(result.peak, 0.5, 1e-4);
    EXPECT_EQ(result.channels.size(), 2);

    const FileSnapshot silence = makeSource(QStringLiteral("silence.wav"), "aevalsrc=0:s=44100:d=1");
    EXPECT_EQ(tonewright::peakNormalize(silence, {{0, 1000}}, {}, -1.0, {}).message,
              QStringLiteral("Silent audio cannot be peak normalized."));
    // A peak of 0.00001 is -100 dBFS and would need +99 dB. The source is float because one 16-bit
    // step is about 0.00003: stored that way it would round to silence and meet the other refusal.
    const FileSnapshot faint =
        makeSource(QStringLiteral("faint.wav"), "aevalsrc=0.00001*sin(2*PI*1000*t):s=44100:d=1", "pcm_f32le");
    EXPECT_EQ(tonewright::peakNormalize(faint, {{0, 1000}}, {}, -1.0, {}).message,
              QStringLiteral("Normalization would exceed the −60 to +24 dB gain bounds."));
}

TEST_F(AudioMeasurement, PeakTargetsOutsideTheRangeAreRefusedBeforeDecoding) {
    const FileSnapshot source = stereoSine();
    const PathGuard path(recordingFfmpeg().toStdString());
    // NaN needs its own row because its comparisons are false, so a check written as "below the
    // minimum or above the maximum" would let it through.
    for (double target : {-0.05, -25.0, std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(tonewright::peakNormalize(source, {{0, 1000}}, {}, target, {}).message,
                  QStringLiteral("Choose a peak target from −24 to −0.1 dBFS."))
            << target;
    }
    EXPECT_FALSE(QFileInfo::exists(recordPath()));
    // Both limits belong to the accepted range. These runs also prove that the recorder works,
    // without which the missing record above would show nothing.
    for (double target : {-24.0, -0.1}) EXPECT_TRUE(tonewright::peakNormalize(source, {{0, 1000}}, {}, target, {}).ok);
    EXPECT_TRUE(QFileInfo::exists(recordPath()));
}

} // namespace
