// The landscape's two generated meshes: a translucent terrain whose ridges
// follow the visible sessions, and a contour net drawn just above it. Both
// rebuild synchronously inside a setter that changes something.
#pragma once

#include <QVariantList>
#include <QtQuick3D/QQuick3DGeometry>

// What both meshes share: the rows they follow, the metric scale and the
// height function over (row, band).
class ActivityTerrainGeometryBase : public QQuick3DGeometry {
    Q_OBJECT
    Q_PROPERTY(QVariantList rows READ rows WRITE setRows NOTIFY rowsChanged)
    Q_PROPERTY(int maxMetricValue READ maxMetricValue WRITE setMaxMetricValue NOTIFY maxMetricValueChanged)

public:
    static constexpr int kBands = 11;

    QVariantList rows() const { return m_rows; }
    void setRows(const QVariantList &rows);
    int maxMetricValue() const { return m_maxMetricValue; }
    void setMaxMetricValue(int value);

signals:
    void rowsChanged();
    void maxMetricValueChanged();

protected:
    // `floor` is the flat base; `lift` is added to every height over a row.
    ActivityTerrainGeometryBase(float floor, float lift, QQuick3DObject *parent);
    virtual void rebuild() = 0;

    int rowCount() const { return static_cast<int>(m_rows.size()); }
    float rowX(int i) const;
    static float bandZ(int j);
    float height(int i, int j) const;
    void setRowBounds(float lowest, float highest);

    const float m_floor;

private:
    struct Ridge {
        float metric = 0, weekday = 0, duration = 0, returningShare = 0;
    };

    QVariantList m_rows;
    QList<Ridge> m_ridges;
    int m_maxMetricValue = 1;
    const float m_lift;
};

class ActivityTerrainGeometry : public ActivityTerrainGeometryBase {
    Q_OBJECT
public:
    explicit ActivityTerrainGeometry(QQuick3DObject *parent = nullptr);

protected:
    void rebuild() override;
};

class ActivityTerrainContourGeometry : public ActivityTerrainGeometryBase {
    Q_OBJECT
public:
    explicit ActivityTerrainContourGeometry(QQuick3DObject *parent = nullptr);

protected:
    void rebuild() override;
};
