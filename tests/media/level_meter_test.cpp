// The measurement's sample statistics fed with decoded bytes: levels of known
// signals, channel numbering, refusal of non-finite samples, partial samples
// and frames.
#include "media/level_meter.h"

#include "audio_fixtures.h"

#include <QVariantMap>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

using tonewright::LevelMeter;

namespace {

// The position is the zero-based place in the report, not the channel number stored in the row.
QVariantMap channelMap(const LevelMeter &meter, int position) { return meter.channelReport().at(position).toMap(); }

TEST(AudioMeasurement, StereoSineGivesItsPeakRmsAndNoDc) {
    LevelMeter meter(2, 0, std::nullopt);
    std::vector<float> samples;
    // One second holds 1,000 whole periods, so the DC cancels and the RMS is 0.5 / √2, about
    // 0.3536. The right channel is the negated left, so a meter that mixed the two would report
    // silence.
    for (int frame = 0; frame < 44'100; ++frame) {
        const auto value = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * frame / 44'100.0));
        samples.push_back(value);
        samples.push_back(-value);
    }
    QByteArray pending = mediatest::floatBytes(samples);
    ASSERT_TRUE(meter.consume(pending));
    EXPECT_TRUE(pending.isEmpty());
    // The meter's count covers both channels, 2 x 44,100, while each channel row below counts its
    // own 44,100.
    EXPECT_EQ(meter.sampleCount(), 88'200);
    EXPECT_TRUE(meter.endsOnWholeFrame());
    // No sample falls exactly on the crest. The nearest one is a quarter of 1/441 period away and
    // about 3e-6 too low, which the tolerance of 1e-5 allows.
    EXPECT_NEAR(meter.peak(), 0.5, 1e-5);

    ASSERT_EQ(meter.channelReport().size(), 2);
    for (int position = 0; position < 2; ++position) {
        const QVariantMap channel = channelMap(meter, position);
        EXPECT_EQ(channel.value(QStringLiteral("channel")).toInt(), position + 1);
        EXPECT_NEAR(channel.value(QStringLiteral("peak")).toDouble(), 0.5, 1e-5);
        EXPECT_NEAR(channel.value(QStringLiteral("rms")).toDouble(), 0.5 / std::numbers::sqrt2, 1e-4);
        EXPECT_NEAR(channel.value(QStringLiteral("dc")).toDouble(), 0.0, 1e-6);
        EXPECT_EQ(channel.value(QStringLiteral("samples")).toLongLong(), 44'100);
    }
}

TEST(AudioMeasurement, ChannelsKeepTheirOwnStatistics) {
    // Frames (0.25, -1), (0.25, 0.5): a constant left, a right with DC.
    LevelMeter meter(2, 0, std::nullopt);
    // All four values are exact in binary, so the results can be compared without a tolerance.
    // Right channel: peak |-1| = 1, mean square (1 + 0.25) / 2 = 0.625, mean (-1 + 0.5) / 2 =
    // -0.25.
    QByteArray pending = mediatest::floatBytes({0.25F, -1.0F, 0.25F, 0.5F});
    ASSERT_TRUE(meter.consume(pending));
    const QVariantMap left = channelMap(meter, 0);
    const QVariantMap right = channelMap(meter, 1);
    EXPECT_EQ(left.value(QStringLiteral("peak")).toDouble(), 0.25);
    EXPECT_EQ(left.value(QStringLiteral("rms")).toDouble(), 0.25);
    EXPECT_EQ(left.value(QStringLiteral("dc")).toDouble(), 0.25);
    EXPECT_EQ(right.value(QStringLiteral("peak")).toDouble(), 1.0);
    EXPECT_EQ(right.value(QStringLiteral("rms")).toDouble(), std::sqrt(0.625));
    EXPECT_EQ(right.value(QStringLiteral("dc")).toDouble(), -0.25);
    EXPECT_EQ(meter.peak(), 1.0);
}

TEST(AudioMeasurement, AChosenChannelReportsItsSourceNumber) {
    // The second argument is the zero-based source channel. With one channel measured from source
    // channel 1, the single row is numbered 2, not 1.
    LevelMeter meter(1, 1, std::nullopt);
    ASSERT_TRUE(meter.addSample(0.5F));
    ASSERT_EQ(meter.channelReport().size(), 1);
    EXPECT_EQ(channelMap(meter, 0).value(QStringLiteral("channel")).toInt(), 2);
}

TEST(AudioMeasurement, NonFiniteSampleStopsTheFeed) {
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity()}) {
        LevelMeter meter(1, 0, std::nullopt);
        // The good sample before the bad one is counted and the 0.75 behind it is not, hence one
        // sample and a peak of 0.5.
        QByteArray pending = mediatest::floatBytes({0.5F, bad, 0.75F});
        EXPECT_FALSE(meter.consume(pending));
        EXPECT_EQ(meter.sampleCount(), 1);
        EXPECT_EQ(meter.peak(), 0.5);
    }
}

TEST(AudioMeasurement, PartialSamplesWaitAndPartialFramesShow) {
    LevelMeter meter(2, 0, std::nullopt);
    QByteArray pending = mediatest::floatBytes({0.1F, 0.2F, 0.3F});
    // Thirteen bytes make three whole samples and one byte over. Three samples on two channels are
    // a frame and a half, so the feed does not end on a whole frame even though consume succeeds.
    pending.append('\0');
    ASSERT_TRUE(meter.consume(pending));
    EXPECT_EQ(meter.sampleCount(), 3);
    EXPECT_EQ(pending.size(), 1); // a partial sample waits for the next piece
    EXPECT_FALSE(meter.endsOnWholeFrame());
}

TEST(AudioMeasurement, SpectrumIsCapturedFromTheSameFeed) {
    LevelMeter withSpectrum(1, 0, tonewright::makeSpectrumAccumulator(1, 8000, 0, 512));
    LevelMeter without(1, 0, std::nullopt);
    std::vector<float> samples;
    for (int i = 0; i < 4096; ++i)
        samples.push_back(static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * i / 8000.0)));
    QByteArray a = mediatest::floatBytes(samples);
    // The second buffer is copied before the first is fed, because consume removes the bytes it
    // has counted from its argument.
    QByteArray b = a;
    ASSERT_TRUE(withSpectrum.consume(a));
    ASSERT_TRUE(without.consume(b));
    const QVariantMap report = withSpectrum.spectrumReport();
    EXPECT_EQ(report.value(QStringLiteral("columns")).toInt(), 2);
    EXPECT_EQ(report.value(QStringLiteral("dominantHz")).toDouble(), 1000.0);
    EXPECT_TRUE(without.spectrumReport().isEmpty());
}

