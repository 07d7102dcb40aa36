/*
 * Selects and annotates the leading rows of a session timeline. projectVisibleSessions computes
 * each row's metric and its change from the previous night, asks matchesSessionFilter whether to
 * keep it, and adds the derived members to the kept ones only. Everything it needs arrives in the
 * request, and the request's revision is copied into the result and its rows so that they can be
 * matched to it.
 */
#include "kinet/session_projection.h"

#include <algorithm>

namespace kinet {

namespace {

constexpr double kReturningShareFloor = 0.62;

int intMember(const QVariantMap &row, const QString &key) { return row.value(key).toInt(); }

double returningShare(const QVariantMap &row) {
    const int singers = intMember(row, QStringLiteral("singers"));
    return singers >= 1 ? static_cast<double>(intMember(row, QStringLiteral("returningSingers"))) / singers : 0.0;
}

} // namespace

int metricValue(const QVariantMap &row, const QString &metric) {
    if (metric == QLatin1String("singers") || metric == QLatin1String("newSingers") ||
        metric == QLatin1String("returningSingers") || metric == QLatin1String("minutes"))
        return intMember(row, metric);
    return intMember(row, QStringLiteral("performances"));
}

bool matchesSessionFilter(const QVariantMap &row, int value, int delta, const QString &filter, int minimum) {
    // The minimum applies before any named filter, and an unrecognised filter name keeps every row
    // that reaches it.
    if (value < minimum) return false;
    if (filter == QLatin1String("hot")) return row.value(QStringLiteral("temperature")).toString() == QLatin1String("hot");
    if (filter == QLatin1String("growth")) return delta > 0;
    if (filter == QLatin1String("newcomers")) return intMember(row, QStringLiteral("newSingers")) > 0;
    // The threshold is inclusive: 5 of 8 returning (0.625) passes, 3 of 5 (0.6) does not.
    if (filter == QLatin1String("returning"))
        return intMember(row, QStringLiteral("singers")) > 0 && returningShare(row) >= kReturningShareFloor;
    return true;
}

ProjectionResult projectVisibleSessions(const ProjectionRequest &request) {
    ProjectionResult result;
    result.revision = request.revision;
    // A negative count shows nothing, and one beyond the list shows all rows.
    const qsizetype n = std::clamp<qsizetype>(request.visibleSessionCount, 0, request.rows.size());
    int previous = 0;
    int filtered = 0;
    for (qsizetype i = 0; i < n; ++i) {
        QVariantMap row = request.rows[i].toMap();
        const int value = metricValue(row, request.selectedMetric);
        // Values 20, 26, 23 give deltas 0, 6, -3. Under "growth" only the second row stays, with
        // visibleIndex 1 and filteredIndex 0.
        const int delta = i > 0 ? value - previous : 0;
        // Delta compares neighbouring nights of the timeline, filtered or not.
        previous = value;
        if (!matchesSessionFilter(row, value, delta, request.sessionFilter, request.minimumMetric)) continue;
        row.insert(QStringLiteral("metricValue"), value);
        row.insert(QStringLiteral("delta"), delta);
        row.insert(QStringLiteral("visibleIndex"), static_cast<int>(i));
        row.insert(QStringLiteral("filteredIndex"), filtered);
        row.insert(QStringLiteral("projectionRevision"), request.revision);
        row.insert(QStringLiteral("returningShare"), returningShare(row));
        // Covers kept rows only, and never drops below its initial 1.
        result.maxMetricValue = std::max(result.maxMetricValue, value);
        result.rows.append(row);
        ++filtered;
    }
    return result;
}

} // namespace kinet
