/*
 * Checks the vertex data built from projected rows: a triangle surface and a set of lines lying
 * 2.3 above it. Rows are spread along x, 18 apart and centred on zero, and eleven bands run along
 * z from -130 to 130 in steps of 26. A row's metric relative to the maximum raises a ridge at the
 * lane of its weekday. The tests set rows and maximum, then read the buffers back through
 * positions() and compare counts, heights and bounds with figures worked out by hand.
 */
#include "kinet/terrain_geometry.h"

#include "kinet/derived_rows.h"
#include "kinet/session_projection.h"

#include <QSignalSpy>
#include <QVector3D>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// Weekday 4 puts the ridge on the middle lane at z = 0. Duration and returning share play into the
// ridge's width, and the tests that use the defaults do not depend on the exact width.
QVariantMap ridge(int metric, int weekday, int duration = 200, double returningShare = 0.5) {
    return {{"metricValue", metric},
            {"weekdayIndex", weekday},
            {"durationMinutes", duration},
            {"returningShare", returningShare}};
}

QList<QVector3D> positions(const QQuick3DGeometry &geometry) {
    const QByteArray data = geometry.vertexData();
    const int stride = geometry.stride();
    QList<QVector3D> out;
    // A position is the first 12 bytes of a vertex, whatever follows it, so one loop serves both
    // the 24-byte and the 12-byte layout. The condition stops before an incomplete vertex.
    for (qsizetype at = 0; at + 12 <= data.size(); at += stride) {
        float xyz[3];
        // Copied rather than cast, because a byte array is not a float array to the language.
        std::memcpy(xyz, data.constData() + at, sizeof xyz);
        out.append(QVector3D(xyz[0], xyz[1], xyz[2]));
    }
    return out;
}

void expectBounds(const QQuick3DGeometry &g, QVector3D low, QVector3D high, const char *what) {
    EXPECT_NEAR(g.boundsMin().x(), low.x(), 1e-3) << what;
    EXPECT_NEAR(g.boundsMin().y(), low.y(), 1e-3) << what;
    EXPECT_NEAR(g.boundsMin().z(), low.z(), 1e-3) << what;
    EXPECT_NEAR(g.boundsMax().x(), high.x(), 1e-3) << what;
    EXPECT_NEAR(g.boundsMax().y(), high.y(), 1e-3) << what;
    EXPECT_NEAR(g.boundsMax().z(), high.z(), 1e-3) << what;
}

} // namespace

TEST(KinetTerrainGeometry, NoRowOrOneRowGiveEmptyMeshes) {
    // A surface spans the gap between two rows, so a single row yields no vertices, just like
    // none. The bounds are still a small box with volume.
    for (const QVariantList &rows : {QVariantList{}, QVariantList{ridge(10, 4)}}) {
        ActivityTerrainGeometry terrain;
        ActivityTerrainContourGeometry contour;
        terrain.setRows(rows);
        contour.setRows(rows);
        EXPECT_TRUE(terrain.vertexData().isEmpty());
        EXPECT_TRUE(contour.vertexData().isEmpty());
        expectBounds(terrain, {-1, -18, -1}, {1, -17, 1}, "terrain");
        expectBounds(contour, {-1, -17, -1}, {1, -16, 1}, "contour");
        EXPECT_EQ(terrain.primitiveType(), QQuick3DGeometry::PrimitiveType::Triangles);
        EXPECT_EQ(contour.primitiveType(), QQuick3DGeometry::PrimitiveType::Lines);
        // Two attributes of three floats, position and normal, make 24 bytes; the contour carries
        // the position alone.
        EXPECT_EQ(terrain.stride(), 24);
        EXPECT_EQ(terrain.attributeCount(), 2);
        EXPECT_EQ(contour.stride(), 12);
        EXPECT_EQ(contour.attributeCount(), 1);
    }
}

