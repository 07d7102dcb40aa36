// The equaliser judged against ffmpeg's own cookbook biquads, and its
// behaviours that decide what a listener hears: flat bands untouched, gains
// limited, sample-exact automation and 10 ms ramps.
#include "bundle/equaliser.h"
#include "example_bundle.h"
#include "process.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

using namespace tonewright;

namespace {

// Decodes the f32le layout that ffmpeg is told to write. Dividing by 4 drops a trailing partial
// sample, and a file that cannot be opened gives an empty vector, so callers check the size before
// comparing.
std::vector<float> readFloats(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    std::vector<float> out(static_cast<std::size_t>(bytes.size() / 4));
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = qFromLittleEndian<float>(bytes.constData() + 4 * i);
    return out;
}

// Records a failure with ffmpeg's stderr and also returns false, so ASSERT_TRUE can end a test
// before it reads output that was never made. The -y flag is needed because the chain test writes
// its cases to one output path in turn.
bool ffmpeg(const std::vector<std::string> &args) {
    std::vector<std::string> all{"-hide_banner", "-nostdin", "-v", "error", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    const auto r = lyrotest::runProcess("/usr/bin/ffmpeg", all);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.exitCode == 0;
}

// Builds the reference filter string, its bands joined by commas and run in double precision.
// kVocalLift has 0.0 at indexes 4 and 10, so those two bands get no filter. Gains that are flat
// throughout would give an empty string.
std::string chain(const QList<double> &gains) {
    std::string out;
    for (int i = 0; i < kEqBandCount; ++i) {
        if (std::abs(gains[i]) < kFlatGainDb) continue; // a flat band is bypassed
        char band[128];
        std::snprintf(band, sizeof band, "%sequalizer=f=%g:t=q:w=1.2:g=%g:a=di:r=f64", out.empty() ? "" : ",",
                      kEqFrequencies[static_cast<std::size_t>(i)], gains[i]);
        out += band;
    }
    return out;
}

// Interleaved, with the same value in each channel of a frame. The phase assumes 48000 frames per
// second, whatever rate the bank under test is given.
std::vector<float> sine(double frequency, double amplitude, int frames, int channels = 1) {
    std::vector<float> out(static_cast<std::size_t>(frames * channels));
    for (int j = 0; j < frames; ++j)
        for (int c = 0; c < channels; ++c)
            out[static_cast<std::size_t>(j * channels + c)] =
                static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * j / 48000.0));
    return out;
}

// `from` skips a filter's onset. It must be below the sample count, as the mean divides by the
// number of samples left.
double rms(const std::vector<float> &samples, std::size_t from) {
    double sum = 0;
    for (std::size_t i = from; i < samples.size(); ++i) sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(samples.size() - from));
}

QList<double> oneBand(int band, double gain) {
    QList<double> gains(kEqBandCount, 0.0);
    gains[band] = gain;
    return gains;
}

} // namespace

TEST(Equaliser, MatchesFfmpegCookbookChain) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString input = temp.filePath("noise.f32");
    // The fixed seed makes the noise repeatable. Two seconds at 48000 Hz are 96000 frames, so
    // 192000 floats in two channels.
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "anoisesrc=c=white:a=0.02:r=48000:d=2:s=7", "-ac", "2", "-f", "f32le",
                        input.toStdString()}));
    const std::vector<float> noise = readFloats(input);
    ASSERT_EQ(noise.size(), 2u * 96000);

    const struct {
        const char *name;
        QList<double> gains;
    } cases[] = {{"Vocal Lift", bundletest::kVocalLift},
                 {"Bright Cut", bundletest::kBrightCut},
                 {"+12 dB", QList<double>(kEqBandCount, 12.0)},
                 {"-12 dB", QList<double>(kEqBandCount, -12.0)}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString output = temp.filePath("judged.f32");
        ASSERT_TRUE(ffmpeg({"-f", "f32le", "-ar", "48000", "-ac", "2", "-i", input.toStdString(), "-af",
                            chain(c.gains), "-f", "f32le", output.toStdString()}));
        const std::vector<float> judged = readFloats(output);
        ASSERT_EQ(judged.size(), noise.size());

        EqBank bank;
        // A fresh bank starts at its target gains without a ramp. The comparison relies on this,
        // because it begins at the first sample and ffmpeg's chain has no ramp.
        bank.configure(48000, 2, c.gains);
        std::vector<float> ours = noise;
        bank.process(ours.data(), static_cast<qsizetype>(ours.size()), 2);
        double worst = 0;
        bool clipped = false;
        for (std::size_t i = 0; i < ours.size(); ++i) {
            // Where the chain's output passes full scale ours is limited; compare the rest.
            if (std::abs(judged[i]) >= 1.0f) {
                clipped = true;
                continue;
            }
            worst = std::max(worst, double(std::abs(ours[i] - judged[i])));
        }
        EXPECT_LT(worst, 2e-6);
        // Of the four cases only +12 dB has 12.0 in its first band. The others must stay below
        // full scale, so that none of their samples escape the comparison.
        if (c.gains[0] < 12.0) {
            EXPECT_FALSE(clipped);
        }
    }
}

