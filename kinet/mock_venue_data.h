// A year of karaoke nights at one demo venue, generated from a 32-bit seed.
// The same seed always yields the same lists, value for value.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace kinet {

struct MockSession {
    QString date;  // "yyyy-MM-dd"
    int performances = 0;
    int singers = 0;
    int newSingers = 0;
    int returningSingers = 0;
    int minutes = 0;
    int startHour = 0;
    int durationMinutes = 0;
    int queuePeak = 0;
    int audienceEstimate = 0;
    int companionEstimate = 0;

    bool operator==(const MockSession &) const = default;
};

struct MockSinger {
    QString name;
    int performances = 0;
    int sessions = 0;
    int minutes = 0;
    int firstSession = 0;  // join index: the first session the singer may attend
    int lastSession = 0;

    bool operator==(const MockSinger &) const = default;
};

struct MockVenueData {
    QList<MockSession> sessions;  // timeline order
    QList<MockSinger> singers;    // name-table order, silent singers removed
};

// Fifty distinct given names; a singer's position decides when they join,
// how often they come and whether they may sing a second song.
extern const QStringList kMockSingerNames;

MockVenueData generateMockVenueData(int seed);

} // namespace kinet
