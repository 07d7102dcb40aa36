/*
 * Builds the vertex data of two meshes over a grid of session rows and eleven bands. A setter in
 * the base class stores its input and calls the virtual rebuild, which samples rowX, bandZ and
 * height and replaces the whole buffer. Both meshes use the same height function, so for equal
 * input the contour keeps the terrain's shape, 2.3 units higher. Each derived constructor calls
 * rebuild itself, because a base constructor cannot dispatch to it.
 */
#include "kinet/terrain_geometry.h"

#include <QVector3D>

#include <algorithm>
#include <cmath>

namespace {

constexpr float kRowSpacing = 18.0f;
constexpr float kBandSpacing = 26.0f;
constexpr float kLaneSpacing = 34.0f;
constexpr float kRidgeHeight = 165.0f;
constexpr float kRipple = 3.5f;
constexpr int kCrossLineStep = 6;
// Six floats per vertex, position then normal. The stride, the attribute offsets and what
// emitVertex appends must agree.
constexpr int kTerrainVertexBytes = 24;
constexpr int kContourVertexBytes = 12;

void appendFloats(QByteArray &out, std::initializer_list<float> values) {
    for (const float v : values) out.append(reinterpret_cast<const char *>(&v), sizeof v);
}

} // namespace

ActivityTerrainGeometryBase::ActivityTerrainGeometryBase(float floor, float lift, QQuick3DObject *parent)
    : QQuick3DGeometry(parent), m_floor(floor), m_lift(lift) {}

// The shared-data pointer is compared first, so the element-wise comparison runs only for separate
// lists of equal length. m_rows and m_ridges must both be replaced before rebuild, since rowCount
// reads one and height indexes the other.
void ActivityTerrainGeometryBase::setRows(const QVariantList &rows) {
    // Re-assigning an unchanged projection must cost nothing.
    if (rows.size() == m_rows.size() && (rows.constData() == m_rows.constData() || rows == m_rows)) return;
    m_rows = rows;
    m_ridges.clear();
    m_ridges.reserve(m_rows.size());
    for (const QVariant &row : m_rows) {
        const QVariantMap map = row.toMap();
        m_ridges.append({map.value(QStringLiteral("metricValue")).toFloat(),
                         map.value(QStringLiteral("weekdayIndex")).toFloat(),
                         map.value(QStringLiteral("durationMinutes")).toFloat(),
                         map.value(QStringLiteral("returningShare")).toFloat()});
    }
    rebuild();
    emit rowsChanged();
}

void ActivityTerrainGeometryBase::setMaxMetricValue(int value) {
    // Clamping comes before the comparison, so 0 or a negative value counts as 1 and triggers no
    // rebuild if 1 is already stored.
    const int stored = std::max(1, value);
    if (stored == m_maxMetricValue) return;
    m_maxMetricValue = stored;
    rebuild();
    emit maxMetricValueChanged();
}

float ActivityTerrainGeometryBase::rowX(int i) const {
    // Rows are centred on x = 0: three rows lie at -18, 0 and 18.
    const float centre = static_cast<float>(rowCount() - 1) * 0.5f;
    return (static_cast<float>(i) - centre) * kRowSpacing;
}

float ActivityTerrainGeometryBase::bandZ(int j) { return static_cast<float>(j - 5) * kBandSpacing; }

// Single precision throughout, as the renderer sees it.
float ActivityTerrainGeometryBase::height(int i, int j) const {
    // Outside the rows the result is the bare floor, without lift.
    if (i < 0 || i >= rowCount()) return m_floor;
    const Ridge &ridge = m_ridges[i];
    const float f = std::clamp(ridge.metric / static_cast<float>(std::max(1, m_maxMetricValue)), 0.0f, 1.0f);
    // Distance of the band from the ridge's centre line, which depends on the weekday: 4
    // (Thursday) is centred on z = 0, Friday on 34, Saturday on 68.
    const float x = static_cast<float>(j - 5) * kBandSpacing - (ridge.weekday - 4.0f) * kLaneSpacing;
    const float lengthShare = std::clamp(ridge.duration / 260.0f, 0.0f, 1.0f);
    // Width of the bell curve below. A 260-minute session with half its singers returning gets 18
    // + 21 + 32 = 71; the constant 32 keeps the divisor from reaching zero for shares of 0 and up.
    const float w = lengthShare * 18.0f + (ridge.returningShare * 42.0f + 32.0f);
    const float g = std::exp(-(x * x) / ((w + w) * w));
    const float r = std::sin(static_cast<float>(i) * 0.42f + static_cast<float>(j) * 0.8f);
    // The ripple is scaled by f, so a row with metric 0 stays flat. At full metric on the centre
    // line the terrain reaches -18 + 165 = 147, give or take 3.5.
    return g * (f * kRidgeHeight) + m_floor + r * kRipple * f + m_lift;
}

