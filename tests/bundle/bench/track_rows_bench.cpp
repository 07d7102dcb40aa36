// The track rows that the bundle editor rebuilds after every staged edit:
// 16 tracks of 2,048 peaks over 64 spans, beside the bucket rule written
// out literally (every bucket, every span, every peak index it covers).
#include "bundle/bundle_timeline.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>

using namespace tonewright;

namespace {

constexpr qint64 kSourceMs = 600'000; // ten minutes

RecordingBundle sixteenTracks() {
    RecordingBundle bundle;
    bundle.sourceDurationMs = kSourceMs;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> level(0.0, 1.0);
    for (int t = 0; t < 16; ++t) {
        BundleTrack track;
        track.id = QStringLiteral("track-%1").arg(t);
        track.available = true;
        track.durationMs = kSourceMs;
        for (int j = 0; j < 2048; ++j) track.peaks.append(level(random));
        bundle.tracks.append(track);
    }
    return bundle;
}

// 64 spans of the given lengths, their starts spread over the source.
BundleMix sixtyFourSpans(const RecordingBundle &bundle, qint64 spanMs) {
    BundleMix mix;
    std::mt19937 random(11);
    std::uniform_int_distribution<qint64> start(0, kSourceMs - spanMs);
    for (int i = 0; i < 64; ++i) {
        const qint64 s = start(random);
        mix.spans.append({s, s + spanMs});
    }
    mix.tracks = QList<TrackMix>(bundle.tracks.size());
    return mix;
}

void trackRows(benchmark::State &state) {
    const RecordingBundle bundle = sixteenTracks();
    const BundleMix mix = sixtyFourSpans(bundle, state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(bundleTrackRows(bundle, mix));
}

// The rule as a reader of it would first write it down.
QVariantList literalRows(const RecordingBundle &bundle, const BundleMix &mix) {
    QVariantList rows;
    const qint64 total = editListDuration(mix.spans);
    const double d = static_cast<double>(total);
    for (const BundleTrack &track : bundle.tracks) {
        QVariantList peaks;
        const qsizetype n = track.peaks.size();
        for (int b = 0; b < 512; ++b) {
            double value = 0;
            qint64 o = 0;
            for (const EditSpan &span : mix.spans) {
                const qint64 length = span.end - span.start;
                const double lo = std::max(b * d / 512, static_cast<double>(o));
                const double hi = std::min(static_cast<double>(o + length), (b + 1) * d / 512);
                if (hi > lo) {
                    const double duration = static_cast<double>(track.durationMs);
                    const auto first = static_cast<qsizetype>(std::floor((static_cast<double>(span.start) + lo - static_cast<double>(o)) / duration * static_cast<double>(n)));
                    const auto last = static_cast<qsizetype>(std::ceil((static_cast<double>(span.start) + hi - static_cast<double>(o)) / duration * static_cast<double>(n)));
                    for (qsizetype j = std::max<qsizetype>(first, 0); j < std::min(last, n); ++j)
                        value = std::max(value, track.peaks.at(j).toDouble());
                }
                o += length;
            }
            peaks.append(value);
        }
        rows.append(QVariantMap{{QStringLiteral("peaks"), peaks}});
    }
    return rows;
}

void literalTrackRows(benchmark::State &state) {
    const RecordingBundle bundle = sixteenTracks();
    const BundleMix mix = sixtyFourSpans(bundle, state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(literalRows(bundle, mix));
}

} // namespace

// Span lengths: short clips (5 s each) and 64 copies of nine minutes.
BENCHMARK(trackRows)->Arg(5'000)->Arg(540'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(literalTrackRows)->Arg(5'000)->Arg(540'000)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
