// The live spectrum's analyser fed with synthetic buffers: where the bands
// lie, how levels rise and fall, the sample formats, the channel limits, which
// frames count, and the transform it runs.
#include "document/spectrum_analyzer.h"
#include "media/frequency_analysis.h"

#include <QAudioBuffer>
#include <QAudioFormat>
#include <QByteArray>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <random>

using tonewright::SpectrumAnalyzer;

namespace {

using Signal = std::function<double(int channel, int frame)>;
using Levels = std::array<double, SpectrumAnalyzer::kBands>;

// The index counts samples, not bytes, and is scaled by the sample size here. Copying with memcpy
// keeps the write valid for any sample type at any alignment, but nothing checks the range, so the
// caller must size the array first.
template <typename Sample>
void put(QByteArray &bytes, qsizetype index, Sample value) {
    std::memcpy(bytes.data() + index * static_cast<qsizetype>(sizeof(Sample)), &value, sizeof(Sample));
}

// Interleaved frames of `signal` (values -1 to 1, or not finite) in a format.
QAudioBuffer makeBuffer(QAudioFormat::SampleFormat sampleFormat, int channels, int rate, int frames,
                        const Signal &signal) {
    QAudioFormat format;
    format.setSampleFormat(sampleFormat);
    format.setChannelCount(channels);
    format.setSampleRate(rate);
    // The format must be filled in before this point, because bytesPerSample() depends on the
    // sample format. Two float channels of 2048 frames give 2048 * 2 * 4 = 16384 bytes.
    QByteArray bytes(static_cast<qsizetype>(frames) * channels * format.bytesPerSample(), '\0');
    for (int frame = 0; frame < frames; ++frame) {
        for (int c = 0; c < channels; ++c) {
            const double value = signal(c, frame);
            const qsizetype index = static_cast<qsizetype>(frame) * channels + c;
            switch (sampleFormat) {
            case QAudioFormat::UInt8:
                // Unsigned 8-bit audio rests at 128, so -1.0 becomes 0 and 0.0 becomes 128. A
                // value of 1.0 would give 256, which the clamp brings down to 255 instead of
                // letting it wrap to 0.
                put(bytes, index, static_cast<quint8>(std::clamp(std::lround(value * 128.0 + 128.0), 0L, 255L)));
                break;
            case QAudioFormat::Int16:
                // The positive side has one step fewer than the negative: 1.0 scales to 32768 and
                // is held at 32767, while -1.0 fits exactly as -32768.
                put(bytes, index, static_cast<qint16>(std::clamp(std::lround(value * 32768.0), -32768L, 32767L)));
                break;
            case QAudioFormat::Int32:
                // llround is needed here because 1.0 scales to 2147483648, which does not fit
                // where long has 32 bits. The clamp must come before the cast for the same reason.
                put(bytes, index,
                    static_cast<qint32>(std::clamp(std::llround(value * 2147483648.0), -2147483648LL, 2147483647LL)));
                break;
            // Float samples are neither rounded nor clamped, so NaN and the infinities reach the
            // analyser unchanged. The integer formats above expect finite values.
            default: put(bytes, index, static_cast<float>(value)); break;
            }
        }
    }
    return QAudioBuffer(bytes, format);
}

QAudioBuffer floatBuffer(int channels, int rate, int frames, const Signal &signal) {
    return makeBuffer(QAudioFormat::Float, channels, rate, frames, signal);
}

// A sine centred on a transform bin.
Signal binSine(double amplitude, double bin, int onlyChannel = -1) {
    // The captures are copies because the returned function outlives this call. A whole bin number
    // completes whole cycles over kRing frames. The phase starts from frame 0 in each buffer
    // built, so tones split over several buffers do not join up smoothly.
    return [=](int channel, int frame) {
        if (onlyChannel >= 0 && channel != onlyChannel) return 0.0;
        return amplitude * std::sin(2.0 * std::numbers::pi * bin * frame / SpectrumAnalyzer::kRing);
    };
}

const Signal silence = [](int, int) { return 0.0; };

// The comparison is exact on purpose: a level that is merely falling stays slightly above zero, so
// this tells a reset apart from a decay.
bool allZero(const Levels &levels) {
    return std::all_of(levels.begin(), levels.end(), [](double level) { return level == 0.0; });
}

TEST(SpectrumAnalyzer, BandsCoverTheirBins) {
    struct Case {
        int rate;
        int band;
        int first;
        int last;
    };
    // Both ends are inclusive, and a band may hold a single bin. With 2048 points a bin is rate /
    // 2048 wide, so at 44100 Hz bin 928 lies near 19983 Hz, while at 8000 Hz the top band runs to
    // bin 1023, the last one below half the rate.
    const Case cases[] = {
        {44100, 0, 2, 2},   {8000, 0, 11, 12},   {1000, 0, 82, 91},   {44100, 12, 42, 53},
        {44100, 15, 91, 117}, {44100, 23, 717, 928}, {8000, 23, 846, 1023}, {48000, 2, 3, 3},
    };
    for (const Case &c : cases) {
        const SpectrumAnalyzer::BinRange range = SpectrumAnalyzer::bandBins(c.rate, c.band);
        EXPECT_EQ(range.first, c.first) << c.rate << " Hz, band " << c.band;
        EXPECT_EQ(range.last, c.last) << c.rate << " Hz, band " << c.band;
    }
}

TEST(SpectrumAnalyzer, AFullScaleSineRisesByTheSmoothingAndFallsInSilence) {
    SpectrumAnalyzer analyzer;
    ASSERT_TRUE(analyzer.addBuffer(floatBuffer(1, 44100, 2048, binSine(1.0, 93))));
    // Each call of bands() moves a level 70% of the way up to its target, here 1.0: 0.7, then 0.7
    // + 0.7 * 0.3 = 0.91, then 0.91 + 0.7 * 0.09 = 0.973. Reading the levels therefore advances
    // them, and the number of calls matters.
    const double rising[] = {0.7, 0.91, 0.973, 0.9919};
    Levels levels{};
    for (double expected : rising) {
        levels = analyzer.bands();
        EXPECT_NEAR(levels[15], expected, 0.001);
    }
    for (int band = 0; band < SpectrumAnalyzer::kBands; ++band) {
        // Bin 93 sits two bins above the lower end of band 15 (91 to 117), so the direct
        // neighbours may pick up some of the tone and are left out of the check.
        if (band < 14 || band > 16) {
            EXPECT_LT(levels[static_cast<std::size_t>(band)], 0.05) << band;
        }
    }

    // A full 2048 silent frames push out the whole tone, so the target is zero in each band. With
    // fewer, part of the sine would still be analysed.
    ASSERT_TRUE(analyzer.addBuffer(floatBuffer(1, 44100, 2048, silence)));
    for (int tick = 0; tick < 4; ++tick) {
        const Levels before = levels;
        // Falling follows a different rule from rising: the old level is multiplied by 0.7, so
        // 0.9919 becomes about 0.694. The rising rule would have left just 30% of it.
        levels = analyzer.bands();
        for (std::size_t band = 0; band < levels.size(); ++band) EXPECT_NEAR(levels[band], before[band] * 0.7, 1e-12);
    }
}

TEST(SpectrumAnalyzer, SampleFormatsAgreeAndNonFiniteSamplesCountAsZero) {
    const Signal tone = [](int channel, int frame) {
        return (channel == 0 ? 0.5 : 0.25) * std::sin(2.0 * std::numbers::pi * 60.3 * frame / 2048.0);
    };
    // Each buffer gets a fresh analyser, so no smoothing carries over between formats. Six ticks
    // bring a rising level to 1 - 0.3^6, about 99.9% of its target.
    const auto settle = [](const QAudioBuffer &buffer) {
        SpectrumAnalyzer analyzer;
        EXPECT_TRUE(analyzer.addBuffer(buffer));
        Levels levels{};
        for (int tick = 0; tick < 6; ++tick) levels = analyzer.bands();
        return levels;
    };
    const Levels reference = settle(floatBuffer(2, 48000, 2048, tone));
    EXPECT_GT(reference[13], 0.8); // bins 50 to 64 at 48 kHz

    const std::pair<const char *, QAudioFormat::SampleFormat> formats[] = {
        {"UInt8", QAudioFormat::UInt8}, {"Int16", QAudioFormat::Int16}, {"Int32", QAudioFormat::Int32}};
    // The tolerance of 0.01 leaves room for rounding to integer steps, which is coarsest in UInt8,
    // where the 0.5 tone spans about 64 steps each way.
    for (const auto &[name, format] : formats) {
        const Levels levels = settle(makeBuffer(format, 2, 48000, 2048, tone));
        for (std::size_t band = 0; band < levels.size(); ++band)
            EXPECT_NEAR(levels[band], reference[band], 0.01) << name << ", band " << band;
    }

    // Every seventh sample not finite, against the same samples as zeros.
    const auto spoiled = [&](double bad) {
        // frame * 2 + channel is the interleaved sample index for two channels, so the bad samples
        // fall on both of them. The value is captured by copy because the parameter is gone once
        // the outer lambda returns.
        return [&, bad](int channel, int frame) { return (frame * 2 + channel) % 7 == 0 ? bad : tone(channel, frame); };
    };
    const Levels zeros = settle(floatBuffer(2, 48000, 2048, spoiled(0.0)));
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
        const Levels levels = settle(floatBuffer(2, 48000, 2048, spoiled(bad)));
        // Exact equality is possible because a bad sample replaced by zero leaves the same input
        // as the reference, which has its zeros at the same positions.
        for (std::size_t band = 0; band < levels.size(); ++band) EXPECT_EQ(levels[band], zeros[band]) << bad;
    }
}

