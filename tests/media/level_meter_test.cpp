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

using tonewright::LevelMeter;

namespace {

QVariantMap channelMap(const LevelMeter &meter, int position) { return meter.channelReport().at(position).toMap(); }

TEST(AudioMeasurement, StereoSineGivesItsPeakRmsAndNoDc) {
    LevelMeter meter(2, 0, std::nullopt);
    std::vector<float> samples;
    for (int frame = 0; frame < 44'100; ++frame) {
        const auto value = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * frame / 44'100.0));
        samples.push_back(value);
        samples.push_back(-value);
    }
    QByteArray pending = mediatest::floatBytes(samples);
    ASSERT_TRUE(meter.consume(pending));
    EXPECT_TRUE(pending.isEmpty());
    EXPECT_EQ(meter.sampleCount(), 88'200);
    EXPECT_TRUE(meter.endsOnWholeFrame());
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
    LevelMeter meter(1, 1, std::nullopt);
    ASSERT_TRUE(meter.addSample(0.5F));
    ASSERT_EQ(meter.channelReport().size(), 1);
    EXPECT_EQ(channelMap(meter, 0).value(QStringLiteral("channel")).toInt(), 2);
}

TEST(AudioMeasurement, NonFiniteSampleStopsTheFeed) {
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity()}) {
        LevelMeter meter(1, 0, std::nullopt);
        QByteArray pending = mediatest::floatBytes({0.5F, bad, 0.75F});
        EXPECT_FALSE(meter.consume(pending));
        EXPECT_EQ(meter.sampleCount(), 1);
        EXPECT_EQ(meter.peak(), 0.5);
    }
}

TEST(AudioMeasurement, PartialSamplesWaitAndPartialFramesShow) {
    LevelMeter meter(2, 0, std::nullopt);
    QByteArray pending = mediatest::floatBytes({0.1F, 0.2F, 0.3F});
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
    QByteArray b = a;
    ASSERT_TRUE(withSpectrum.consume(a));
    ASSERT_TRUE(without.consume(b));
    const QVariantMap report = withSpectrum.spectrumReport();
    EXPECT_EQ(report.value(QStringLiteral("columns")).toInt(), 2);
    EXPECT_EQ(report.value(QStringLiteral("dominantHz")).toDouble(), 1000.0);
    EXPECT_TRUE(without.spectrumReport().isEmpty());
}

} // namespace