// Two Thursdays at the maximum: band 5 sits on the lane, so g = 1 there and
// the height is 147 plus the ripple 3.5 · sin(i · 0.42 + 4.0).
TEST(KinetTerrainGeometry, TwoThursdayRowsAtTheMaximum) {
    const QVariantList rows{ridge(50, 4), ridge(50, 4)};
    ActivityTerrainGeometry terrain;
    terrain.setMaxMetricValue(50);
    terrain.setRows(rows);
    const QList<QVector3D> t = positions(terrain);
    // One pair of rows with ten cells between the eleven bands, six vertices to a cell.
    ASSERT_EQ(t.size(), 60);
    for (const QVector3D &v : t) EXPECT_TRUE(v.x() == -9.0f || v.x() == 9.0f) << v.x();
    // Cell (row 0, band 4): its third vertex is (x0, H(0, 5), z of band 5); the second is (x1, H(1, 4), ...).
    const QVector3D h05 = t[4 * 6 + 2];
    EXPECT_EQ(h05.x(), -9.0f);
    EXPECT_EQ(h05.z(), 0.0f);
    EXPECT_NEAR(h05.y(), 147 + 3.5 * std::sin(4.0), 1e-3);
    // sin(4.0) is about -0.7568, times 3.5 is -2.649, and 147 - 2.649 = 144.351.
    EXPECT_NEAR(h05.y(), 144.351, 1e-3);
    const QVector3D h15 = t[4 * 6 + 5];
    EXPECT_EQ(h15.x(), 9.0f);
    // Row 1 shifts the ripple to sin(0.42 + 4.0), about -0.9576, which takes 3.351 off the 147.
    EXPECT_NEAR(h15.y(), 143.649, 1e-3);
    // Normals point up.
    float normal[3];
    // Offset 12 skips the first vertex's position and lands on its normal.
    std::memcpy(normal, terrain.vertexData().constData() + 12, sizeof normal);
    EXPECT_EQ(normal[0], 0.0f);
    EXPECT_EQ(normal[1], 1.0f);
    EXPECT_EQ(normal[2], 0.0f);

    ActivityTerrainContourGeometry contour;
    contour.setMaxMetricValue(50);
    contour.setRows(rows);
    const QList<QVector3D> c = positions(contour);
    // Eleven band lines with one segment make 22 vertices, and the one cross line with ten
    // segments makes 20.
    ASSERT_EQ(c.size(), 42);
    // Band lines come first: band 5's segment is vertices 10 and 11.
    EXPECT_NEAR(c[10].y(), h05.y() + 2.3, 1e-3);
    EXPECT_NEAR(c[11].y(), h15.y() + 2.3, 1e-3);
    EXPECT_EQ(c[10].z(), 0.0f);
}

TEST(KinetTerrainGeometry, ContourVertexCounts) {
    for (const int n : {2, 7, 12, 13}) {
        QVariantList rows;
        for (int i = 0; i < n; ++i) rows.append(ridge(i + 1, 1 + i % 7));
        ActivityTerrainContourGeometry contour;
        contour.setRows(rows);
        ActivityTerrainGeometry terrain;
        terrain.setRows(rows);
        // Rounds up: a cross line is drawn at every sixth row starting with the first. 7 and 12
        // rows give two lines, 13 rows give three.
        const int crossRows = (n + 5) / 6;
        EXPECT_EQ(positions(contour).size(), 22 * (n - 1) + 20 * crossRows) << n;
        EXPECT_EQ(positions(terrain).size(), 60 * (n - 1)) << n;
    }
    QVariantList seven;
    for (int i = 0; i < 7; ++i) seven.append(ridge(5, 2));
    ActivityTerrainContourGeometry contour;
    contour.setRows(seven);
    // Six gaps and two cross lines: 22 * 6 + 20 * 2 = 172.
    EXPECT_EQ(positions(contour).size(), 172);
}

// A zero metric is the flat base, whatever the weekday; missing width members give width 32.
TEST(KinetTerrainGeometry, FlatBaseAndDefaultWidth) {
    ActivityTerrainGeometry terrain;
    ActivityTerrainContourGeometry contour;
    const QVariantList flat{ridge(0, 1), ridge(0, 7), ridge(0, 4)};
    terrain.setRows(flat);
    contour.setRows(flat);
    // The ripple has to vanish along with the metric, or the heights would differ from vertex to
    // vertex.
    for (const QVector3D &v : positions(terrain)) EXPECT_FLOAT_EQ(v.y(), -18.0f);
    for (const QVector3D &v : positions(contour)) EXPECT_NEAR(v.y(), -15.7f, 1e-5);

    // Monday rows: the lane lies at x = -102, band 1 at -104, 2 from it.
    const QVariantList bare{QVariantMap{{"metricValue", 10}, {"weekdayIndex", 1}},
                            QVariantMap{{"metricValue", 10}, {"weekdayIndex", 1}}};
    // Metric and maximum are equal, so the ridge has its full height of 165 above the base of -18.
    terrain.setMaxMetricValue(10);
    terrain.setRows(bare);
    const QVector3D h01 = positions(terrain)[2];  // (x0, H(0, 1), z of band 1)
    // Two units from the lane squared is 4, and the width of 32 gives a divisor of 2048. So g is
    // about 0.99805 and the expected height about 149.19.
    const double g = std::exp(-4.0 / (64.0 * 32.0));
    EXPECT_NEAR(h01.y(), g * 165 - 18 + std::sin(0.8) * 3.5, 1e-3);
}