TEST(Equaliser, TwelveDecibelsOnBandEightAndNoMore) {
    // Twelve decibels multiply the amplitude by about 3.98, so 0.1 becomes about 0.4 and limiting
    // cannot disturb the measured rise.
    const std::vector<float> input = sine(1250, 0.1, 48000);
    std::vector<float> at12 = input, at20 = input;
    EqBank a, b;
    a.configure(48000, 1, oneBand(8, 12));
    b.configure(48000, 1, oneBand(8, 20));
    a.process(at12.data(), static_cast<qsizetype>(at12.size()), 1);
    b.process(at20.data(), static_cast<qsizetype>(at20.size()), 1);
    // Starting at sample 4800 leaves out the first 100 ms, while the filter settles. The remaining
    // 43200 samples hold exactly 1125 periods of 1250 Hz, so no partial cycle biases the level.
    const double rise = 20.0 * std::log10(rms(at12, 4800) / rms(input, 4800));
    EXPECT_NEAR(rise, 12.0, 0.01);
    EXPECT_EQ(at12, at20);
}

TEST(Equaliser, FlatGainsPassSamplesThroughLimited) {
    std::vector<float> input = sine(440, 0.5, 4800, 2);
    // Indexes 10 and 11 are the two channels of frame 5, and 12 and 13 those of frame 6.
    input[10] = 1.5f;
    input[11] = -3.0f;
    input[12] = std::numeric_limits<float>::quiet_NaN();
    input[13] = std::numeric_limits<float>::infinity();
    std::vector<float> limited = input;
    // The expected output: 1.5 becomes 1.0 and -3.0 becomes -1.0, but infinity becomes 0.0 like
    // NaN instead of being clamped to 1.0.
    for (float &x : limited) x = std::isfinite(x) ? std::clamp(x, -1.0f, 1.0f) : 0.0f;

    const double nan = std::nan("");
    // A NaN gain counts as flat. 0.009 is just inside the flat range, while the 0.01 used further
    // down already filters.
    for (const double gain : {nan, 0.0, 0.009, -0.009}) {
        SCOPED_TRACE(gain);
        EqBank bank;
        bank.configure(48000, 2, QList<double>(kEqBandCount, gain));
        EXPECT_FALSE(bank.active());
        std::vector<float> out = input;
        bank.process(out.data(), static_cast<qsizetype>(out.size()), 2);
        // Comparing bytes is stricter than ==, as it would also notice 0.0 turned into -0.0.
        EXPECT_EQ(0, std::memcmp(out.data(), limited.data(), out.size() * sizeof(float))) << "bit-identical";
    }
    EqBank filtering;
    filtering.configure(48000, 2, oneBand(5, 0.01));
    EXPECT_TRUE(filtering.active());
    EXPECT_EQ(filtering.activeBands(0), QList<int>{5});
    std::vector<float> out = input;
    filtering.process(out.data(), static_cast<qsizetype>(out.size()), 2);
    EXPECT_NE(out, limited);
}

TEST(Equaliser, PointTakesEffectAtItsFrame) {
    const std::vector<float> input = sine(1250, 0.2, 60000, 2);
    EqAutomation automation({EqPoint{1000, oneBand(8, 6)}});
    std::vector<float> out = input;
    // Uneven blocks, so a block edge never lines up with the point.
    qsizetype done = 0;
    // The blocks end at frames 1, 4096, 47999 and 60000. The point at 1000 ms is frame 48000,
    // which makes it the second frame of the last block.
    for (const qsizetype block : {qsizetype{1}, qsizetype{4095}, qsizetype{43903}, qsizetype{12001}}) {
        automation.process(out.data() + done * 2, block);
        done += block;
    }
    ASSERT_EQ(done, 60000);
    EXPECT_EQ(automation.nextFrame(), 60000);
    // Starts past the end, so that output with no change at all gives frame 60000 and fails the
    // check below.
    std::size_t firstChanged = out.size();
    for (std::size_t i = 0; i < out.size(); ++i)
        if (out[i] != input[i]) {
            firstChanged = i;
            break;
        }
    EXPECT_EQ(firstChanged / 2, 48000u);
}

