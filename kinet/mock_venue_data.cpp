/*
 * Simulates the nights of a year from a single random stream. generateMockVenueData draws when
 * each later singer joins, then walks the weeks and calls generateSession for every night. The
 * singer list and the set of seen names persist across those calls, so each night adds to running
 * totals and can tell newcomers from returners. Adding, removing or moving a draw shifts the
 * stream and changes what is generated after it.
 */
#include "kinet/mock_venue_data.h"

#include <QDate>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace kinet {

const QStringList kMockSingerNames = {
    QStringLiteral("Ava"),   QStringLiteral("Ben"),   QStringLiteral("Cleo"),  QStringLiteral("Dario"),
    QStringLiteral("Elif"),  QStringLiteral("Finn"),  QStringLiteral("Greta"), QStringLiteral("Hugo"),
    QStringLiteral("Ines"),  QStringLiteral("Jonas"), QStringLiteral("Kira"),  QStringLiteral("Luca"),
    QStringLiteral("Mara"),  QStringLiteral("Nils"),  QStringLiteral("Olga"),  QStringLiteral("Paul"),
    QStringLiteral("Quinn"), QStringLiteral("Rosa"),  QStringLiteral("Sami"),  QStringLiteral("Tara"),
    QStringLiteral("Udo"),   QStringLiteral("Vera"),  QStringLiteral("Wim"),   QStringLiteral("Xenia"),
    QStringLiteral("Yann"),  QStringLiteral("Zoe"),   QStringLiteral("Anton"), QStringLiteral("Bea"),
    QStringLiteral("Carl"),  QStringLiteral("Dana"),  QStringLiteral("Emil"),  QStringLiteral("Fay"),
    QStringLiteral("Gil"),   QStringLiteral("Hana"),  QStringLiteral("Ivo"),   QStringLiteral("Jana"),
    QStringLiteral("Kai"),   QStringLiteral("Lena"),  QStringLiteral("Milo"),  QStringLiteral("Nora"),
    QStringLiteral("Otto"),  QStringLiteral("Pia"),   QStringLiteral("Rafe"),  QStringLiteral("Sina"),
    QStringLiteral("Theo"),  QStringLiteral("Uma"),   QStringLiteral("Vito"),  QStringLiteral("Wanda"),
    QStringLiteral("Yusuf"), QStringLiteral("Zara"),
};

