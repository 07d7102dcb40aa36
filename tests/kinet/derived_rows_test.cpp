/*
 * Feeds hand-built sessions and singers, and one seeded data set, through kinet::deriveRows and
 * compares the rows, totals and answer texts that come back. The helpers in the anonymous
 * namespace build the inputs and pull the answer strings out of the variant maps. The tests share
 * no state apart from the default QLocale, which one of them swaps and puts back. The hand-built
 * cases pin single rules such as a threshold, a rounding or a sort key, while the last test pins
 * exact figures for one seed and so also fails when the generator draws differently.
 */
#include "kinet/derived_rows.h"

#include <QLocale>

#include <gtest/gtest.h>

using kinet::deriveRows;
using kinet::DerivedRows;
using kinet::MockSession;
using kinet::MockSinger;

namespace {

// Returning singers are derived from the other two counts, so a case cannot state a split that
// disagrees with itself: 9 singers with 9 new give 0 returning, 3 with 0 new give 3.
MockSession night(const QString &date, int performances, int singers, int newSingers, int queuePeak,
                  int durationMinutes) {
    MockSession s;
    s.date = date;
    s.performances = performances;
    s.singers = singers;
    s.newSingers = newSingers;
    // The clamp keeps the count at zero when a case names more new singers than singers.
    s.returningSingers = std::max(0, singers - newSingers);
    s.queuePeak = queuePeak;
    s.durationMinutes = durationMinutes;
    return s;
}

MockSinger singer(const QString &name, int sessions, int performances) {
    MockSinger s;
    s.name = name;
    s.sessions = sessions;
    s.performances = performances;
    return s;
}

// Keeps the row order, so comparing with a literal list checks order and wording together. A row
// without an answer key yields an empty string and fails the comparison instead of being skipped.
QStringList answers(const DerivedRows &rows) {
    QStringList out;
    for (const QVariant &row : rows.ownerQuestionRows) out << row.toMap().value("answer").toString();
    return out;
}

} // namespace

// Either figure alone can lift a night to a label, and the cases sit on both sides of each limit:
// hot from 34 performances or 20 singers, warm from 18 or 11, building from 8 or 6, cool below
// that. So 33 performances with 19 singers is still warm, and 17 with 10 is only building.
TEST(KinetDerivedRows, TemperatureLabels) {
    struct Case {
        int performances, singers;
        const char *label;
    };
    for (const Case &c : {Case{34, 5, "hot"}, Case{0, 20, "hot"}, Case{33, 19, "warm"}, Case{18, 0, "warm"},
                          Case{0, 11, "warm"}, Case{17, 10, "building"}, Case{8, 0, "building"},
                          Case{0, 6, "building"}, Case{7, 5, "cool"}, Case{0, 0, "cool"}}) {
        EXPECT_EQ(kinet::temperatureLabel(c.performances, c.singers), c.label)
            << c.performances << " performances, " << c.singers << " singers";
    }
}

// Plays per hour keep one decimal; engagement rounds halves away from zero
// (5 performances give 6.5 and so 7, where banker's rounding would give 6).
TEST(KinetDerivedRows, PlaysPerHourAndEngagement) {
    struct Case {
        MockSession session;
        double playsPerHour;
        int engagement;
    };
    MockSession halfUp = night("2026-01-09", 0, 3, 0, 3, 60);  // 3 × 2.1 + 3 × 1.4 = 10.5
    // Worked figures: 24 plays in 205 minutes are 7.02 an hour, shown as 7.0, and 20 in 180 are
    // 6.67, shown as 6.7. A duration of 0 must give 0.0 and not a division by zero. At 1.3 points
    // a performance, 20 give 26, while 90 would give 117 before singers are counted, so the last
    // case shows the cap at 100.
    const Case cases[] = {
        {night("2026-01-02", 24, 9, 9, 10, 205), 7.0, 70},
        {night("2026-01-02", 20, 0, 0, 0, 180), 6.7, 26},
        {night("2026-01-02", 5, 0, 0, 0, 0), 0.0, 7},
        {halfUp, 0.0, 11},
        {night("2026-01-02", 90, 40, 10, 30, 200), 27.0, 100},
    };
    for (const Case &c : cases) {
        const DerivedRows rows = deriveRows({c.session}, {});
        // Fatal on purpose, because first() on an empty list is undefined.
        ASSERT_EQ(rows.sessionRows.size(), 1);
        const QVariantMap row = rows.sessionRows.first().toMap();
        EXPECT_DOUBLE_EQ(row.value("playsPerHour").toDouble(), c.playsPerHour) << c.session.performances;
        EXPECT_EQ(row.value("engagementScore").toInt(), c.engagement) << c.session.performances;
    }
}