TEST(Equaliser, RampsLastTenMilliseconds) {
    const struct {
        double rate;
        // Frames in 10 ms: 48000 * 0.01 = 480 and 44100 * 0.01 = 441. Zero, NaN and negative rates
        // fall back to 44100.
        quint32 ramp;
    } cases[] = {{48000, 480}, {44100, 441}, {0, 441}, {std::nan(""), 441}, {-5, 441}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rate);
        EqBank bank;
        // This call fixes the rate and channel count with flat gains. The next one ramps only
        // because both stay the same; changing either rebuilds the bank directly at its target.
        bank.configure(c.rate, 2, QList<double>(kEqBandCount, 0.0));
        EXPECT_EQ(bank.sampleRate(), c.rate > 0 ? c.rate : 44100.0);
        bank.configure(c.rate, 2, oneBand(3, 3));
        EXPECT_EQ(bank.band(0, 3).rampRemaining, c.ramp);
        EXPECT_EQ(bank.band(1, 3).rampRemaining, c.ramp);
        EXPECT_EQ(bank.band(0, 2).rampRemaining, 0u);
        // One frame short of the ramp, so 479 frames at 48000 Hz. rampRemaining counts frames, not
        // samples: 958 stereo samples still leave 1.
        std::vector<float> samples = sine(125, 0.3, static_cast<int>(c.ramp) - 1, 2);
        bank.process(samples.data(), static_cast<qsizetype>(samples.size()), 2);
        EXPECT_EQ(bank.band(0, 3).rampRemaining, 1u);
        EXPECT_NE(bank.band(0, 3).current, bank.band(0, 3).target);
        float last[2] = {0.1f, 0.1f};
        bank.process(last, 2, 2);
        EXPECT_EQ(bank.band(0, 3).rampRemaining, 0u);
        // The equality is exact, so a ramp that added up rounded steps and stopped merely close to
        // the target would fail.
        EXPECT_EQ(bank.band(0, 3).current, bank.band(0, 3).target) << "exactly the target at the end";
    }
}

TEST(Equaliser, ChangedBandRampsAndClearsOthersUntouched) {
    EqBank bank;
    QList<double> gains(kEqBandCount, 2.0);
    gains[3] = 3;
    bank.configure(48000, 2, gains);
    std::vector<float> samples = sine(125, 0.3, 1000, 2);
    bank.process(samples.data(), static_cast<qsizetype>(samples.size()), 2);
    const EqBand before4 = bank.band(0, 4);
    // Without a non-zero history here, the later check that configure clears it would prove
    // nothing.
    ASSERT_NE(bank.band(0, 3).y1, 0.0);

    gains[3] = 6;
    bank.configure(48000, 2, gains);
    EXPECT_EQ(bank.band(0, 3).rampRemaining, 480u);
    EXPECT_EQ(bank.band(0, 3).x1, 0.0) << "history cleared";
    EXPECT_EQ(bank.band(0, 3).y1, 0.0);
    EXPECT_EQ(bank.band(0, 4).y1, before4.y1) << "other bands keep filtering undisturbed";
    EXPECT_EQ(bank.band(0, 4).rampRemaining, 0u);
    // Same gains again: nothing at all happens.
    bank.configure(48000, 2, gains);
    EXPECT_EQ(bank.band(0, 3).rampRemaining, 480u);
}

TEST(Equaliser, BandBackAtZeroLeavesTheActiveList) {
    EqBank bank;
    bank.configure(48000, 2, QList<double>(kEqBandCount, 0.0));
    bank.configure(48000, 2, oneBand(9, 4));
    EXPECT_EQ(bank.activeBands(0), QList<int>{9});
    // 2000 frames outlast the 480-frame ramp, so band 9 has reached its full 4 dB before it is
    // sent back to flat.
    std::vector<float> samples = sine(2000, 0.3, 2000, 2);
    bank.process(samples.data(), static_cast<qsizetype>(samples.size()), 2);

    bank.configure(48000, 2, QList<double>(kEqBandCount, 0.0));
    EXPECT_TRUE(bank.active()) << "still ramping to flat";
    EXPECT_EQ(bank.activeBands(1), QList<int>{9});
    // Exactly the length of the ramp: its last frame must take the band off the list within this
    // call, not at the next one.
    std::vector<float> ramp = sine(2000, 0.3, 480, 2);
    bank.process(ramp.data(), static_cast<qsizetype>(ramp.size()), 2);
    EXPECT_TRUE(bank.activeBands(0).isEmpty());
    EXPECT_TRUE(bank.activeBands(1).isEmpty());
    EXPECT_FALSE(bank.active());
    EXPECT_EQ(bank.band(0, 9).y1, 0.0);
    // Idle again: output is the input.
    std::vector<float> after = sine(2000, 0.3, 100, 2);
    const std::vector<float> expected = after;
    bank.process(after.data(), static_cast<qsizetype>(after.size()), 2);
    EXPECT_EQ(after, expected);
}