TEST(SpectrumAnalyzer, AtMostEightChannelsAndAChannelChangeStartsAgain) {
    // Channels 9 and 10 carry a tone the analyser never sees.
    SpectrumAnalyzer ten;
    ASSERT_TRUE(ten.addBuffer(floatBuffer(10, 44100, 2048, [](int channel, int frame) {
        return channel >= 8 ? binSine(1.0, 93)(channel, frame) : binSine(0.1, 300)(channel, frame);
    })));
    SpectrumAnalyzer eight;
    ASSERT_TRUE(eight.addBuffer(floatBuffer(8, 44100, 2048, binSine(0.1, 300))));
    // The levels are stored because a second bands() call would move the smoothing on. Both
    // analysers are thus compared after exactly one tick.
    const Levels tenLevels = ten.bands();
    EXPECT_EQ(tenLevels, eight.bands());
    EXPECT_EQ(tenLevels[15], 0.0);

    // Two channels, then six: levels go back to zero, not down by the fall.
    SpectrumAnalyzer analyzer;
    ASSERT_TRUE(analyzer.addBuffer(floatBuffer(2, 44100, 2048, binSine(1.0, 93))));
    EXPECT_GT(analyzer.bands()[15], 0.5);
    // The channel change discards the frames held so far, so 1000 new ones do not fill the ring
    // and the call returns false. The 1048 that follow complete the 2048.
    EXPECT_FALSE(analyzer.addBuffer(floatBuffer(6, 44100, 1000, silence)));
    EXPECT_TRUE(allZero(analyzer.bands()));
    ASSERT_TRUE(analyzer.addBuffer(floatBuffer(6, 44100, 1048, silence)));
    EXPECT_TRUE(allZero(analyzer.bands()));
}

