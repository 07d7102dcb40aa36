/*
 * Checks how a list of session rows is narrowed by a filter, a minimum and a visible count, and
 * what is added to the rows that remain. The metric lookup and the filter predicate are tested
 * directly first, then projectVisibleSessions, which returns annotated copies together with the
 * largest metric value and the request's revision. Small hand-made rows show single rules, while
 * rows derived from the generated venue data pin the counts for a realistic year.
 */
#include "kinet/derived_rows.h"
#include "kinet/session_projection.h"

#include <gtest/gtest.h>

using kinet::ProjectionRequest;
using kinet::ProjectionResult;
using kinet::projectVisibleSessions;

namespace {

// Minutes are derived as ten per performance, so 24 performances give the 240 that the metric test
// expects. Temperature is the one member that is not a number.
QVariantMap row(int performances, int singers, int returningSingers, const QString &temperature = "warm",
                int newSingers = 0) {
    return {{"performances", performances}, {"singers", singers},   {"returningSingers", returningSingers},
            {"newSingers", newSingers},     {"minutes", performances * 10}, {"temperature", temperature}};
}

ProjectionRequest request(const QVariantList &rows, const QString &filter = "all", int minimum = 0,
                          const QString &metric = "performances") {
    // The members are filled by position. The visible count equals the list's size, so nothing is
    // cut off unless a test changes it, and needs the cast because braces refuse a narrowing
    // conversion. The final 7 is the revision that AnnotatesCopiesAndLeavesTheSourceAlone expects
    // back.
    return {rows, static_cast<int>(rows.size()), metric, filter, minimum, 7};
}

// visibleIndex is a row's place before filtering, so the list shows which source rows survived;
// filteredIndex counts within the result.
QList<int> visibleIndexes(const ProjectionResult &result) {
    QList<int> out;
    for (const QVariant &r : result.rows) out << r.toMap().value("visibleIndex").toInt();
    return out;
}

QVariantList defaultSeedRows() {
    const kinet::MockVenueData data = kinet::generateMockVenueData(20260922);
    return kinet::deriveRows(data.sessions, data.singers).sessionRows;
}

} // namespace

TEST(KinetProjection, MetricValueReadsTheKeyedMember) {
    const QVariantMap full = row(24, 9, 3, "warm", 6);
    struct Case {
        QVariantMap row;
        const char *metric;
        int value;
    };
    // Names are matched by exact case. "Singers", the empty name and "temperature" all fall back
    // to performances, hence 24, even though the row does have a temperature. With an empty row
    // both a known and an unknown name give 0.
    for (const Case &c : {Case{full, "performances", 24}, Case{full, "singers", 9}, Case{full, "newSingers", 6},
                          Case{full, "returningSingers", 3}, Case{full, "minutes", 240},
                          Case{full, "Singers", 24}, Case{full, "", 24}, Case{full, "temperature", 24},
                          Case{{}, "singers", 0}, Case{{}, "bogus", 0}}) {
        EXPECT_EQ(kinet::metricValue(c.row, c.metric), c.value) << c.metric;
    }
}