void ActivityTerrainGeometryBase::setRowBounds(float lowest, float highest) {
    const float halfWidth = static_cast<float>(rowCount() - 1) * 0.5f * kRowSpacing;
    const float halfDepth = 5.0f * kBandSpacing;
    setBounds(QVector3D(-halfWidth, lowest, -halfDepth), QVector3D(halfWidth, highest, halfDepth));
}

ActivityTerrainGeometry::ActivityTerrainGeometry(QQuick3DObject *parent)
    : ActivityTerrainGeometryBase(-18.0f, 0.0f, parent) {
    rebuild();
}

void ActivityTerrainGeometry::rebuild() {
    // Drops the previous attributes and vertex data, which is why the layout is declared again on
    // every rebuild.
    clear();
    setPrimitiveType(PrimitiveType::Triangles);
    setStride(kTerrainVertexBytes);
    addAttribute(Attribute::PositionSemantic, 0, Attribute::F32Type);
    addAttribute(Attribute::NormalSemantic, 12, Attribute::F32Type);
    const int n = rowCount();
    // A surface needs two rows. With fewer, the mesh stays empty with small placeholder bounds,
    // and update() still runs so that the former shape disappears.
    if (n <= 1) {
        setBounds(QVector3D(-1, -18, -1), QVector3D(1, -17, 1));
        update();
        return;
    }
    QByteArray vertices;
    // Ten cells between eleven bands, two triangles each: three rows take 2 * 10 * 6 = 120
    // vertices.
    vertices.reserve(static_cast<qsizetype>(n - 1) * 10 * 6 * kTerrainVertexBytes);
    float lowest = m_floor;
    float highest = m_floor;
    auto emitVertex = [&](float x, float y, float z) {
        // Every vertex gets the same straight-up normal, whatever the slope.
        appendFloats(vertices, {x, y, z, 0.0f, 1.0f, 0.0f});
        lowest = std::min(lowest, y);
        highest = std::max(highest, y);
    };
    for (int i = 0; i + 1 < n; ++i) {
        const float x0 = rowX(i), x1 = rowX(i + 1);
        for (int j = 0; j + 1 < kBands; ++j) {
            const float z0 = bandZ(j), z1 = bandZ(j + 1);
            // The two triangles of a cell share the diagonal from (x1, z0) to (x0, z1). There is
            // no index buffer, so shared corners are written again.
            emitVertex(x0, height(i, j), z0);
            emitVertex(x1, height(i + 1, j), z0);
            emitVertex(x0, height(i, j + 1), z1);
            emitVertex(x0, height(i, j + 1), z1);
            emitVertex(x1, height(i + 1, j), z0);
            emitVertex(x1, height(i + 1, j + 1), z1);
        }
    }
    setVertexData(vertices);
    setRowBounds(lowest, highest);
    update();
}

ActivityTerrainContourGeometry::ActivityTerrainContourGeometry(QQuick3DObject *parent)
    : ActivityTerrainGeometryBase(-17.0f, 1.3f, parent) {
    rebuild();
}

void ActivityTerrainContourGeometry::rebuild() {
    clear();
    setPrimitiveType(PrimitiveType::Lines);
    setStride(kContourVertexBytes);
    addAttribute(Attribute::PositionSemantic, 0, Attribute::F32Type);
    const int n = rowCount();
    if (n <= 1) {
        setBounds(QVector3D(-1, -17, -1), QVector3D(1, -16, 1));
        update();
        return;
    }
    QByteArray vertices;
    // Eleven lengthwise lines need 22 vertices per row step, and each cross line needs 20. With 13
    // rows, cross lines fall on rows 0, 6 and 12, giving 264 + 60 = 324 vertices.
    vertices.reserve(static_cast<qsizetype>(22 * (n - 1) + 20 * ((n + kCrossLineStep - 1) / kCrossLineStep)) *
                     kContourVertexBytes);
    float lowest = m_floor;
    float highest = m_floor;
    auto emitVertex = [&](float x, float y, float z) {
        appendFloats(vertices, {x, y, z});
        lowest = std::min(lowest, y);
        highest = std::max(highest, y);
    };
    for (int j = 0; j < kBands; ++j) {
        for (int i = 0; i + 1 < n; ++i) {
            emitVertex(rowX(i), height(i, j), bandZ(j));
            emitVertex(rowX(i + 1), height(i + 1, j), bandZ(j));
        }
    }
    // The last row gets a cross line only when its index is a multiple of six.
    for (int i = 0; i < n; i += kCrossLineStep) {
        for (int j = 0; j + 1 < kBands; ++j) {
            emitVertex(rowX(i), height(i, j), bandZ(j));
            emitVertex(rowX(i), height(i, j + 1), bandZ(j + 1));
        }
    }
    setVertexData(vertices);
    setRowBounds(lowest, highest);
    update();
}