TEST(SpectrumAnalyzer, OnlyTheNewest2048FramesCount) {
    // 24 zeros until 2,048 frames have arrived, however they come.
    SpectrumAnalyzer analyzer;
    EXPECT_FALSE(analyzer.addBuffer(floatBuffer(1, 44100, 2000, binSine(1.0, 93))));
    EXPECT_TRUE(allZero(analyzer.bands()));
    // 2000 + 47 leaves the ring one frame short, which pins the boundary: the next single frame
    // turns the result to true.
    EXPECT_FALSE(analyzer.addBuffer(floatBuffer(1, 44100, 47, binSine(1.0, 93))));
    EXPECT_TRUE(allZero(analyzer.bands()));
    EXPECT_TRUE(analyzer.addBuffer(floatBuffer(1, 44100, 1, binSine(1.0, 93))));
    // The threshold is loose because the sine restarts its phase in each of the three buffers, so
    // the ring does not hold one unbroken tone.
    EXPECT_GT(analyzer.bands()[15], 0.5);

    // A loud start followed by 2,048 silent frames in one buffer: silence.
    SpectrumAnalyzer longBuffer;
    ASSERT_TRUE(longBuffer.addBuffer(floatBuffer(1, 44100, 5000, [](int channel, int frame) {
        // The first 2952 frames are loud and the last 2048 silent. Keeping the head of an
        // oversized buffer instead of its tail would show the tone in band 15.
        return frame < 5000 - 2048 ? binSine(1.0, 93)(channel, frame) : 0.0;
    })));
    EXPECT_TRUE(allZero(longBuffer.bands()));
}