TEST(KinetProjection, FilterRules) {
    struct Case {
        QVariantMap row;
        int value, delta;
        const char *filter;
        int minimum;
        bool passes;
    };
    // The minimum is inclusive and is held against the value passed in, not the row: 10 passes a
    // minimum of 10, while 9 fails although the row says 10 performances. 31 of 50 singers is a
    // share of 0.62 and passes, 6 of 10 fails, and zero singers must not lead to a division.
    // Growth needs a delta above zero, newcomers at least one new singer, and an unknown filter
    // lets rows through as "all" does.
    const Case cases[] = {
        {row(10, 10, 6), 10, 0, "returning", 0, false},  // share 0.6
        {row(10, 50, 31), 10, 0, "returning", 0, true},  // share exactly 0.62
        {row(10, 0, 0), 10, 0, "returning", 0, false},   // no singers
        {row(10, 5, 5), 10, 0, "returning", 11, false},  // below the minimum first
        {row(10, 5, 0, "hot"), 10, 0, "hot", 0, true},
        {row(10, 5, 0, "warm"), 10, 0, "hot", 0, false},
        {row(10, 5, 0), 10, 1, "growth", 0, true},
        {row(10, 5, 0), 10, 0, "growth", 0, false},
        {row(10, 5, 0), 10, -3, "growth", 0, false},
        {row(10, 5, 0, "warm", 1), 10, 0, "newcomers", 0, true},
        {row(10, 5, 0, "warm", 0), 10, 0, "newcomers", 0, false},
        {row(10, 5, 0), 10, -3, "all", 10, true},
        {row(10, 5, 0), 10, -3, "unknown", 0, true},
        {row(10, 5, 0), 9, 0, "all", 10, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(kinet::matchesSessionFilter(c.row, c.value, c.delta, c.filter, c.minimum), c.passes)
            << c.filter << " value " << c.value << " minimum " << c.minimum;
    }
}

// Delta compares neighbouring nights, so a night can grow past one the filter dropped.
TEST(KinetProjection, GrowthPassesAfterFilteredOutNight) {
    // The performances 10, 5, 8, 12 give the deltas 0, -5, 3 and 4, so growth keeps indexes 2 and
    // 3.
    const QVariantList rows{row(10, 5, 0), row(5, 5, 0), row(8, 5, 0), row(12, 5, 0)};
    const ProjectionResult growth = projectVisibleSessions(request(rows, "growth"));
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(visibleIndexes(growth), (QList<int>{2, 3}));
    ASSERT_EQ(growth.rows.size(), 2);
    EXPECT_EQ(growth.rows[0].toMap().value("delta").toInt(), 3);
    EXPECT_EQ(growth.rows[0].toMap().value("filteredIndex").toInt(), 0);
    EXPECT_EQ(growth.rows[1].toMap().value("delta").toInt(), 4);
    EXPECT_EQ(growth.maxMetricValue, 12);

    // With a minimum of 9 the 8 is dropped, yet 12 still compares with it.
    const ProjectionResult minimum = projectVisibleSessions(request(rows, "growth", 9));
    // The first night also reaches the minimum with its 10, but it has no night before it, so its
    // delta is 0 and growth drops it.
    ASSERT_EQ(minimum.rows.size(), 1);
    EXPECT_EQ(minimum.rows[0].toMap().value("delta").toInt(), 4);
}

TEST(KinetProjection, AnnotatesCopiesAndLeavesTheSourceAlone) {
    const QVariantList rows{row(10, 4, 3), row(6, 0, 0)};
    ProjectionRequest req = request(rows);
    const ProjectionResult result = projectVisibleSessions(req);
    ASSERT_EQ(result.rows.size(), 2);
    EXPECT_EQ(result.revision, 7);
    const QVariantMap first = result.rows[0].toMap();
    EXPECT_EQ(first.value("metricValue").toInt(), 10);
    EXPECT_EQ(first.value("delta").toInt(), 0);
    EXPECT_EQ(first.value("projectionRevision").toInt(), 7);
    EXPECT_DOUBLE_EQ(first.value("returningShare").toDouble(), 0.75);
    EXPECT_EQ(first.value("returningShare").typeId(), QMetaType::Double);
    const QVariantMap second = result.rows[1].toMap();
    EXPECT_EQ(second.value("delta").toInt(), -4);
    EXPECT_EQ(second.value("returningShare").typeId(), QMetaType::Double);
    EXPECT_DOUBLE_EQ(second.value("returningShare").toDouble(), 0.0);
    // Qt lists share their storage until one is written to, so a write through the request could
    // show up in the caller's list; both are checked.
    EXPECT_FALSE(rows[0].toMap().contains("metricValue"));
    EXPECT_FALSE(req.rows[0].toMap().contains("metricValue"));
}

TEST(KinetProjection, EmptyResults) {
    const QVariantList rows{row(10, 4, 3), row(6, 0, 0)};
    struct Case {
        int visible;
        int minimum;
    };
    // Nothing is visible with a count of zero or less, or with a minimum above the largest metric
    // of 10. The maximum is then 1 rather than 0, so it can still serve as a divisor.
    for (const Case &c : {Case{0, 0}, Case{-5, 0}, Case{2, 11}, Case{2, 5000}}) {
        ProjectionRequest req = request(rows, "all", c.minimum);
        req.visibleSessionCount = c.visible;
        const ProjectionResult result = projectVisibleSessions(req);
        EXPECT_TRUE(result.rows.isEmpty()) << c.visible << ' ' << c.minimum;
        EXPECT_EQ(result.maxMetricValue, 1);
    }
    ProjectionRequest tooMany = request(rows);
    // A count beyond the list is cut to its length instead of reading past the end.
    tooMany.visibleSessionCount = 1000;
    EXPECT_EQ(projectVisibleSessions(tooMany).rows.size(), 2);
}

TEST(KinetProjection, DefaultSeedFilters) {
    const QVariantList rows = defaultSeedRows();
    ASSERT_EQ(rows.size(), 73);
    struct Case {
        const char *metric;
        const char *filter;
        qsizetype count;
        int max;
    };
    // A maximum of -1 means it is not checked for that case. The growth counts differ by metric,
    // 39 nights for performances and 19 for new singers, because the delta follows the chosen
    // metric.
    const Case cases[] = {
        {"performances", "all", 73, 66},       {"performances", "hot", 43, 66},
        {"performances", "growth", 39, -1},    {"performances", "newcomers", 28, -1},
        {"performances", "returning", 70, -1}, {"singers", "all", 73, 31},
        {"singers", "growth", 34, -1},         {"newSingers", "all", 73, 9},
        {"newSingers", "growth", 19, -1},      {"returningSingers", "all", 73, 31},
        {"returningSingers", "growth", 37, -1}, {"minutes", "all", 73, 720},
        {"minutes", "growth", 37, -1},
    };
    for (const Case &c : cases) {
        const ProjectionResult result = projectVisibleSessions(request(rows, c.filter, 0, c.metric));
        EXPECT_EQ(result.rows.size(), c.count) << c.metric << ' ' << c.filter;
        if (c.max >= 0) {
            EXPECT_EQ(result.maxMetricValue, c.max) << c.metric << ' ' << c.filter;
        }
        // With "all" and a minimum of 0 no row is dropped, so both indexes must agree. The QString
        // makes this a comparison of text and not of pointers.
        if (QString(c.filter) == "all") {
            for (const QVariant &r : result.rows)
                EXPECT_EQ(r.toMap().value("visibleIndex"), r.toMap().value("filteredIndex"));
        }
    }
}