// The names come from QDate and stay English whatever the default locale is.
TEST(KinetDerivedRows, DayAndMonthNamesAreEnglish) {
    // A default-constructed QLocale takes the current default, which makes this the value to
    // restore.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const DerivedRows rows = deriveRows({night("2026-01-02", 1, 1, 1, 1, 60), night("2026-03-14", 1, 1, 0, 1, 60)}, {});
    // Restored before the first expectation, so the German default reaches neither the checks
    // below nor later tests. The rows already hold finished strings by now.
    QLocale::setDefault(before);
    const QVariantMap friday = rows.sessionRows[0].toMap();
    EXPECT_EQ(friday.value("weekday").toString(), "Fri");
    // Friday is 5 and Saturday 6, as in QDate::dayOfWeek, which counts from Monday as 1.
    EXPECT_EQ(friday.value("weekdayIndex").toInt(), 5);
    EXPECT_EQ(friday.value("month").toString(), "Jan");
    const QVariantMap saturday = rows.sessionRows[1].toMap();
    EXPECT_EQ(saturday.value("weekday").toString(), "Sat");
    EXPECT_EQ(saturday.value("weekdayIndex").toInt(), 6);
    EXPECT_EQ(saturday.value("month").toString(), "Mar");
}

// Sessions, then performances descending, then names by UTF-16 code unit
// ("Zoe" before "adam" and before "Ängel").
TEST(KinetDerivedRows, SingerOrderAndAngles) {
    // The input order is deliberately wrong. Cy leads on 9 sessions despite a single performance,
    // Bo follows with 6 performances, and the other three tie on both counts, so their names
    // decide: Z is 0x5A, a is 0x61 and Ä is 0xC4.
    const DerivedRows rows = deriveRows(
        {}, {singer("Ängel", 3, 4), singer("adam", 3, 4), singer("Zoe", 3, 4), singer("Bo", 3, 6), singer("Cy", 9, 1)});
    QStringList names;
    QList<double> angles;
    for (const QVariant &row : rows.singerRows) {
        names << row.toMap().value("name").toString();
        angles << row.toMap().value("angle").toDouble();
    }
    EXPECT_EQ(names, (QStringList{"Cy", "Bo", "Zoe", "adam", "Ängel"}));
    ASSERT_EQ(angles.size(), 5);
    EXPECT_DOUBLE_EQ(angles[0], 0.0);
    // The angle is the row's position after sorting times 137.508, so a change in order moves the
    // angles too.
    EXPECT_DOUBLE_EQ(angles[1], 137.508);
    EXPECT_DOUBLE_EQ(angles[4], 4 * 137.508);
    const QVariantMap top = rows.singerRows[1].toMap();
    EXPECT_DOUBLE_EQ(top.value("strength").toDouble(), 1.0);
    // Strength is a singer's performances divided by the highest count in the list, here Bo's 6,
    // and not by the count of the first row.
    EXPECT_DOUBLE_EQ(rows.singerRows[0].toMap().value("strength").toDouble(), 1.0 / 6);
    EXPECT_EQ(rows.returningSingerCount, 1);
}