TEST(SpectrumAnalyzer, BuffersThatCannotBeAnalysedAreSkipped) {
    SpectrumAnalyzer analyzer;
    ASSERT_TRUE(analyzer.addBuffer(floatBuffer(1, 44100, 2048, binSine(1.0, 93))));
    QAudioFormat unknown;
    unknown.setChannelCount(1);
    unknown.setSampleRate(44100);
    QAudioFormat noChannels;
    noChannels.setSampleFormat(QAudioFormat::Float);
    noChannels.setSampleRate(44100);
    // In order: an invalid buffer, an unknown sample format, a channel count of zero, and no
    // frames. The 8192 bytes would make 2048 mono float frames, so the format, not a shortage of
    // data, causes the rejection.
    const QAudioBuffer skipped[] = {QAudioBuffer(), QAudioBuffer(QByteArray(8192, '\0'), unknown),
                                    QAudioBuffer(QByteArray(8192, '\0'), noChannels),
                                    floatBuffer(1, 44100, 0, silence)};
    // Each call returns false even though the ring is already full. The first tick afterwards
    // still gives 0.7, as if these buffers had never come.
    for (const QAudioBuffer &buffer : skipped) EXPECT_FALSE(analyzer.addBuffer(buffer));
    // The tone is still what is analysed, at the same sample rate.
    EXPECT_NEAR(analyzer.bands()[15], 0.7, 0.001);
}

// The transform is the textbook one (bit-reversed input, each stage's
// twiddles by rotation) to the last bit; only its bookkeeping is shared.
TEST(SpectrumAnalyzer, TheTransformGivesTheTextbookLoopsResultsExactly) {
    using Block = std::array<std::complex<double>, tonewright::kSpectrumPoints>;
    Block values;
    std::mt19937 random(3);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (auto &value : values) value = {uniform(random), uniform(random)};
    // The copy must be taken before the call below, which transforms its argument in place.
    Block textbook = values;
    tonewright::fft2048(values);

    constexpr int bits = 11;
    for (unsigned i = 0; i < textbook.size(); ++i) {
        unsigned reversed = 0;
        // Bit 0 moves to bit 10, bit 1 to bit 9 and so on, so index 1 maps to 1024 and index 6 to
        // 768.
        for (int bit = 0; bit < bits; ++bit) reversed |= ((i >> bit) & 1U) << (bits - 1 - bit);
        // Swapping only when i is the smaller index handles each pair once; without the test the
        // second visit would undo the first.
        if (i < reversed) std::swap(textbook[i], textbook[reversed]);
    }
    for (std::size_t length = 2; length <= textbook.size(); length *= 2) {
        const double angle = -2.0 * std::numbers::pi / static_cast<double>(length);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (std::size_t block = 0; block < textbook.size(); block += length) {
            std::complex<double> twiddle(1.0, 0.0);
            for (std::size_t j = 0; j < length / 2; ++j) {
                // Both inputs are read before either output is written, since the butterfly stores
                // its results in the same two slots.
                const std::complex<double> even = textbook[block + j];
                const std::complex<double> odd = textbook[block + j + length / 2] * twiddle;
                textbook[block + j] = even + odd;
                textbook[block + j + length / 2] = even - odd;
                // Rounding errors build up along this repeated multiplication and are part of the
                // expected result. Calling cos and sin for each j would differ in the last bits
                // and fail the exact comparison.
                twiddle *= step;
            }
        }
    }
    for (std::size_t bin = 0; bin < values.size(); ++bin) {
        ASSERT_EQ(values[bin].real(), textbook[bin].real()) << bin;
        ASSERT_EQ(values[bin].imag(), textbook[bin].imag()) << bin;
    }
}

} // namespace
