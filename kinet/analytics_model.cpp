/*
 * Keeps a generated venue year and the user's choices, and turns each change into a projection job
 * on the global thread pool. A setter first normalises or clamps its value and returns silently if
 * nothing changed; otherwise it stores the value, schedules a projection and emits `changed`. The
 * finished job comes back to the model's thread, where its rows are taken over only if its
 * revision is still the current one, and `changed` is emitted again. Between the two signals the
 * choices are new but the visible rows are still the previous ones.
 */
#include "kinet/analytics_model.h"

#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

// An unknown key becomes "performances", so the stored metric is one of five known keys. The
// setter compares after this step, so a misspelt key is no change while "performances" is
// selected.
QString normalisedMetric(const QString &key) {
    if (key == QLatin1String("singers") || key == QLatin1String("newSingers") ||
        key == QLatin1String("returningSingers") || key == QLatin1String("minutes"))
        return key;
    return QStringLiteral("performances");
}

// Unknown keys fall back to "all" in the same way as the metric keys.
QString normalisedFilter(const QString &key) {
    if (key == QLatin1String("hot") || key == QLatin1String("growth") || key == QLatin1String("newcomers") ||
        key == QLatin1String("returning"))
        return key;
    return QStringLiteral("all");
}

} // namespace

KinetAnalyticsModel::KinetAnalyticsModel(QObject *parent)
    : QObject(parent), m_venueName(QStringLiteral("Harbour Lights Karaoke Lounge")) {
    // This schedules revision 1, but its rows are applied only once the event loop runs. Until
    // then the visible rows are empty.
    regenerateMockData(kInitialSeed);
}

QString KinetAnalyticsModel::selectedMetricLabel() const {
    if (m_selectedMetric == QLatin1String("singers")) return QStringLiteral("Active singers");
    if (m_selectedMetric == QLatin1String("newSingers")) return QStringLiteral("New singers");
    if (m_selectedMetric == QLatin1String("returningSingers")) return QStringLiteral("Returning singers");
    if (m_selectedMetric == QLatin1String("minutes")) return QStringLiteral("Singing minutes");
    // The last return serves "performances", the one key without a test of its own.
    return QStringLiteral("Performances");
}

QString KinetAnalyticsModel::selectedMetricDescription() const {
    if (m_selectedMetric == QLatin1String("singers"))
        return QStringLiteral("Each graph uses unique active singers per session.");
    if (m_selectedMetric == QLatin1String("newSingers"))
        return QStringLiteral("Each graph highlights first observed singer appearances.");
    if (m_selectedMetric == QLatin1String("returningSingers"))
        return QStringLiteral("Each graph highlights returning community participation.");
    if (m_selectedMetric == QLatin1String("minutes"))
        return QStringLiteral("Each graph uses estimated singing minutes per session.");
    return QStringLiteral("Each graph uses completed karaoke performances per session.");
}

void KinetAnalyticsModel::setVisibleSessionCount(int count) { storeVisibleSessionCount(count); }

// 64-bit so that a step past INT_MAX is bounded rather than wrapped.
void KinetAnalyticsModel::storeVisibleSessionCount(qint64 count) {
    // The lower bound drops to 0 when there are no sessions, because std::clamp needs its low
    // bound not to exceed its high one. With 73 sessions, 0 becomes 1 and 100 becomes 73.
    const qint64 lowest = m_totalSessions > 0 ? 1 : 0;
    const int bounded = static_cast<int>(std::clamp<qint64>(count, lowest, m_totalSessions));
    if (bounded == m_visibleSessionCount) return;
    m_visibleSessionCount = bounded;
    scheduleVisibleProjection();
    emit changed();
}

void KinetAnalyticsModel::setSelectedMetric(const QString &key) {
    const QString metric = normalisedMetric(key);
    if (metric == m_selectedMetric) return;
    m_selectedMetric = metric;
    scheduleVisibleProjection();
    emit changed();
}