TEST(Equaliser, ChannelsAndRatesRebuildWithoutTransition) {
    EqBank bank;
    // Channel counts are held between 1 and 16, so 0 becomes 1 and 40 becomes 16.
    bank.configure(48000, 0, oneBand(0, 5));
    EXPECT_EQ(bank.channelCount(), 1);
    bank.configure(48000, 40, oneBand(0, 5));
    EXPECT_EQ(bank.channelCount(), 16);
    EXPECT_EQ(bank.band(15, 0).rampRemaining, 0u) << "a rebuilt bank starts at its target";
    EXPECT_EQ(bank.band(15, 0).current, bank.band(15, 0).target);
    // Only the rate differs from the previous call, and that alone forces a rebuild.
    bank.configure(44100, 16, oneBand(0, 5));
    EXPECT_EQ(bank.band(3, 0).rampRemaining, 0u);
    EXPECT_EQ(bank.gains()[0], 5.0);

    // A non-finite band output resets that band and gives silence, not NaN.
    EqBand band;
    band.configure(48000, 1000, 12, 0);
    // The opposite signs make both feedback terms push the output the same way. The factor on y1
    // is above 1 in size at this frequency, so the largest double overflows to infinity.
    band.y1 = std::numeric_limits<double>::max();
    band.y2 = -std::numeric_limits<double>::max();
    EXPECT_EQ(band.process(0.5), 0.0);
    EXPECT_EQ(band.y1, 0.0);
    EXPECT_EQ(band.current, band.target);

    // More interleaved channels than the bank: the extra samples are left alone.
    EqBank stereo;
    stereo.configure(48000, 2, QList<double>(kEqBandCount, 0.0));
    // The third value is beyond full scale on purpose: 7.0 survives, while 2.0 in the second
    // channel is limited to 1.0 even though the bank is flat.
    float frame[3] = {0.5f, 2.0f, 7.0f};
    stereo.process(frame, 3, 3);
    EXPECT_EQ(frame[0], 0.5f);
    EXPECT_EQ(frame[1], 1.0f);
    EXPECT_EQ(frame[2], 7.0f);
}

TEST(Equaliser, BlocksEqualFrameByFrame) {
    // Whole buffers run band by band over blocks; one frame per call is the
    // plain frame, channel, band order. Ramps, a band returning to flat, a
    // change on one channel only and bad samples must all come out the same.
    std::vector<float> input = sine(300, 0.4, 3000, 2);
    const std::vector<float> high = sine(5000, 0.3, 3000, 2);
    for (std::size_t i = 0; i < input.size(); ++i) input[i] += high[i];
    // Odd indexes belong to the second channel: 777 is in frame 388 and 1001 in frame 500. The
    // first channel holds only good samples, so a reset that spread across channels would differ
    // from the mono runs below.
    input[777] = std::numeric_limits<float>::quiet_NaN();
    input[1001] = 4.0f;

    const auto run = [&](bool wholeBuffer) {
        EqBank bank;
        bank.configure(48000, 2, bundletest::kVocalLift);
        std::vector<float> out = input;
        const auto process = [&](qsizetype from, qsizetype frames) {
            if (wholeBuffer) {
                bank.process(out.data() + from * 2, frames * 2, 2);
                return;
            }
            for (qsizetype f = from; f < from + frames; ++f) bank.process(out.data() + f * 2, 2, 2);
        };
        process(0, 700);
        // Bands 4 and 10 start from flat here, bands 0, 1, 2 and 5 return to flat, and the rest
        // move between two non-zero gains.
        bank.configure(48000, 2, bundletest::kBrightCut); // ramps from here
        process(700, 900);
        bank.configure(48000, 2, oneBand(12, 0.5)); // most bands ramp back to flat and leave
        process(1600, 1400);
        return out;
    };
    const std::vector<float> blocks = run(true), frames = run(false);
    ASSERT_EQ(blocks.size(), frames.size());
    EXPECT_EQ(0, std::memcmp(blocks.data(), frames.data(), blocks.size() * sizeof(float)));
    EXPECT_NE(blocks, input);

    // Each channel alone through a one-channel bank, one sample per call.
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        EqBank mono;
        mono.configure(48000, 1, bundletest::kVocalLift);
        for (int f = 0; f < 3000; ++f) {
            // The gains change before the frame's sample is processed, so frames 700 and 1600 are
            // the first under the new gains, just as in `run`.
            if (f == 700) mono.configure(48000, 1, bundletest::kBrightCut);
            if (f == 1600) mono.configure(48000, 1, oneBand(12, 0.5));
            float x = input[static_cast<std::size_t>(2 * f + c)];
            mono.process(&x, 1, 1);
            ASSERT_EQ(std::memcmp(&x, &blocks[static_cast<std::size_t>(2 * f + c)], sizeof x), 0) << "frame " << f;
        }
    }
}