TEST(KinetDerivedRows, EmptyLists) {
    // With nothing to divide by, shares and counts come out as 0 and the four answers are still
    // complete sentences.
    const DerivedRows none = deriveRows({}, {});
    EXPECT_EQ(none.totalSessions, 0);
    EXPECT_TRUE(none.sessionRows.isEmpty());
    EXPECT_TRUE(none.singerRows.isEmpty());
    EXPECT_EQ(none.communityGravity, 0);
    EXPECT_EQ(none.gravityLabel, "early community signal");
    EXPECT_EQ(answers(none), (QStringList{"0 regulars, 0% returning signal", "Peaks show hot sessions; 0 sessions imported",
                                          "0 singers with early community signal",
                                          "First session 0 plays; latest session 0 plays"}));

    // Nights without singers: no returning share, no regular share, only volume counts.
    const DerivedRows noSingers = deriveRows({night("2026-01-02", 36, 0, 0, 1, 200)}, {});
    EXPECT_TRUE(noSingers.singerRows.isEmpty());
    EXPECT_EQ(noSingers.communityGravity, 25);
    EXPECT_EQ(noSingers.gravityLabel, "early community signal");
}

TEST(KinetDerivedRows, DefaultSeedFigures) {
    // The seed fixes the whole data set. A change in how the generator draws its numbers shows up
    // here even if the derivation is untouched.
    const kinet::MockVenueData data = kinet::generateMockVenueData(20260922);
    const DerivedRows rows = deriveRows(data.sessions, data.singers);
    EXPECT_EQ(rows.totalSessions, 73);
    EXPECT_EQ(rows.totalPerformances, 2587);
    EXPECT_EQ(rows.uniqueSingerCount, 50);
    EXPECT_EQ(rows.returningSingerCount, 50);
    EXPECT_EQ(rows.communityGravity, 98);
    EXPECT_EQ(rows.gravityLabel, "strong community gravity");

    QMap<QString, int> temperatures;
    for (const QVariant &row : rows.sessionRows) temperatures[row.toMap().value("temperature").toString()] += 1;
    // The three counts add up to the 73 sessions, and comparing whole maps also proves that no
    // night is cool.
    EXPECT_EQ(temperatures, (QMap<QString, int>{{"hot", 43}, {"warm", 27}, {"building", 3}}));

    const QVariantMap first = rows.sessionRows.first().toMap();
    const QVariantMap expectedFirst{
        {"date", "2026-01-02"}, {"weekday", "Fri"}, {"weekdayIndex", 5}, {"month", "Jan"},
        {"performances", 24},   {"singers", 9},     {"newSingers", 9},   {"returningSingers", 0},
        {"minutes", 240},       {"startHour", 20},  {"durationMinutes", 205}, {"queuePeak", 10},
        {"audienceEstimate", 27}, {"companionEstimate", 9}, {"playsPerHour", 7.0}, {"engagementScore", 70},
        {"temperature", "warm"}};
    // Comparing whole maps makes the key set part of the contract: an added, dropped or renamed
    // key fails just like a wrong value.
    EXPECT_EQ(first, expectedFirst);

    const QVariantMap last = rows.sessionRows.last().toMap();
    const QVariantMap expectedLast{
        {"date", "2026-12-25"}, {"weekday", "Fri"}, {"weekdayIndex", 5}, {"month", "Dec"},
        {"performances", 36},   {"singers", 20},    {"newSingers", 0},   {"returningSingers", 20},
        {"minutes", 432},       {"startHour", 21},  {"durationMinutes", 263}, {"queuePeak", 19},
        {"audienceEstimate", 56}, {"companionEstimate", 13}, {"playsPerHour", 8.2}, {"engagementScore", 100},
        {"temperature", "hot"}};
    // The score shows the cap again: 36 × 1.3 + 20 × 2.1 + 19 × 1.4 is already 115.4, stored as
    // 100.
    EXPECT_EQ(last, expectedLast);

    // The two figures in the first answer have different bases: all 50 singers count as regulars,
    // yet the returning signal is 95%.
    EXPECT_EQ(answers(rows), (QStringList{"50 regulars, 95% returning signal",
                                          "Peaks show hot sessions; 73 sessions imported",
                                          "50 singers with strong community gravity",
                                          "First session 24 plays; latest session 36 plays"}));
    QStringList questions;
    for (const QVariant &row : rows.ownerQuestionRows) questions << row.toMap().value("question").toString();
    EXPECT_EQ(questions, (QStringList{"Do people come back?", "Which nights work?", "Are we building community?",
                                      "Is the night growing?"}));
    EXPECT_EQ(rows.singerRows.first().toMap().value("performances").toInt(), 85);
}
