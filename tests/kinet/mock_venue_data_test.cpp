/*
 * Pins what generateMockVenueData yields for fixed seeds, down to exact counts, dates and totals,
 * then checks rules that must hold across a hundred neighbouring seeds. The recorded figures
 * depend on the random source, which the first test compares with the standard library's engine,
 * so a failure there explains failures further down. The tests generate their own data and share
 * no state, so they can run in any order. Two helpers reduce sessions to a sum or to one line of
 * text for comparison.
 */
#include "kinet/mock_venue_data.h"

#include <QDate>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using kinet::generateMockVenueData;
using kinet::MockSession;
using kinet::MockSinger;
using kinet::MockVenueData;

namespace {

// The recorded counts, dates and totals of the DefaultSeed tests belong to this seed; with another
// value they would all have to be recorded again.
constexpr int kSeed = 20260922;

int sumPerformances(const MockVenueData &data) {
    int total = 0;
    for (const MockSession &s : data.sessions) total += s.performances;
    return total;
}

// Every field in one line, so a failure shows which one moved.
std::string describe(const MockSession &s) {
    // arg() replaces the lowest-numbered marker still present, so the calls below must follow the
    // order of the labels. Markers may have two digits, so %10 and %11 are not taken for %1.
    return QStringLiteral("%1 performances %2 singers %3 new %4 returning %5 minutes %6 start %7 duration %8 "
                          "queue %9 audience %10 companions %11")
        .arg(s.date)
        .arg(s.performances)
        .arg(s.singers)
        .arg(s.newSingers)
        .arg(s.returningSingers)
        .arg(s.minutes)
        .arg(s.startHour)
        .arg(s.durationMinutes)
        .arg(s.queuePeak)
        .arg(s.audienceEstimate)
        .arg(s.companionEstimate)
        .toStdString();
}

} // namespace

// The generator's figures rest on QRandomGenerator being mt19937 seeded
// through a one-element seed sequence; a Qt that changed that would change them all.
TEST(KinetMockData, RandomSourceIsMersenneTwisterOverSeedSequence) {
    // Zero and all ones are the edge seeds. The engine holds 624 words of state, so 10000 draws
    // refill it about sixteen times and compare more than the first block.
    for (const quint32 seed : {quint32{kSeed}, quint32{0}, quint32{0xffffffffu}}) {
        QRandomGenerator qt(seed);
        // The sequence matters: mt19937 seeded directly with the integer fills its state in
        // another way and gives other numbers.
        std::seed_seq sequence{seed};
        std::mt19937 reference(sequence);
        for (int i = 0; i < 10000; ++i) ASSERT_EQ(qt.generate(), reference()) << "seed " << seed << " draw " << i;
    }
}

TEST(KinetMockData, DefaultSeedYear) {
    const MockVenueData data = generateMockVenueData(kSeed);
    // An assertion, since first() and last() below need a list that is not empty.
    ASSERT_EQ(data.sessions.size(), 73);
    EXPECT_EQ(data.sessions.first().date, "2026-01-02");
    EXPECT_EQ(data.sessions.last().date, "2026-12-25");
    int fridays = 0, saturdays = 0;
    for (const MockSession &s : data.sessions) {
        // The 52 Fridays and 21 Saturdays add up to the 73 sessions, so no session falls on
        // another weekday.
        const int day = QDate::fromString(s.date, Qt::ISODate).dayOfWeek();
        fridays += day == Qt::Friday;
        saturdays += day == Qt::Saturday;
    }
    EXPECT_EQ(fridays, 52);
    EXPECT_EQ(saturdays, 21);
    EXPECT_EQ(sumPerformances(data), 2587);

    ASSERT_EQ(data.singers.size(), 50);
    int topPerformances = 0;
    // The index also serves for the name table. That works for this seed because all 50 singers
    // are kept; a removed singer would shift the later ones.
    for (qsizetype i = 0; i < data.singers.size(); ++i) {
        const MockSinger &singer = data.singers[i];
        EXPECT_EQ(singer.name, kinet::kMockSingerNames[i]) << "name-table order is kept";
        EXPECT_GE(singer.sessions, 6) << singer.name.toStdString();
        EXPECT_LE(singer.sessions, 57) << singer.name.toStdString();
        EXPECT_GE(singer.lastSession, singer.firstSession);
        topPerformances = std::max(topPerformances, singer.performances);
    }
    // The best singer's total is matched exactly, whereas the session counts above are only held
    // between 6 and 57.
    EXPECT_EQ(topPerformances, 85);
}

