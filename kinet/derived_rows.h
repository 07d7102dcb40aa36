// What the dashboard shows of the generated lists: session rows, singer rows,
// the owner questions, the totals and the community-gravity score.
#pragma once

#include "kinet/mock_venue_data.h"

#include <QString>
#include <QVariantList>

namespace kinet {

struct DerivedRows {
    QVariantList sessionRows;
    QVariantList singerRows;
    QVariantList ownerQuestionRows;
    int totalSessions = 0;
    int totalPerformances = 0;
    int uniqueSingerCount = 0;
    int returningSingerCount = 0;  // regulars: six or more nights over the year
    int communityGravity = 0;
    QString gravityLabel;
};

// "hot", "warm", "building" or "cool".
QString temperatureLabel(int performances, int singers);

DerivedRows deriveRows(const QList<MockSession> &sessions, const QList<MockSinger> &singers);

} // namespace kinet