void KinetAnalyticsModel::setSessionFilter(const QString &key) {
    const QString filter = normalisedFilter(key);
    if (filter == m_sessionFilter) return;
    m_sessionFilter = filter;
    scheduleVisibleProjection();
    emit changed();
}

void KinetAnalyticsModel::setMinimumMetric(int minimum) {
    // Out-of-range input is pulled in rather than refused: -5 becomes 0 and 9000 becomes 5000.
    const int bounded = std::clamp(minimum, 0, kMaximumMinimumMetric);
    if (bounded == m_minimumMetric) return;
    m_minimumMetric = bounded;
    scheduleVisibleProjection();
    emit changed();
}

// Unlike the setters this has no early return, so passing the current seed again still rebuilds
// the rows, shows all sessions and starts a projection.
void KinetAnalyticsModel::regenerateMockData(int seed) {
    m_seed = seed;
    const kinet::MockVenueData data = kinet::generateMockVenueData(seed);
    rebuildDerivedRows(data.sessions, data.singers);
    // Assigned directly after the rebuild has set the new total. storeVisibleSessionCount would
    // return early when the count happens to be equal, and the new rows would never be projected.
    m_visibleSessionCount = m_totalSessions;
    scheduleVisibleProjection();
    emit changed();
}

void KinetAnalyticsModel::regenerateWithNextSeed() { regenerateMockData(m_seed + kSeedStep); }

void KinetAnalyticsModel::showAllSessions() { storeVisibleSessionCount(m_totalSessions); }

void KinetAnalyticsModel::stepVisibleSessions(int delta) {
    // Widened before the addition: 73 plus INT_MAX does not fit an int, but in 64 bits it is
    // simply clamped to the total.
    storeVisibleSessionCount(static_cast<qint64>(m_visibleSessionCount) + delta);
}

void KinetAnalyticsModel::rebuildDerivedRows(const QList<kinet::MockSession> &sessions,
                                             const QList<kinet::MockSinger> &singers) {
    kinet::DerivedRows rows = kinet::deriveRows(sessions, singers);
    // Each move empties just the one member it names, so the counts read further down are still
    // intact.
    m_sessionRows = std::move(rows.sessionRows);
    m_singerRows = std::move(rows.singerRows);
    m_ownerQuestionRows = std::move(rows.ownerQuestionRows);
    m_totalSessions = rows.totalSessions;
    m_totalPerformances = rows.totalPerformances;
    m_uniqueSingerCount = rows.uniqueSingerCount;
    m_returningSingerCount = rows.returningSingerCount;
    m_communityGravity = rows.communityGravity;
    m_gravityLabel = std::move(rows.gravityLabel);
}

void KinetAnalyticsModel::scheduleVisibleProjection() {
    // Raised for each request, which makes all earlier ones still running out of date.
    ++m_projectionRevision;
    // The row list is shared with the request, not copied element by element.
    kinet::ProjectionRequest request{m_sessionRows,  m_visibleSessionCount, m_selectedMetric,
                                     m_sessionFilter, m_minimumMetric,       m_projectionRevision};
    // The watcher is our child and the model is the connection's context, so a
    // result that arrives after the model is gone reaches nothing.
    auto *watcher = new QFutureWatcher<ProjectionResult>(this);
    // Connected before setFuture, so a job that finishes at once cannot slip by unnoticed.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] { applyProjection(watcher); });
    watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), &kinet::projectVisibleSessions,
                                         std::move(request)));
}

void KinetAnalyticsModel::applyProjection(QFutureWatcher<ProjectionResult> *watcher) {
    // The job has finished by now, so result() does not block.
    ProjectionResult result = watcher->result();
    // Deferred because this runs inside the watcher's own signal. It comes before the revision
    // test so that outdated watchers are released as well.
    watcher->deleteLater();
    // Revisions stand in for cancellation: only the newest request may win.
    if (result.revision != m_projectionRevision) return;
    // Reached only by the newest request. If two quick changes made revisions 5 and 6, the result
    // of 5 is dropped even when it arrives last.
    m_visibleSessionRows = std::move(result.rows);
    m_maxMetricValue = result.maxMetricValue;
    emit changed();
}
