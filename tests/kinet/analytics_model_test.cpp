/*
 * Checks a model that updates its settings and totals at once but computes its filtered rows in
 * projections on the global thread pool. A change emits changed and adds a watcher as a child of
 * the model; when the newest projection's result is delivered, the rows are replaced and changed
 * is emitted again. The tests hold back that second step by not processing events, then call
 * settle() to let it happen, so the order of checks around settle() matters. The expected counts
 * are exact because the data follows from a seed.
 */
#include "kinet/analytics_model.h"

#include <QCoreApplication>
#include <QFutureWatcherBase>
#include <QSignalSpy>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>

namespace {

// Lets every running projection finish and its finished notification reach the
// model: no timeouts, so the outcome never depends on how fast the pool is.
void settle() {
    // The pool is drained first so that finished notifications are already queued when events are
    // sent. Deferred deletes are requested by type, since a plain sendPostedEvents() outside an
    // event loop leaves them queued and finished watchers would still be counted. Repeating covers
    // work that one delivery queues for the next.
    for (int round = 0; round < 4; ++round) {
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Reads the revision from the first row alone. Zero stands for an empty view, so it also means
// that no projection has landed yet.
int rowsRevision(const KinetAnalyticsModel &model) {
    const QVariantList rows = model.visibleSessionRows();
    return rows.isEmpty() ? 0 : rows.first().toMap().value("projectionRevision").toInt();
}

// Searching for the untemplated base class finds watchers of any result type. The count covers
// projections still running and also finished ones whose watcher has not been deleted, so it drops
// only after events are processed.
qsizetype watcherCount(const KinetAnalyticsModel &model) {
    return model.findChildren<QFutureWatcherBase *>().size();
}

} // namespace

TEST(KinetModel, ConstructionGeneratesButAppliesNothingYet) {
    KinetAnalyticsModel model;
    EXPECT_EQ(model.totalSessions(), 73);
    EXPECT_EQ(model.visibleSessionCount(), 73);
    EXPECT_EQ(model.uniqueSingerCount(), 50);
    EXPECT_EQ(model.returningSingerCount(), 50);
    EXPECT_EQ(model.totalPerformances(), 2587);
    EXPECT_EQ(model.communityGravity(), 98);
    EXPECT_EQ(model.gravityLabel(), "strong community gravity");
    EXPECT_EQ(model.selectedMetric(), "performances");
    EXPECT_EQ(model.selectedMetricLabel(), "Performances");
    EXPECT_EQ(model.sessionFilter(), "all");
    EXPECT_FALSE(model.venueName().isEmpty());
    EXPECT_EQ(model.ownerQuestionRows().size(), 4);
    EXPECT_EQ(model.singerRows().size(), 50);
    // No result arrives before the event loop runs.
    EXPECT_EQ(model.filteredSessionCount(), 0);
    // With no rows the maximum is reported as 1, not 0. The same value comes back later when a
    // filter leaves nothing.
    EXPECT_EQ(model.maxMetricValue(), 1);
    EXPECT_EQ(watcherCount(model), 1);

    // The spy is attached after construction, so the single signal it records is the one sent when
    // the first projection lands.
    QSignalSpy changed(&model, &KinetAnalyticsModel::changed);
    settle();
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(model.filteredSessionCount(), 73);
    EXPECT_EQ(model.maxMetricValue(), 66);
    EXPECT_EQ(rowsRevision(model), 1);
    EXPECT_EQ(watcherCount(model), 0);
}

TEST(KinetModel, MetricLabelsAndDescriptions) {
    KinetAnalyticsModel model;
    struct Case {
        const char *key, *stored, *label, *description;
    };
    // The order matters for the last case: "Minutes" differs in case from a known key and falls
    // back to performances, which is a real change because the row before it left "minutes"
    // selected. Labels follow the setter directly, so no settle() is needed.
    const Case cases[] = {
        {"singers", "singers", "Active singers", "Each graph uses unique active singers per session."},
        {"newSingers", "newSingers", "New singers", "Each graph highlights first observed singer appearances."},
        {"returningSingers", "returningSingers", "Returning singers",
         "Each graph highlights returning community participation."},
        {"minutes", "minutes", "Singing minutes", "Each graph uses estimated singing minutes per session."},
        {"Minutes", "performances", "Performances", "Each graph uses completed karaoke performances per session."},
    };
    for (const Case &c : cases) {
        model.setSelectedMetric(c.key);
        EXPECT_EQ(model.selectedMetric(), c.stored);
        EXPECT_EQ(model.selectedMetricLabel(), c.label);
        EXPECT_EQ(model.selectedMetricDescription(), c.description);
        EXPECT_EQ(model.property("selectedMetricLabel").toString(), c.label);
    }
}

// Each setter normalises first and signals (and projects) only on a real change.
TEST(KinetModel, SetterTable) {
    KinetAnalyticsModel model;
    // Clears the projection started by the constructor, so the watcher count begins at zero and
    // each case sees just its own.
    settle();
    using Action = std::function<void(KinetAnalyticsModel &)>;
    struct Case {
        const char *what;
        Action action;
        const char *property;
        QVariant stored;
        // The trailing underscore avoids Qt's signals keyword, which is a macro.
        int signals_;
    };
    // The cases share one model and run in order, each starting from the state the previous one
    // left. Clamping comes before the comparison: -5 becomes 0, which is already stored, so there
    // is no signal, while 6000 becomes 5000 and gives one. The INT_MAX step starts from 3, where a
    // plain int addition would overflow, so it must end at the 73 limit.
    const Case cases[] = {
        {"metric Performances", [](auto &m) { m.setSelectedMetric("Performances"); }, "selectedMetric", "performances", 0},
        {"metric empty", [](auto &m) { m.setSelectedMetric(""); }, "selectedMetric", "performances", 0},
        {"metric singers", [](auto &m) { m.setSelectedMetric("singers"); }, "selectedMetric", "singers", 1},
        {"metric singers again", [](auto &m) { m.setSelectedMetric("singers"); }, "selectedMetric", "singers", 0},
        {"metric bogus", [](auto &m) { m.setSelectedMetric("bogus"); }, "selectedMetric", "performances", 1},
        {"filter HOT", [](auto &m) { m.setSessionFilter("HOT"); }, "sessionFilter", "all", 0},
        {"filter hot", [](auto &m) { m.setSessionFilter("hot"); }, "sessionFilter", "hot", 1},
        {"filter unknown", [](auto &m) { m.setSessionFilter("weekends"); }, "sessionFilter", "all", 1},
        {"filter returning", [](auto &m) { m.setSessionFilter("returning"); }, "sessionFilter", "returning", 1},
        {"filter all", [](auto &m) { m.setSessionFilter("all"); }, "sessionFilter", "all", 1},
        {"minimum -5", [](auto &m) { m.setMinimumMetric(-5); }, "minimumMetric", 0, 0},
        {"minimum 6000", [](auto &m) { m.setMinimumMetric(6000); }, "minimumMetric", 5000, 1},
        {"minimum 5000", [](auto &m) { m.setMinimumMetric(5000); }, "minimumMetric", 5000, 0},
        {"minimum 0", [](auto &m) { m.setMinimumMetric(0); }, "minimumMetric", 0, 1},
        {"visible 0", [](auto &m) { m.setVisibleSessionCount(0); }, "visibleSessionCount", 1, 1},
        {"visible -7", [](auto &m) { m.setVisibleSessionCount(-7); }, "visibleSessionCount", 1, 0},
        {"visible 500", [](auto &m) { m.setVisibleSessionCount(500); }, "visibleSessionCount", 73, 1},
        {"step 1 at the end", [](auto &m) { m.stepVisibleSessions(1); }, "visibleSessionCount", 73, 0},
        {"step -1000", [](auto &m) { m.stepVisibleSessions(-1000); }, "visibleSessionCount", 1, 1},
        {"step +2", [](auto &m) { m.stepVisibleSessions(2); }, "visibleSessionCount", 3, 1},
        {"step INT_MAX", [](auto &m) { m.stepVisibleSessions(INT_MAX); }, "visibleSessionCount", 73, 1},
        {"step INT_MIN", [](auto &m) { m.stepVisibleSessions(INT_MIN); }, "visibleSessionCount", 1, 1},
        {"show all", [](auto &m) { m.showAllSessions(); }, "visibleSessionCount", 73, 1},
        {"show all again", [](auto &m) { m.showAllSessions(); }, "visibleSessionCount", 73, 0},
        {"write through QML property", [](auto &m) { m.setProperty("visibleSessionCount", 10); },
         "visibleSessionCount", 10, 1},
    };
    // Starts at 1 for the constructor's own projection. The table adds 16 changes, so the final
    // revision is 17.
    int projections = 1;
    for (const Case &c : cases) {
        // A new spy for each case limits the count to the setter's own signal; it is read before
        // settle(), which would add the one from the landing projection.
        QSignalSpy changed(&model, &KinetAnalyticsModel::changed);
        c.action(model);
        EXPECT_EQ(model.property(c.property), c.stored) << c.what;
        EXPECT_EQ(changed.size(), c.signals_) << c.what;
        // Must be checked before settle(), because the watcher is gone once its result has been
        // delivered and the deferred delete has run.
        EXPECT_EQ(watcherCount(model), c.signals_) << c.what << ": one projection per change";
        projections += c.signals_;
        settle();
    }
    // Every change scheduled exactly one projection, and the last one won.
    EXPECT_EQ(rowsRevision(model), projections);
    // The table ends with filter "all", minimum 0 and ten visible sessions, so none of the ten is
    // filtered out.
    EXPECT_EQ(model.filteredSessionCount(), 10);
}

TEST(KinetModel, OnlyTheNewestProjectionIsApplied) {
    KinetAnalyticsModel model;
    QSignalSpy changed(&model, &KinetAnalyticsModel::changed);
    // The constructor has already scheduled revision 1; this call adds revision 2 and the next one
    // revision 3.
    model.setSessionFilter("hot");
    model.setSelectedMetric("singers");
    // Three projections are in flight; whatever order they finish in, only revision 3 lands.
    EXPECT_EQ(watcherCount(model), 3);
    settle();
    // Two signals come from the setters and one from the result that lands. A stale result that
    // was applied would raise this count.
    EXPECT_EQ(changed.size(), 3);
    EXPECT_EQ(rowsRevision(model), 3);
    for (const QVariant &row : model.visibleSessionRows()) {
        EXPECT_EQ(row.toMap().value("projectionRevision").toInt(), 3);
        EXPECT_EQ(row.toMap().value("temperature").toString(), "hot");
        // Comparing with the row's own singers value shows that the rows use the last metric as
        // well as the filter set before it.
        EXPECT_EQ(row.toMap().value("metricValue"), row.toMap().value("singers"));
    }
    EXPECT_EQ(model.filteredSessionCount(), 43);
    EXPECT_EQ(model.maxMetricValue(), 31);
    EXPECT_EQ(watcherCount(model), 0);
}

TEST(KinetModel, MinimumAboveEveryValueEmptiesTheView) {
    KinetAnalyticsModel model;
    settle();
    // 67 is one more than 66, the highest performance count in the initial data, so it is the
    // smallest minimum that excludes every session.
    model.setMinimumMetric(67);
    settle();
    EXPECT_EQ(model.filteredSessionCount(), 0);
    EXPECT_EQ(model.maxMetricValue(), 1);
}

TEST(KinetModel, RegenerateAlwaysRebuilds) {
    KinetAnalyticsModel model;
    settle();
    model.setVisibleSessionCount(5);
    model.setSessionFilter("growth");
    settle();
    const int fewRows = model.filteredSessionCount();
    EXPECT_GT(fewRows, 0);
    // Fewer than five rows remain because the filter works within the five visible sessions, not
    // across all 73.
    EXPECT_LT(fewRows, 5);

    QSignalSpy changed(&model, &KinetAnalyticsModel::changed);
    // The same seed yields the same data, yet the call still signals and schedules a projection,
    // unlike a setter given its current value. It also resets the visible count to all sessions
    // but keeps the filter, which is why the row count later rises to 39.
    model.regenerateMockData(KinetAnalyticsModel::kInitialSeed);
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(model.visibleSessionCount(), 73);
    // The old projection stays visible until the new one arrives.
    EXPECT_EQ(model.filteredSessionCount(), fewRows);
    settle();
    EXPECT_EQ(changed.size(), 2);
    EXPECT_EQ(model.sessionFilter(), "growth");
    EXPECT_EQ(model.filteredSessionCount(), 39);

    struct Case {
        int seed, sessions, performances, regulars, gravity;
        const char *growing;
    };
    // The totals are read straight after each call, with no settle(), because data is generated
    // synchronously. The null pointer in the second case skips the comparison of the answer text.
    for (const Case &c : {Case{20260939, 70, 2479, 45, 95, "First session 16 plays; latest session 41 plays"},
                          Case{20260956, 69, 2535, 45, 95, nullptr}}) {
        model.regenerateMockData(c.seed);
        EXPECT_EQ(model.totalSessions(), c.sessions) << c.seed;
        EXPECT_EQ(model.visibleSessionCount(), c.sessions) << c.seed;
        EXPECT_EQ(model.totalPerformances(), c.performances) << c.seed;
        EXPECT_EQ(model.returningSingerCount(), c.regulars) << c.seed;
        EXPECT_EQ(model.communityGravity(), c.gravity) << c.seed;
        if (c.growing) {
            EXPECT_EQ(model.ownerQuestionRows().last().toMap().value("answer").toString(), c.growing) << c.seed;
        }
    }
    // The growth filter has survived each regeneration, so it must be lifted before all 69
    // sessions of the last seed can show up.
    model.setSessionFilter("all");
    settle();
    EXPECT_EQ(model.filteredSessionCount(), 69);
}

// The dashboard's Regenerate: the seed is the model's, and each press moves it
// on from the seed of the data shown, whoever chose that seed.
TEST(KinetModel, RegenerateWithNextSeedStepsOnFromTheCurrentSeed) {
    KinetAnalyticsModel model;
    EXPECT_EQ(model.seed(), 20260922);
    model.regenerateWithNextSeed();
    // The step is 17: 20260922 + 17 = 20260939. The totals below match those obtained by passing
    // that seed directly.
    EXPECT_EQ(model.seed(), 20260939);
    EXPECT_EQ(model.totalSessions(), 70);
    EXPECT_EQ(model.totalPerformances(), 2479);
    model.regenerateMockData(5);
    model.regenerateWithNextSeed();
    // 5 + 17 = 22, so the step starts from the seed passed in by the caller, not from the one the
    // model was built with.
    EXPECT_EQ(model.seed(), 22);
    settle();
}

// Watchers are the model's children: destroying the model with projections in
// flight drops them, and nothing is applied to (or through) a dead model.
TEST(KinetModel, DestroyedWithProjectionsRunning) {
    int applied = 0;
    for (int round = 0; round < 100; ++round) {
        auto model = std::make_unique<KinetAnalyticsModel>();
        // The lambda holds a reference to the counter, which outlives each model. Connecting after
        // construction means that signals from the constructor are not counted.
        QObject::connect(model.get(), &KinetAnalyticsModel::changed, [&applied] { ++applied; });
        // A remainder of 0 matches the initial minimum and sends no signal. That happens in 15 of
        // the 100 rounds (0, 7, up to 98), leaving 85.
        model->setMinimumMetric(round % 7);
        model->setSessionFilter("growth");
        // Round 0 steps by nothing and stays silent; the other 99 rounds all move down from 73,
        // stopping at 1 for the larger steps.
        model->stepVisibleSessions(-round);
        // The model dies before any event is processed, with up to four projections scheduled: the
        // constructor's and one for each setter that made a change.
        model.reset();
        QCoreApplication::sendPostedEvents();
    }
    settle();
    // The second settle() gives late results another chance to arrive, so an unchanged counter
    // shows that nothing was still on its way.
    const int before = applied;
    settle();
    EXPECT_EQ(applied, before);
    // Only the setters' own signals ran (85 minimum, 100 filter and 99 step
    // changes); no projection ever landed.
    EXPECT_EQ(applied, 284);
}
