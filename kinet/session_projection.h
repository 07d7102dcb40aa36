// The visible sessions: the first visibleSessionCount rows of the timeline,
// annotated with the selected metric and reduced by the filter. Runs on a
// pool thread over a snapshot, so it touches no model member.
#pragma once

#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace kinet {

struct ProjectionRequest {
    QVariantList rows;  // shares the model's session rows; never modified
    int visibleSessionCount = 0;
    QString selectedMetric;
    QString sessionFilter;
    int minimumMetric = 0;
    int revision = 0;
};

struct ProjectionResult {
    QVariantList rows;
    int maxMetricValue = 1;
    int revision = 0;
};

// The row's value for a metric key; unknown keys read "performances", missing members 0.
int metricValue(const QVariantMap &row, const QString &metric);

bool matchesSessionFilter(const QVariantMap &row, int value, int delta, const QString &filter, int minimum);

ProjectionResult projectVisibleSessions(const ProjectionRequest &request);

} // namespace kinet