namespace {

// Must not exceed the length of kMockSingerNames, which is indexed up to this count.
constexpr int kSingerCount = 50;
constexpr int kFoundingSingers = 18;
// The cap can take effect: 11 single nights plus 41 weeks of two would make 93.
constexpr int kMaxSessions = 90;
constexpr int kWeeks = 52;
constexpr int kSingleNightWeeks = 11;  // weeks 0..10 have one night and no draw

// Every draw consumes exactly one 32-bit output, so the stream stays aligned
// with the documented order; generateDouble() or bounded() would not.
class Draws {
public:
    explicit Draws(quint32 seed) : m_generator(seed) {}
    quint32 raw() { return m_generator.generate(); }
    // The divisor is the largest 32-bit value, so the result can be exactly 1.0 as well as 0.
    double unit() { return m_generator.generate() / 4294967295.0; }

private:
    QRandomGenerator m_generator;
};

// Halves away from zero, unlike rint's banker's rounding.
int roundAway(double value) { return static_cast<int>(std::lround(value)); }

double baseChance(int tableIndex) {
    if (tableIndex < 12) return 0.52;
    if (tableIndex < 30) return 0.25;
    return 0.12;
}

// k numbers the sessions across the whole run, w the week and n the night within it. No expression
// here contains two draws, so the stream does not depend on the compiler's evaluation order; keep
// it that way when editing.
MockSession generateSession(Draws &draw, QList<MockSinger> &singers, QSet<QString> &seen, int k, int w, int n,
                            double wave) {
    const double boost = (w == 11 || w == 25 || w == 39 || w == 50) ? 1.32 : 1.0;
    const double weekShare = w / 51.0;
    // In week 0 wave is about 0.717, so a draw of 0.5 gives (3.5 + 8) * 0.717 = 8.2, a target of
    // 8.
    const int target = std::max(5, roundAway((draw.unit() * 7 + (weekShare * 13 + 8)) * wave * boost));

    QList<int> eligible;
    QList<int> chosen;
    for (int s = 0; s < singers.size(); ++s) {
        // Singers who have not joined yet consume no draw.
        if (singers[s].firstSession > k) continue;
        eligible.append(s);
        // The seasonal bonus stops growing at 0.18, from week 42 on. Table index 5 then attends
        // with a chance of 0.18 + 0.52 = 0.70.
        const double chance = std::min(weekShare * 0.22, 0.18) + baseChance(s);
        if (chance > draw.unit()) chosen.append(s);
    }
    // Top up to the target; more attendees than the target all stay.
    const qsizetype limit = std::min<qsizetype>(eligible.size(), target);
    // The loop ends because chosen holds no duplicates and the limit never exceeds the eligible
    // count. Rejected repeats still use up a draw.
    while (chosen.size() < limit) {
        const int pick = eligible[static_cast<qsizetype>(draw.raw() % static_cast<quint32>(eligible.size()))];
        if (!chosen.contains(pick)) chosen.append(pick);
    }

    MockSession session;
    // 2 January 2026 is a Friday, so night 0 falls on a Friday and night 1 on a Saturday.
    session.date = QDate(2026, 1, 2).addDays(7 * w + n).toString(Qt::ISODate);
    session.singers = static_cast<int>(chosen.size());
    session.performances = std::max(session.singers, roundAway((draw.unit() * 1.45 + 1.35) * session.singers));
    session.minutes = static_cast<int>(draw.raw() % 6 + 8) * session.performances;
    const quint32 hour = draw.raw();
    // The hour is drawn before the branch, so both nights consume one value: 19 to 21 for the
    // first, 21 or 22 for the second.
    session.startHour = n == 0 ? static_cast<int>(hour % 3 + 19) : static_cast<int>((hour & 1) + 21);
    // Only sessions above 28 performances draw a base, from 165 to 200; quieter ones use 145
    // without a draw. Up to 110 minutes are added to either.
    const int durationBase = session.performances <= 28 ? 145 : static_cast<int>(draw.raw() % 36 + 165);
    session.durationMinutes = durationBase + static_cast<int>(draw.raw() % 111);
    session.queuePeak = std::max(1, roundAway((draw.unit() * 0.95 + 0.35) * session.singers));
    session.companionEstimate = std::max(0, roundAway((draw.unit() * 1.15 + 0.45) * session.singers));
    session.audienceEstimate =
        session.singers + static_cast<int>(draw.raw() % 23) + session.companionEstimate + 4;

    // Song counts are drawn per singer, independently of session.performances, so the singers'
    // totals need not add up to the sessions' totals.
    for (const int s : chosen) {
        MockSinger &singer = singers[s];
        int songs = 1;
        // The short circuit means that only the first eight table positions spend this draw; they
        // can reach three songs, others two.
        if (s < 8 && draw.unit() > 0.75) songs = 2;
        if (draw.unit() > 0.72) songs += 1;
        singer.performances += songs;
        singer.sessions += 1;
        singer.minutes += static_cast<int>(draw.raw() % 3 + 3) * songs;
        singer.lastSession = k;
        if (!seen.contains(singer.name)) {
            seen.insert(singer.name);
            session.newSingers += 1;
        }
    }
    // Must follow the loop above, which counts the newcomers.
    session.returningSingers = std::max(0, session.singers - session.newSingers);
    return session;
}

} // namespace

MockVenueData generateMockVenueData(int seed) {
    Draws draw(static_cast<quint32>(seed));
    MockVenueData data;

    QList<MockSinger> singers;
    singers.reserve(kSingerCount);
    for (int i = 0; i < kSingerCount; ++i) {
        MockSinger singer;
        singer.name = kMockSingerNames[i];
        // Founders take no draw; the others join at session 4 to 58.
        singer.firstSession = i < kFoundingSingers ? 0 : static_cast<int>(draw.raw() % 55 + 4);
        singer.lastSession = singer.firstSession;
        singers.append(singer);
    }

    QSet<QString> seen;
    int k = 0;
    for (int w = 0; w < kWeeks && k < kMaxSessions; ++w) {
        const int nights = w < kSingleNightWeeks ? 1 : (draw.unit() > 0.58 ? 2 : 1);
        // The constant is 6.28318, not 2π: the figures depend on it.
        const double wave = std::sin(w / 52.0 * 6.28318 - 0.7) * 0.16 + 0.82;
        for (int n = 0; n < nights && k < kMaxSessions; ++n, ++k)
            data.sessions.append(generateSession(draw, singers, seen, k, w, n, wave));
    }

    // Filtering waits until every night is done, because generateSession uses list positions as
    // table positions.
    for (const MockSinger &singer : singers)
        if (singer.sessions > 0) data.singers.append(singer);
    return data;
}

} // namespace kinet