// Samples of very different sizes, so that a sum taken in another order
// would round differently.
std::vector<float> unevenSamples(std::size_t count) {
    // The fixed seed gives the same samples on each run, so a failure can be repeated.
    std::mt19937 random(52);
    std::uniform_real_distribution<float> unit(-1.0F, 1.0F);
    std::uniform_int_distribution<int> scale(-12, 6);
    std::vector<float> samples(count);
    // The scale is a power of two from 2^-12 to 2^6, so magnitudes reach up to 64 and peaks well
    // above 1.0 are normal here.
    for (float &sample : samples) sample = std::ldexp(unit(random), scale(random));
    return samples;
}

// Levels are compared for exact equality, not nearness, so a change in the order of summation can
// fail the tests that use this.
void expectSameLevels(const LevelMeter &fed, const LevelMeter &reference) {
    EXPECT_EQ(fed.sampleCount(), reference.sampleCount());
    EXPECT_EQ(fed.peak(), reference.peak());
    EXPECT_EQ(fed.endsOnWholeFrame(), reference.endsOnWholeFrame());
    const QVariantList got = fed.channelReport();
    const QVariantList want = reference.channelReport();
    // The fatal check leaves just this helper, which keeps the loop from indexing a shorter list;
    // the calling test goes on.
    ASSERT_EQ(got.size(), want.size());
    for (qsizetype i = 0; i < got.size(); ++i) {
        for (const char *key : {"peak", "rms", "dc"})
            EXPECT_EQ(got.at(i).toMap().value(QLatin1String(key)).toDouble(),
                      want.at(i).toMap().value(QLatin1String(key)).toDouble())
                << "channel " << i << ' ' << key;
        EXPECT_EQ(got.at(i).toMap().value(QStringLiteral("samples")), want.at(i).toMap().value(QStringLiteral("samples")));
    }
}

