// What the model costs the GUI thread: a whole regeneration, and a projection
// round trip from a setter to the applied rows through the global pool. Both
// must fit well inside a 16.7 ms frame and the 120 ms playback tick.
#include "kinet/analytics_model.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <benchmark/benchmark.h>

namespace {

void regenerateMockData(benchmark::State &state) {
    KinetAnalyticsModel model;
    int seed = KinetAnalyticsModel::kInitialSeed;
    for (auto _ : state) {
        model.regenerateMockData(seed);
        seed += 17;
        benchmark::DoNotOptimize(model.totalSessions());
    }
    // Drop the projections the loop scheduled.
    QEventLoop drain;
    drain.processEvents();
}

int appliedRevision(const KinetAnalyticsModel &model) {
    const QVariantList rows = model.visibleSessionRows();
    return rows.isEmpty() ? 0 : rows.first().toMap().value("projectionRevision").toInt();
}

void projectionRoundTrip(benchmark::State &state) {
    KinetAnalyticsModel model;
    QEventLoop loop;
    int awaited = 1;  // the constructor's projection
    QObject::connect(&model, &KinetAnalyticsModel::changed, &loop, [&] {
        if (appliedRevision(model) == awaited) loop.quit();
    });
    loop.exec();
    int minimum = 0;
    for (auto _ : state) {
        minimum = minimum == 0 ? 1 : 0;  // every row passes either way
        ++awaited;
        model.setMinimumMetric(minimum);
        loop.exec();
    }
    state.counters["rows"] = model.filteredSessionCount();
}

} // namespace

BENCHMARK(regenerateMockData)->Unit(benchmark::kMillisecond);
BENCHMARK(projectionRoundTrip)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