TEST(KinetMockData, DefaultSeedFirstAndLastNight) {
    const MockVenueData data = generateMockVenueData(kSeed);
    ASSERT_EQ(data.sessions.size(), 73);
    // The values go by the member order of MockSession, so reordering its members breaks these two
    // lines. On the first night all 9 singers are new and none returns; on the last night it is 0
    // and 20.
    const MockSession first{"2026-01-02", 24, 9, 9, 0, 240, 20, 205, 10, 27, 9};
    const MockSession last{"2026-12-25", 36, 20, 0, 20, 432, 21, 263, 19, 56, 13};
    EXPECT_EQ(describe(data.sessions.first()), describe(first));
    EXPECT_EQ(describe(data.sessions.last()), describe(last));
}

TEST(KinetMockData, OtherSeeds) {
    struct Case {
        int seed;
        qsizetype sessions;
        int performances;
        qsizetype singers;
    };
    // The last seed yields 49 singers instead of 50; SilentSingerIsRemoved looks at that case more
    // closely.
    for (const Case &c : {Case{20260939, 70, 2479, 50}, Case{20260956, 69, 2535, 50}, Case{20260951, 61, 2146, 49}}) {
        const MockVenueData data = generateMockVenueData(c.seed);
        EXPECT_EQ(data.sessions.size(), c.sessions) << c.seed;
        EXPECT_EQ(sumPerformances(data), c.performances) << c.seed;
        EXPECT_EQ(data.singers.size(), c.singers) << c.seed;
    }
}

// Entry 31 of the table joins at session 57, past the last of 61 sessions' reach
// for a singer who never comes: a silent singer is removed, the others keep their order.
TEST(KinetMockData, SilentSingerIsRemoved) {
    const MockVenueData data = generateMockVenueData(20260951);
    const QString silent = kinet::kMockSingerNames[31];
    qsizetype previousIndex = -1;
    for (const MockSinger &singer : data.singers) {
        EXPECT_NE(singer.name, silent);
        EXPECT_GT(singer.sessions, 0);
        // indexOf gives -1 for a name not in the table, which is not above the starting -1 either.
        // Strictly rising indexes therefore rule out unknown names, repeats and a changed order.
        const qsizetype index = kinet::kMockSingerNames.indexOf(singer.name);
        EXPECT_GT(index, previousIndex);
        previousIndex = index;
    }
    EXPECT_EQ(data.singers.size(), 49);
}

TEST(KinetMockData, NegativeSeedUsesItsBitPattern) {
    const MockVenueData negative = generateMockVenueData(-1);
    const MockVenueData pattern = generateMockVenueData(static_cast<int>(0xffffffffu));
    // The sizes must match before std::equal runs, because it reads as many elements from the
    // second list as the first one holds.
    ASSERT_EQ(negative.sessions.size(), pattern.sessions.size());
    EXPECT_TRUE(std::equal(negative.sessions.begin(), negative.sessions.end(), pattern.sessions.begin()));
    EXPECT_GE(negative.sessions.size(), 52);
}

TEST(KinetMockData, HundredSeedsKeepTheirShape) {
    const QDate start(2026, 1, 2);
    // Both ends are included, which makes 100 seeds, among them the default one and the three of
    // OtherSeeds.
    for (int seed = 20260922; seed <= 20261021; ++seed) {
        const MockVenueData data = generateMockVenueData(seed);
        const MockVenueData again = generateMockVenueData(seed);
        ASSERT_EQ(data.sessions.size(), again.sessions.size()) << seed;
        ASSERT_EQ(data.singers.size(), again.singers.size()) << seed;
        EXPECT_TRUE(std::equal(data.sessions.begin(), data.sessions.end(), again.sessions.begin())) << seed;
        EXPECT_TRUE(std::equal(data.singers.begin(), data.singers.end(), again.singers.begin())) << seed;

        // The lower bound also guards the loop below, which indexes sessions 0 to 10.
        ASSERT_GE(data.sessions.size(), 52) << seed;
        ASSERT_LE(data.sessions.size(), 90) << seed;
        for (int k = 0; k <= 10; ++k)
            EXPECT_EQ(data.sessions[k].date, start.addDays(7 * k).toString(Qt::ISODate)) << seed << " night " << k;
        // 2 January plus 70 days. Sessions 0 to 10 lie exactly a week apart, so no Saturday
        // appears before this date.
        EXPECT_EQ(data.sessions[10].date, "2026-03-13");
        for (const MockSession &s : data.sessions) {
            EXPECT_GE(s.performances, s.singers) << seed << ' ' << s.date.toStdString();
            EXPECT_GE(s.singers, 5) << seed << ' ' << s.date.toStdString();
            EXPECT_EQ(s.returningSingers, s.singers - s.newSingers);
            EXPECT_GE(s.queuePeak, 1);
            EXPECT_GE(s.durationMinutes, 145);
            EXPECT_LE(s.durationMinutes, 310);
            EXPECT_GE(s.startHour, 19);
            EXPECT_LE(s.startHour, 22);
        }
        for (const MockSinger &singer : data.singers) EXPECT_GT(singer.sessions, 0) << seed;
    }
}