// Fed in pieces cut anywhere (inside a sample, inside a frame), the meter
// ends with exactly the figures of adding the samples one by one.
TEST(AudioMeasurement, PiecesGiveTheFiguresOfSampleBySample) {
    struct Case {
        int channels;
        qsizetype pieceBytes;
    };
    // 30,011 is not divisible by 2, 3, 5 or 6, so each case with more than one channel ends inside
    // a frame and the single-channel case ends on a whole one.
    const std::vector<float> samples = unevenSamples(30'011);
    const QByteArray bytes = mediatest::floatBytes(samples);
    // 65,536 and 4,096 bytes hold whole samples; 4,094, 1,001, 7 and 3 cut through them. At 3
    // bytes the first piece does not even hold one sample, and 4,096 bytes are 1,024 samples,
    // which cut a five-channel frame.
    for (const Case &c : {Case{1, 65'536}, Case{2, 65'536}, Case{2, 4'094}, Case{3, 1'001}, Case{5, 4'096},
                          Case{6, 7}, Case{2, 3}}) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, pieces of " << c.pieceBytes);
        LevelMeter reference(c.channels, 0, std::nullopt);
        for (float sample : samples) ASSERT_TRUE(reference.addSample(sample));
        LevelMeter fed(c.channels, 0, std::nullopt);
        QByteArray pending;
        for (qsizetype at = 0; at < bytes.size(); at += c.pieceBytes) {
            pending += bytes.mid(at, c.pieceBytes);
            ASSERT_TRUE(fed.consume(pending));
            // What remains must be less than one sample, and it must stay in the buffer because
            // the next piece is appended behind it.
            ASSERT_LT(pending.size(), tonewright::kMeasuredSampleBytes);
        }
        EXPECT_TRUE(pending.isEmpty());
        expectSameLevels(fed, reference);
    }
}

// A non-finite sample deep in a piece, after a partial frame: everything
// before it is counted as one by one, it and what follows stay.
TEST(AudioMeasurement, NonFiniteInsideAPieceStopsAtThatSample) {
    // With three channels, 255 samples are 85 whole frames, while 256 and 1,000 leave one sample
    // over. Index 0 fails before anything is counted and 4,095 is the very last sample.
    for (qsizetype bad : {qsizetype{0}, qsizetype{1}, qsizetype{255}, qsizetype{256}, qsizetype{1'000}, qsizetype{4'095}}) {
        SCOPED_TRACE(testing::Message() << "non-finite at " << bad);
        std::vector<float> samples = unevenSamples(4'096);
        samples[static_cast<std::size_t>(bad)] = std::numeric_limits<float>::infinity();
        LevelMeter reference(3, 0, std::nullopt);
        for (qsizetype i = 0; i < bad; ++i) ASSERT_TRUE(reference.addSample(samples[static_cast<std::size_t>(i)]));
        LevelMeter fed(3, 0, std::nullopt);
        QByteArray pending = mediatest::floatBytes(samples);
        EXPECT_FALSE(fed.consume(pending));
        // The bad sample itself is still in the buffer: for index 4,095 one sample is left, for
        // index 0 the whole input.
        EXPECT_EQ(pending.size(), (4'096 - bad) * tonewright::kMeasuredSampleBytes);
        expectSameLevels(fed, reference);
    }
}

} // namespace
