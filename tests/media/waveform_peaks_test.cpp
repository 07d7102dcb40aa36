// The waveform's peak buckets fed with frames directly: merging, clamping,
// non-finite samples, partial frames and the slot-to-bucket choice.
#include "media/waveform_peaks.h"

#include "audio_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using tonewright::WaveformBuckets;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A level per 64-frame bucket that differs from its neighbours, so that a
// wrong merge or a wrong slot shows.
float bucketLevel(qint64 bucket) { return static_cast<float>((bucket * 7919) % 4096) / 4096.0F; }

// Feeds `frames` frames whose 64-frame buckets peak at bucketLevel(); the
// peak sits on the right channel of the bucket's middle frame.
void feedPatterned(WaveformBuckets &buckets, qint64 frames) {
    // The louder value is negative and on the right, so a peak taken from the left channel or
    // without the absolute value would be wrong. Bucket 1 has level 3823/4096, placed on frame 96;
    // bucket 0 is silent.
    for (qint64 i = 0; i < frames; ++i) {
        const float level = i % 64 == 32 ? bucketLevel(i / 64) : 0.0F;
        buckets.addFrame(-level / 2, -level);
    }
}

float peakAt(const QVariantList &peaks, int k) { return peaks.at(k).value<float>(); }

TEST(AudioWaveform, OneSecondGives125BucketsRepeatedAcrossTheSlots) {
    WaveformBuckets buckets;
    // 8000 frames are exactly 125 buckets of 64, so no partial bucket is left over for finish().
    feedPatterned(buckets, 8000);
    buckets.finish();
    ASSERT_EQ(buckets.buckets().size(), 125U);
    EXPECT_EQ(buckets.bucketFrames(), 64);
    EXPECT_EQ(buckets.frameCount(), 8000);

    const QVariantList peaks = buckets.peaks();
    ASSERT_EQ(peaks.size(), 2048);
    EXPECT_EQ(peaks.first().typeId(), QMetaType::Float);
    // A slot maps to a frame by integer division, then to that frame's bucket. Slot 16 gives frame
    // 62 in bucket 0, slot 17 gives frame 66 in bucket 1, and slot 2047 gives frame 7996 in bucket
    // 124.
    for (int k = 0; k < 2048; ++k) ASSERT_EQ(peakAt(peaks, k), bucketLevel((k * 8000 / 2048) / 64)) << k;
    EXPECT_EQ(peakAt(peaks, 2047), bucketLevel(124));
}

TEST(AudioWaveform, FullBucketListMergesNeighboursAndDoublesTheBucket) {
    constexpr qint64 kOneMerge = 4096 * 64;
    struct Case {
        qint64 frames;
        std::size_t buckets;
        qint64 bucketFrames;
    };
    // One frame short, the list fills only at the end (partial bucket, no merge).
    const Case cases[] = {{kOneMerge - 1, 4096, 64}, {kOneMerge, 2048, 128}, {kOneMerge + 64, 2049, 128},
                          {kOneMerge * 4, 2048, 512}};
    // The 4096th full bucket triggers a merge into 2048 buckets of 128 frames. Another 64 frames
    // fill half a bucket, which finish() adds as number 2049. Four times the frames merge at
    // 262144, 524288 and 1048576, ending at 512 frames per bucket.
    for (const Case &c : cases) {
        WaveformBuckets buckets;
        feedPatterned(buckets, c.frames);
        buckets.finish();
        ASSERT_EQ(buckets.buckets().size(), c.buckets) << c.frames;
        EXPECT_EQ(buckets.bucketFrames(), c.bucketFrames) << c.frames;
        EXPECT_LE(buckets.buckets().size(), tonewright::kMaxWaveformBuckets);
    }

    WaveformBuckets merged;
    feedPatterned(merged, kOneMerge);
    merged.finish();
    // Exact comparison works because the levels are multiples of 1/4096, which a float holds
    // without rounding.
    for (std::size_t j = 0; j < 2048; ++j)
        ASSERT_EQ(merged.buckets()[j], std::max(bucketLevel(2 * static_cast<qint64>(j)),
                                                bucketLevel(2 * static_cast<qint64>(j) + 1)))
            << j;
    const QVariantList peaks = merged.peaks();
    ASSERT_EQ(peaks.size(), 2048);
    // With as many buckets as slots, slot k starts at frame 128 * k and so shows bucket k.
    for (int k = 0; k < 2048; ++k) ASSERT_EQ(peakAt(peaks, k), merged.buckets()[static_cast<std::size_t>(k)]) << k;
}

TEST(AudioWaveform, NonFiniteSamplesCountButRaiseNothingAndPeaksClampToFullScale) {
    struct Case {
        const char *name;
        float left;
        float right;
        float expected;
    };
    // An expected 0.25 is the first frame's peak surviving. In the NaN row the finite 0.9 is
    // ignored as well: one non-finite sample silences its whole frame.
    const Case cases[] = {
        {"NaN beside a loud sample", kNaN, 0.9F, 0.25F},
        {"infinity", kInf, 0.1F, 0.25F},
        {"negative infinity", -kInf, -kInf, 0.25F},
        {"above full scale", 1.5F, 0.0F, 1.0F},
        {"below negative full scale", 0.0F, -1.5F, 1.0F},
    };
    for (const Case &c : cases) {
        WaveformBuckets buckets;
        buckets.addFrame(0.25F, -0.1F);
        // One frame plus these 63 completes the bucket, so it is listed without a call to
        // finish().
        for (int i = 1; i < 64; ++i) buckets.addFrame(c.left, c.right);
        ASSERT_EQ(buckets.buckets().size(), 1U) << c.name;
        EXPECT_EQ(buckets.buckets()[0], c.expected) << c.name;
        EXPECT_EQ(buckets.frameCount(), 64) << c.name;
    }

    WaveformBuckets allNaN;
    allNaN.addFrame(kNaN, kNaN);
    allNaN.finish();
    ASSERT_EQ(allNaN.buckets().size(), 1U);
    EXPECT_EQ(allNaN.buckets()[0], 0.0F);
}

TEST(AudioWaveform, BytesAreConsumedInWholeFramesOnly) {
    WaveformBuckets buckets;
    // A frame is two floats, 8 bytes. Of these 12 bytes one frame is taken and 4 bytes stay in the
    // caller's array.
    QByteArray pending = mediatest::floatBytes({0.5F, -0.75F, 0.125F});
    buckets.consume(pending);
    EXPECT_EQ(buckets.frameCount(), 1);
    EXPECT_EQ(pending.size(), 4);

    // The new sample is appended behind the leftover 0.125, and the two form the second frame;
    // dropping the remainder would shift the channels.
    pending += mediatest::floatBytes({0.0F});
    buckets.consume(pending);
    EXPECT_EQ(buckets.frameCount(), 2);
    EXPECT_TRUE(pending.isEmpty());
    buckets.finish();
    ASSERT_EQ(buckets.buckets().size(), 1U);
    EXPECT_EQ(buckets.buckets()[0], 0.75F);
}

// finish() adds no bucket when no frame came in, and peaks() then returns an empty list, not 2048
// zeros.
TEST(AudioWaveform, NoFramesGiveNoPeaks) {
    WaveformBuckets buckets;
    buckets.finish();
    EXPECT_TRUE(buckets.buckets().empty());
    EXPECT_TRUE(buckets.peaks().isEmpty());
}

} // namespace
