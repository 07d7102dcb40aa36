/*
 * Turns the generated sessions and singers into display rows, totals and a community score.
 * deriveRows makes one pass over the sessions, converting each through sessionRow while it sums
 * plays and returning shares. It then sorts a copy of the singers and walks it twice, because the
 * rows need a maximum that the first walk finds. Score, label and question rows come last, in that
 * order, since each quotes figures computed before it. No state survives a call.
 */
#include "kinet/derived_rows.h"

#include <QDate>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

namespace kinet {

namespace {

constexpr int kRegularSessions = 6;
constexpr double kAngleStep = 137.508;

// std::lround rounds halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3.
int roundAway(double value) { return static_cast<int>(std::lround(value)); }

QVariantMap sessionRow(const MockSession &session) {
    // A date that does not parse gives an invalid QDate: both names come out empty and
    // weekdayIndex is 0. Valid dates count from Monday as 1 to Sunday as 7.
    const QDate date = QDate::fromString(session.date, Qt::ISODate);
    // The factor 600 yields tenths of plays per hour, so dividing by 10 after rounding leaves one
    // decimal: 30 plays in 170 minutes give 105.9, then 106, then 10.6. The cast prevents integer
    // division, and sessions shorter than a minute read 0.
    const double playsPerHour =
        session.durationMinutes >= 1
            ? roundAway(static_cast<double>(session.performances) / session.durationMinutes * 600) / 10.0
            : 0.0;
    // The sum is rounded before the cap at 100. With 10 returning, 25 plays, 2 new and a queue
    // peak of 8 it is 21 + 32.5 + 5.6 + 11.2 = 70.3, stored as 70.
    const int engagement =
        std::min(100, roundAway(session.returningSingers * 2.1 + session.performances * 1.3 +
                                session.newSingers * 2.8 + session.queuePeak * 1.4));
    // QDate::toString's names are English whatever the locale; QLocale's would not be.
    return {
        {QStringLiteral("date"), session.date},
        {QStringLiteral("weekday"), date.toString(QStringLiteral("ddd"))},
        {QStringLiteral("weekdayIndex"), date.dayOfWeek()},
        {QStringLiteral("month"), date.toString(QStringLiteral("MMM"))},
        {QStringLiteral("performances"), session.performances},
        {QStringLiteral("singers"), session.singers},
        {QStringLiteral("newSingers"), session.newSingers},
        {QStringLiteral("returningSingers"), session.returningSingers},
        {QStringLiteral("minutes"), session.minutes},
        {QStringLiteral("startHour"), session.startHour},
        {QStringLiteral("durationMinutes"), session.durationMinutes},
        {QStringLiteral("queuePeak"), session.queuePeak},
        {QStringLiteral("audienceEstimate"), session.audienceEstimate},
        {QStringLiteral("companionEstimate"), session.companionEstimate},
        {QStringLiteral("playsPerHour"), playsPerHour},
        {QStringLiteral("engagementScore"), engagement},
        {QStringLiteral("temperature"), temperatureLabel(session.performances, session.singers)},
    };
}

QVariantMap questionRow(const QString &question, const QString &answer) {
    return {{QStringLiteral("question"), question}, {QStringLiteral("answer"), answer}};
}

} // namespace

QString temperatureLabel(int performances, int singers) {
    // Tested from the hottest level down, and either count is enough: 10 performances by 12
    // singers are "warm" through the singers alone.
    if (performances >= 34 || singers >= 20) return QStringLiteral("hot");
    if (performances >= 18 || singers >= 11) return QStringLiteral("warm");
    if (performances >= 8 || singers >= 6) return QStringLiteral("building");
    return QStringLiteral("cool");
}

DerivedRows deriveRows(const QList<MockSession> &sessions, const QList<MockSinger> &singers) {
    DerivedRows out;
    out.totalSessions = static_cast<int>(sessions.size());
    out.uniqueSingerCount = static_cast<int>(singers.size());

    double returningShareSum = 0;
    for (const MockSession &session : sessions) {
        out.totalPerformances += session.performances;
        // A session without singers adds no share but still counts in the divisor below, so it
        // lowers the average.
        if (session.singers >= 1)
            returningShareSum += static_cast<double>(session.returningSingers) / session.singers;
        out.sessionRows.append(sessionRow(session));
    }

    QList<MockSinger> sorted = singers;
    // QString's operator< compares UTF-16 code units, as the tie-break needs.
    std::sort(sorted.begin(), sorted.end(), [](const MockSinger &a, const MockSinger &b) {
        // std::sort is not stable, so the name decides the order of singers with equal counts and
        // keeps the result repeatable.
        if (a.sessions != b.sessions) return a.sessions > b.sessions;
        if (a.performances != b.performances) return a.performances > b.performances;
        return a.name < b.name;
    });
    // Starting at 1 keeps the strength division below valid when no singer has performed.
    int largest = 1;
    int regulars = 0;
    // This needs its own pass: the list is ordered by sessions first, so the leading singer need
    // not have the most performances.
    for (const MockSinger &singer : sorted) {
        largest = std::max(largest, singer.performances);
        if (singer.sessions >= kRegularSessions) ++regulars;
    }
    out.returningSingerCount = regulars;
    // The angle follows the sorted position and is not wrapped at 360: index 3 gets 412.524.
    for (qsizetype i = 0; i < sorted.size(); ++i) {
        const MockSinger &singer = sorted[i];
        out.singerRows.append(QVariantMap{
            {QStringLiteral("name"), singer.name},
            {QStringLiteral("performances"), singer.performances},
            {QStringLiteral("sessions"), singer.sessions},
            {QStringLiteral("minutes"), singer.minutes},
            {QStringLiteral("firstSession"), singer.firstSession},
            {QStringLiteral("lastSession"), singer.lastSession},
            {QStringLiteral("strength"), static_cast<double>(singer.performances) / largest},
            {QStringLiteral("angle"), static_cast<double>(i) * kAngleStep},
        });
    }

    // This is the mean of the nightly shares, not a pooled share: nights with 5 of 10 and 18 of 20
    // returning give (0.5 + 0.9) / 2 = 0.7, while pooling would give 23 / 30.
    const double averageReturning = sessions.isEmpty() ? 0.0 : returningShareSum / static_cast<double>(sessions.size());
    const double regularShare = singers.isEmpty() ? 0.0 : static_cast<double>(regulars) / static_cast<double>(singers.size());
    // Volume reaches 1.0 at an average of 18 performances per session. The floor of 1 avoids a
    // zero divisor when there are no sessions.
    const double volume =
        static_cast<double>(out.totalPerformances) / std::max(1, out.totalSessions * 18);
    // The weights add up to 100, and volume beyond 1.0 earns nothing more. Shares of 0.6 and 0.4
    // with volume 1.2 give 27 + 12 + 25 = 64, the "forming" label.
    out.communityGravity = roundAway(averageReturning * 45 + regularShare * 30 + std::min(volume, 1.0) * 25);
    out.gravityLabel = out.communityGravity >= 70   ? QStringLiteral("strong community gravity")
                       : out.communityGravity >= 45 ? QStringLiteral("forming community gravity")
                                                    : QStringLiteral("early community signal");

    // first() and last() need a non-empty list, so an empty one is replaced by a default session
    // with 0 plays. The growth answer relies on the sessions being in timeline order.
    const MockSession first = sessions.isEmpty() ? MockSession{} : sessions.first();
    const MockSession latest = sessions.isEmpty() ? MockSession{} : sessions.last();
    out.ownerQuestionRows = {
        questionRow(QStringLiteral("Do people come back?"),
                    QStringLiteral("%1 regulars, %2% returning signal")
                        .arg(regulars)
                        .arg(roundAway(averageReturning * 100))),
        questionRow(QStringLiteral("Which nights work?"),
                    QStringLiteral("Peaks show hot sessions; %1 sessions imported").arg(out.totalSessions)),
        questionRow(QStringLiteral("Are we building community?"),
                    QStringLiteral("%1 singers with %2").arg(out.uniqueSingerCount).arg(out.gravityLabel)),
        questionRow(QStringLiteral("Is the night growing?"),
                    QStringLiteral("First session %1 plays; latest session %2 plays")
                        .arg(first.performances)
                        .arg(latest.performances)),
    };
    return out;
}

} // namespace kinet
