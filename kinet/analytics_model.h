// The one data object behind Lyro Kinet's dashboard: a generated venue year,
// the rows derived from it and the visible sessions, projected off the GUI
// thread. Every property announces itself through the single `changed` signal.
#pragma once

#include "kinet/derived_rows.h"
#include "kinet/session_projection.h"

#include <QObject>
#include <QString>
#include <QVariantList>

// A declaration is enough here because the header uses the watcher only through a pointer.
template <typename T> class QFutureWatcher;

// Lives on one thread: the workers get a request by value and never touch the members, so no lock
// is needed. With a single notify signal, a binding to one property is evaluated again whenever
// another changes.
class KinetAnalyticsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList sessionRows READ sessionRows NOTIFY changed)
    Q_PROPERTY(QVariantList visibleSessionRows READ visibleSessionRows NOTIFY changed)
    Q_PROPERTY(QVariantList singerRows READ singerRows NOTIFY changed)
    Q_PROPERTY(QVariantList ownerQuestionRows READ ownerQuestionRows NOTIFY changed)
    Q_PROPERTY(int totalSessions READ totalSessions NOTIFY changed)
    Q_PROPERTY(int visibleSessionCount READ visibleSessionCount WRITE setVisibleSessionCount NOTIFY changed)
    Q_PROPERTY(int maxMetricValue READ maxMetricValue NOTIFY changed)
    Q_PROPERTY(int totalPerformances READ totalPerformances NOTIFY changed)
    Q_PROPERTY(int uniqueSingerCount READ uniqueSingerCount NOTIFY changed)
    Q_PROPERTY(int returningSingerCount READ returningSingerCount NOTIFY changed)
    Q_PROPERTY(int communityGravity READ communityGravity NOTIFY changed)
    Q_PROPERTY(QString gravityLabel READ gravityLabel NOTIFY changed)
    Q_PROPERTY(QString selectedMetric READ selectedMetric WRITE setSelectedMetric NOTIFY changed)
    Q_PROPERTY(QString selectedMetricLabel READ selectedMetricLabel NOTIFY changed)
    Q_PROPERTY(QString selectedMetricDescription READ selectedMetricDescription NOTIFY changed)
    Q_PROPERTY(QString sessionFilter READ sessionFilter WRITE setSessionFilter NOTIFY changed)
    Q_PROPERTY(int minimumMetric READ minimumMetric WRITE setMinimumMetric NOTIFY changed)
    Q_PROPERTY(int filteredSessionCount READ filteredSessionCount NOTIFY changed)
    Q_PROPERTY(QString venueName READ venueName NOTIFY changed)
    Q_PROPERTY(int seed READ seed NOTIFY changed)

public:
    using ProjectionResult = kinet::ProjectionResult;

    // Also the starting point of the model benchmark, so a new value changes the data measured
    // there.
    static constexpr int kInitialSeed = 20260922;
    // Regenerate moves the seed on by this much each time.
    static constexpr int kSeedStep = 17;
    // Upper bound for the minimum itself, applied by setMinimumMetric; it does not limit the
    // metric values of the sessions.
    static constexpr int kMaximumMinimumMetric = 5000;

    explicit KinetAnalyticsModel(QObject *parent = nullptr);

    // The list getters return by value, but Qt's implicit sharing makes that a reference count and
    // not a copy of the rows.
    QVariantList sessionRows() const { return m_sessionRows; }
    QVariantList visibleSessionRows() const { return m_visibleSessionRows; }
    QVariantList singerRows() const { return m_singerRows; }
    QVariantList ownerQuestionRows() const { return m_ownerQuestionRows; }
    int totalSessions() const { return m_totalSessions; }
    // The count asked for, before the filter and the minimum are applied. It changes at once,
    // ahead of the rows.
    int visibleSessionCount() const { return m_visibleSessionCount; }
    int maxMetricValue() const { return m_maxMetricValue; }
    int totalPerformances() const { return m_totalPerformances; }
    int uniqueSingerCount() const { return m_uniqueSingerCount; }
    int returningSingerCount() const { return m_returningSingerCount; }
    int communityGravity() const { return m_communityGravity; }
    QString gravityLabel() const { return m_gravityLabel; }
    QString selectedMetric() const { return m_selectedMetric; }
    QString selectedMetricLabel() const;
    QString selectedMetricDescription() const;
    QString sessionFilter() const { return m_sessionFilter; }
    int minimumMetric() const { return m_minimumMetric; }
    // Counts the rows of the last applied projection, so it can lag behind visibleSessionCount and
    // the filter until the next result arrives.
    int filteredSessionCount() const { return static_cast<int>(m_visibleSessionRows.size()); }
    QString venueName() const { return m_venueName; }
    int seed() const { return m_seed; }

    // The four setters return before the new rows exist; wait for a later `changed` to read them.
    void setVisibleSessionCount(int count);
    void setSelectedMetric(const QString &key);
    void setSessionFilter(const QString &key);
    void setMinimumMetric(int minimum);

    // Resets the visible count to all sessions but keeps the metric, filter and minimum.
    Q_INVOKABLE void regenerateMockData(int seed);
    // The next venue: the data of the seed kSeedStep on from the current one.
    Q_INVOKABLE void regenerateWithNextSeed();
    // Does nothing, and emits nothing, when all sessions are already visible.
    Q_INVOKABLE void showAllSessions();
    // A negative delta steps back. The result stays between 1 and the total while there are
    // sessions.
    Q_INVOKABLE void stepVisibleSessions(int delta);

signals:
    // Emitted once when a choice is stored and once more when its projection is applied. A
    // superseded projection adds no second signal.
    void changed();

private:
    // Replaces the rows and totals together but emits nothing; the caller must set the visible
    // count, schedule a projection and announce the change.
    void rebuildDerivedRows(const QList<kinet::MockSession> &sessions, const QList<kinet::MockSinger> &singers);
    void storeVisibleSessionCount(qint64 count);
    void scheduleVisibleProjection();
    // Takes charge of the watcher and releases it, whether or not the result is used.
    void applyProjection(QFutureWatcher<ProjectionResult> *watcher);

    // Input of each projection. A running job keeps its own shared handle, so assigning a new list
    // here leaves that job's rows unchanged.
    QVariantList m_sessionRows;
    // Written only by applyProjection, together with m_maxMetricValue, so the two belong to the
    // same request.
    QVariantList m_visibleSessionRows;
    QVariantList m_singerRows;
    QVariantList m_ownerQuestionRows;
    int m_totalSessions = 0;
    int m_visibleSessionCount = 0;
    // Stays at 1 until the first projection is applied, so an early reading is not zero.
    int m_maxMetricValue = 1;
    int m_totalPerformances = 0;
    int m_uniqueSingerCount = 0;
    int m_returningSingerCount = 0;
    int m_communityGravity = 0;
    QString m_gravityLabel;
    // This default and the filter's must be keys that the normalising functions return, since the
    // setters compare against them.
    QString m_selectedMetric = QStringLiteral("performances");
    QString m_sessionFilter = QStringLiteral("all");
    int m_minimumMetric = 0;
    QString m_venueName;
    int m_seed = kInitialSeed;
    // Starts at 0, so the constructor's projection carries 1. The model benchmark counts on that
    // number.
    int m_projectionRevision = 0;
};