TEST(KinetTerrainGeometry, SettersChangeOnlyOnRealChanges) {
    ActivityTerrainGeometry terrain;
    QSignalSpy maxSpy(&terrain, &ActivityTerrainGeometryBase::maxMetricValueChanged);
    QSignalSpy rowsSpy(&terrain, &ActivityTerrainGeometryBase::rowsChanged);
    struct Case {
        int value, stored, signals_;
    };
    // The cases run in order on one object, each starting from the value the previous one stored.
    // Values below 1 are stored as 1, so 0 is no change at the start but does signal after 40.
    for (const Case &c : {Case{1, 1, 0}, Case{0, 1, 0}, Case{-5, 1, 0}, Case{40, 40, 1}, Case{40, 40, 0}, Case{0, 1, 1}}) {
        maxSpy.clear();
        terrain.setMaxMetricValue(c.value);
        EXPECT_EQ(terrain.maxMetricValue(), c.stored) << c.value;
        EXPECT_EQ(maxSpy.size(), c.signals_) << c.value;
    }

    const QVariantList rows{ridge(3, 4), ridge(5, 5)};
    terrain.setRows(rows);
    EXPECT_EQ(rowsSpy.size(), 1);
    const QByteArray built = terrain.vertexData();
    terrain.setRows(QVariantList{ridge(3, 4), ridge(5, 5)});  // equal, other storage
    terrain.setRows(rows);
    EXPECT_EQ(rowsSpy.size(), 1);
    // Compares addresses, not contents: the same buffer means nothing was rebuilt. The copy in
    // built keeps the old buffer alive, so a new one could not land at its address.
    EXPECT_EQ(terrain.vertexData().constData(), built.constData()) << "no rebuild for an equal list";
    terrain.setRows(QVariantList{ridge(3, 4), ridge(0, 5)});  // same length, different
    EXPECT_EQ(rowsSpy.size(), 2);
    EXPECT_NE(terrain.vertexData(), built);
}

TEST(KinetTerrainGeometry, DefaultSeedLandscape) {
    const kinet::MockVenueData data = kinet::generateMockVenueData(20260922);
    const QVariantList sessionRows = kinet::deriveRows(data.sessions, data.singers).sessionRows;
    const kinet::ProjectionResult projected =
        kinet::projectVisibleSessions({sessionRows, 73, "performances", "all", 0, 1});
    ASSERT_EQ(projected.rows.size(), 73);
    ASSERT_EQ(projected.maxMetricValue, 66);

    ActivityTerrainGeometry terrain;
    // Here the rows come before the maximum, and for the contour below it is the other way round;
    // either order must end in the right mesh.
    terrain.setRows(projected.rows);
    terrain.setMaxMetricValue(projected.maxMetricValue);
    // 72 gaps * 10 cells * 6 vertices * 24 bytes.
    EXPECT_EQ(terrain.vertexData().size(), 103680);
    EXPECT_EQ(positions(terrain).size(), 4320);
    // 73 rows 18 apart span 1296, hence 648 to either side of zero.
    expectBounds(terrain, {-648, -18, -130}, {648, 146.152f, 130}, "terrain");

    ActivityTerrainContourGeometry contour;
    contour.setMaxMetricValue(projected.maxMetricValue);
    contour.setRows(projected.rows);
    // 22 * 72 for the bands plus 20 * 13 for the cross lines.
    EXPECT_EQ(positions(contour).size(), 1844);
    EXPECT_NEAR(contour.boundsMax().y(), 148.452, 1e-3);
    EXPECT_NEAR(contour.boundsMin().x(), -648, 1e-3);
}
