// The bundle timeline: one edit list for every track and the CD+G, the
// track rows' edited waveforms, selection, clip and history, on a hand-made
// bundle whose peaks make every bucket tell which source indexes it read.
#include "session_fixtures.h"

#include "bundle/track_buckets.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <gtest/gtest.h>

#include <functional>

using namespace bundletest;
using namespace tonewright;

namespace {

// Peak index (rising track) and 2048 - index (falling track) that each of the
// 512 buckets must show for the spans [0,50] [100,350] [50,100] [350,1000],
// worked out independently of the session with the bucket rule in Python.
const int kRisingGolden[512] = {
    3, 7, 11, 15, 19, 23, 27, 31, 35, 39, 43, 47, 51, 55, 59, 63, 67, 71, 75, 79, 83, 87, 91, 95, 99, 206, 210,
    214, 218, 222, 226, 230, 234, 238, 242, 246, 250, 254, 258, 262, 266, 270, 274, 278, 282, 286, 290, 294,
    298, 302, 306, 310, 314, 318, 322, 326, 330, 334, 338, 342, 346, 350, 354, 358, 362, 366, 370, 374, 378,
    382, 386, 390, 394, 398, 402, 406, 410, 414, 418, 422, 426, 430, 434, 438, 442, 446, 450, 454, 458, 462,
    466, 470, 474, 478, 482, 486, 490, 494, 498, 502, 506, 510, 514, 518, 522, 526, 530, 534, 538, 542, 546,
    550, 554, 558, 562, 566, 570, 574, 578, 582, 586, 590, 594, 598, 602, 606, 610, 614, 618, 622, 626, 630,
    634, 638, 642, 646, 650, 654, 658, 662, 666, 670, 674, 678, 682, 686, 690, 694, 698, 702, 706, 710, 714,
    716, 107, 111, 115, 119, 123, 127, 131, 135, 139, 143, 147, 151, 155, 159, 163, 167, 171, 175, 179, 183,
    187, 191, 195, 199, 203, 719, 723, 727, 731, 735, 739, 743, 747, 751, 755, 759, 763, 767, 771, 775, 779,
    783, 787, 791, 795, 799, 803, 807, 811, 815, 819, 823, 827, 831, 835, 839, 843, 847, 851, 855, 859, 863,
    867, 871, 875, 879, 883, 887, 891, 895, 899, 903, 907, 911, 915, 919, 923, 927, 931, 935, 939, 943, 947,
    951, 955, 959, 963, 967, 971, 975, 979, 983, 987, 991, 995, 999, 1003, 1007, 1011, 1015, 1019, 1023, 1027,
    1031, 1035, 1039, 1043, 1047, 1051, 1055, 1059, 1063, 1067, 1071, 1075, 1079, 1083, 1087, 1091, 1095, 1099,
    1103, 1107, 1111, 1115, 1119, 1123, 1127, 1131, 1135, 1139, 1143, 1147, 1151, 1155, 1159, 1163, 1167, 1171,
    1175, 1179, 1183, 1187, 1191, 1195, 1199, 1203, 1207, 1211, 1215, 1219, 1223, 1227, 1231, 1235, 1239, 1243,
    1247, 1251, 1255, 1259, 1263, 1267, 1271, 1275, 1279, 1283, 1287, 1291, 1295, 1299, 1303, 1307, 1311, 1315,
    1319, 1323, 1327, 1331, 1335, 1339, 1343, 1347, 1351, 1355, 1359, 1363, 1367, 1371, 1375, 1379, 1383, 1387,
    1391, 1395, 1399, 1403, 1407, 1411, 1415, 1419, 1423, 1427, 1431, 1435, 1439, 1443, 1447, 1451, 1455, 1459,
    1463, 1467, 1471, 1475, 1479, 1483, 1487, 1491, 1495, 1499, 1503, 1507, 1511, 1515, 1519, 1523, 1527, 1531,
    1535, 1539, 1543, 1547, 1551, 1555, 1559, 1563, 1567, 1571, 1575, 1579, 1583, 1587, 1591, 1595, 1599, 1603,
    1607, 1611, 1615, 1619, 1623, 1627, 1631, 1635, 1639, 1643, 1647, 1651, 1655, 1659, 1663, 1667, 1671, 1675,
    1679, 1683, 1687, 1691, 1695, 1699, 1703, 1707, 1711, 1715, 1719, 1723, 1727, 1731, 1735, 1739, 1743, 1747,
    1751, 1755, 1759, 1763, 1767, 1771, 1775, 1779, 1783, 1787, 1791, 1795, 1799, 1803, 1807, 1811, 1815, 1819,
    1823, 1827, 1831, 1835, 1839, 1843, 1847, 1851, 1855, 1859, 1863, 1867, 1871, 1875, 1879, 1883, 1887, 1891,
    1895, 1899, 1903, 1907, 1911, 1915, 1919, 1923, 1927, 1931, 1935, 1939, 1943, 1947, 1951, 1955, 1959, 1963,
    1967, 1971, 1975, 1979, 1983, 1987, 1991, 1995, 1999, 2003, 2007, 2011, 2015, 2019, 2023, 2027, 2031, 2035,
    2039, 2043, 2047,
};
// Since this track falls, each bucket's maximum comes from its lowest index, while the rising
// table gives its highest, so the two together pin both ends of what a bucket read. Bucket 25
// covers output 48.83 to 50.78 ms, across the seam at 50 ms: it reads from index 100 in the first
// span up to 206 in the second, hence 2048 - 100 = 1948 here and 206 above. A change to the spans,
// the bucket count or the peak count means working out both tables again.
const int kFallingGolden[512] = {
    2048, 2044, 2040, 2036, 2032, 2028, 2024, 2020, 2016, 2012, 2008, 2004, 2000, 1996, 1992, 1988, 1984, 1980,
    1976, 1972, 1968, 1964, 1960, 1956, 1952, 1948, 1842, 1838, 1834, 1830, 1826, 1822, 1818, 1814, 1810, 1806,
    1802, 1798, 1794, 1790, 1786, 1782, 1778, 1774, 1770, 1766, 1762, 1758, 1754, 1750, 1746, 1742, 1738, 1734,
    1730, 1726, 1722, 1718, 1714, 1710, 1706, 1702, 1698, 1694, 1690, 1686, 1682, 1678, 1674, 1670, 1666, 1662,
    1658, 1654, 1650, 1646, 1642, 1638, 1634, 1630, 1626, 1622, 1618, 1614, 1610, 1606, 1602, 1598, 1594, 1590,
    1586, 1582, 1578, 1574, 1570, 1566, 1562, 1558, 1554, 1550, 1546, 1542, 1538, 1534, 1530, 1526, 1522, 1518,
    1514, 1510, 1506, 1502, 1498, 1494, 1490, 1486, 1482, 1478, 1474, 1470, 1466, 1462, 1458, 1454, 1450, 1446,
    1442, 1438, 1434, 1430, 1426, 1422, 1418, 1414, 1410, 1406, 1402, 1398, 1394, 1390, 1386, 1382, 1378, 1374,
    1370, 1366, 1362, 1358, 1354, 1350, 1346, 1342, 1338, 1946, 1944, 1940, 1936, 1932, 1928, 1924, 1920, 1916,
    1912, 1908, 1904, 1900, 1896, 1892, 1888, 1884, 1880, 1876, 1872, 1868, 1864, 1860, 1856, 1852, 1848, 1844,
    1328, 1324, 1320, 1316, 1312, 1308, 1304, 1300, 1296, 1292, 1288, 1284, 1280, 1276, 1272, 1268, 1264, 1260,
    1256, 1252, 1248, 1244, 1240, 1236, 1232, 1228, 1224, 1220, 1216, 1212, 1208, 1204, 1200, 1196, 1192, 1188,
    1184, 1180, 1176, 1172, 1168, 1164, 1160, 1156, 1152, 1148, 1144, 1140, 1136, 1132, 1128, 1124, 1120, 1116,
    1112, 1108, 1104, 1100, 1096, 1092, 1088, 1084, 1080, 1076, 1072, 1068, 1064, 1060, 1056, 1052, 1048, 1044,
    1040, 1036, 1032, 1028, 1024, 1020, 1016, 1012, 1008, 1004, 1000, 996, 992, 988, 984, 980, 976, 972, 968,
    964, 960, 956, 952, 948, 944, 940, 936, 932, 928, 924, 920, 916, 912, 908, 904, 900, 896, 892, 888, 884,
    880, 876, 872, 868, 864, 860, 856, 852, 848, 844, 840, 836, 832, 828, 824, 820, 816, 812, 808, 804, 800,
    796, 792, 788, 784, 780, 776, 772, 768, 764, 760, 756, 752, 748, 744, 740, 736, 732, 728, 724, 720, 716,
    712, 708, 704, 700, 696, 692, 688, 684, 680, 676, 672, 668, 664, 660, 656, 652, 648, 644, 640, 636, 632,
    628, 624, 620, 616, 612, 608, 604, 600, 596, 592, 588, 584, 580, 576, 572, 568, 564, 560, 556, 552, 548,
    544, 540, 536, 532, 528, 524, 520, 516, 512, 508, 504, 500, 496, 492, 488, 484, 480, 476, 472, 468, 464,
    460, 456, 452, 448, 444, 440, 436, 432, 428, 424, 420, 416, 412, 408, 404, 400, 396, 392, 388, 384, 380,
    376, 372, 368, 364, 360, 356, 352, 348, 344, 340, 336, 332, 328, 324, 320, 316, 312, 308, 304, 300, 296,
    292, 288, 284, 280, 276, 272, 268, 264, 260, 256, 252, 248, 244, 240, 236, 232, 228, 224, 220, 216, 212,
    208, 204, 200, 196, 192, 188, 184, 180, 176, 172, 168, 164, 160, 156, 152, 148, 144, 140, 136, 132, 128,
    124, 120, 116, 112, 108, 104, 100, 96, 92, 88, 84, 80, 76, 72, 68, 64, 60, 56, 52, 48, 44, 40, 36, 32, 28,
    24, 20, 16, 12, 8, 4,
};

// Flattens the session's region maps into start and end pairs, so that a whole layout can be
// compared in one assertion. The times are output times: after a cut or a paste the pairs run on
// from one another without gaps, wherever their audio came from.
QList<QPair<qint64, qint64>> regionsOf(const BundleSession &session) {
    QList<QPair<qint64, qint64>> out;
    for (const QVariant &region : session.regions()) {
        const QVariantMap map = region.toMap();
        out.append({map.value("start").toLongLong(), map.value("end").toLongLong()});
    }
    return out;
}

// Each test gets a new instance, so the clip, history, playhead and staged edits of one test do
// not reach the next. The opened recording is 1000 ms long with three tracks: 0 and 1 have audio,
// 2 has none.
class BundleTimeline : public ::testing::Test {
protected:
    void SetUp() override {
        standIn.bundle = handMadeBundle(QStringLiteral("/hand/Made.lyro"));
        ASSERT_TRUE(openHandMade(session(), standIn));
    }
    BundleSession &session() { return *fixture.session; }
    // Asks the session for its rows again on each call, so it shows the gain after the latest
    // edit, undo or redo. The index must be that of an existing row.
    double gainOf(int track) { return session().tracks().at(track).toMap().value("gainDb").toDouble(); }

    Session fixture;
    StandIn standIn;
};

// The cut takes 100..350 out and leaves 750 ms; pasting those 250 ms at 50 splits the first span
// in two. The output is 1000 ms again, so a bucket still spans four peaks, but the source order is
// now 0..50, 100..350, 50..100, 350..1000.
TEST_F(BundleTimeline, BucketsFollowACutAndAPasteToTheGoldenValues) {
    BundleSession &s = session();
    s.select(100, 350);
    s.cut();
    s.select(50, 50);
    s.paste();
    // Checked before the buckets, because the golden tables hold for this layout alone; with any
    // other one the loop below would only add hundreds of misleading failures.
    ASSERT_EQ(regionsOf(s), (QList<QPair<qint64, qint64>>{{0, 50}, {50, 300}, {300, 350}, {350, 1000}}));
    const QVariantList rows = s.tracks();
    ASSERT_EQ(rows.size(), 3);
    const QVariantList rising = rows.at(0).toMap().value("peaks").toList();
    const QVariantList falling = rows.at(1).toMap().value("peaks").toList();
    ASSERT_EQ(rising.size(), 512);
    ASSERT_EQ(falling.size(), 512);
    for (int b = 0; b < 512; ++b) {
        // Exact comparison is sound here: dividing these small integers by 2048, a power of two,
        // loses nothing in a double.
        EXPECT_EQ(rising.at(b).toDouble(), kRisingGolden[b] / 2048.0) << "rising bucket " << b;
        EXPECT_EQ(falling.at(b).toDouble(), kFallingGolden[b] / 2048.0) << "falling bucket " << b;
    }
    // The timeline shows the selected track's row.
    EXPECT_EQ(s.peaks(), rising);
}

TEST_F(BundleTimeline, TrackRowsCarryTheEightKeysAndNoPeaksWithoutAudio) {
    BundleSession &s = session();
    s.setTrackMix(1, true, true, -6.5);
    const QVariantMap dry = s.tracks().at(1).toMap();
    // A QVariantMap returns its keys sorted, so the expected list is alphabetical whatever order
    // the row was filled in.
    EXPECT_EQ(dry.keys(), (QStringList{"available", "channel", "gainDb", "id", "mute", "name", "peaks", "solo"}));
    EXPECT_EQ(dry.value("id").toString(), "microphone-dry");
    EXPECT_EQ(dry.value("channel").toInt(), 0);
    EXPECT_TRUE(dry.value("mute").toBool());
    EXPECT_TRUE(dry.value("solo").toBool());
    EXPECT_EQ(dry.value("gainDb").toDouble(), -6.5);
    // The whole source in one span: bucket b reads indexes 4b .. 4b+3.
    const QVariantList peaks = dry.value("peaks").toList();
    ASSERT_EQ(peaks.size(), 512);
    // The falling track's maximum is at the lowest index of a bucket: index 0 gives 2048 / 2048
    // here, and index 2044 gives 4 / 2048 in bucket 511.
    EXPECT_EQ(peaks.at(0).toDouble(), 1.0);
    EXPECT_EQ(peaks.at(511).toDouble(), 4 / 2048.0);
    // A track without audio keeps its row, so row numbers still match track numbers, but its peak
    // list is empty and not 512 zeros.
    const QVariantMap absent = s.tracks().at(2).toMap();
    EXPECT_FALSE(absent.value("available").toBool());
    EXPECT_TRUE(absent.value("peaks").toList().isEmpty());
}

// Calls the bucket function directly with the peaks, the track's length, the spans and the output
// length. A zero length on either side gives an empty list, whereas missing peaks with valid
// lengths give a full row of 512 zeros, so callers must be ready for both.
TEST_F(BundleTimeline, BucketsShowNothingWithoutLengthAndZerosWithoutPeaks) {
    const EditList whole{{0, 1000}};
    EXPECT_TRUE(bucketTrackPeaks({0.5}, 0, whole, 1000).isEmpty());
    EXPECT_TRUE(bucketTrackPeaks({0.5}, 1000, {}, 0).isEmpty());
    EXPECT_EQ(bucketTrackPeaks({}, 1000, whole, 1000), QList<double>(512, 0.0));
    // A span past the track's end reads no index beyond the last peak.
    const QList<double> late = bucketTrackPeaks({0.25, 0.75}, 1000, {{900, 1800}}, 900);
    EXPECT_EQ(late.first(), 0.75);
    EXPECT_EQ(late.last(), 0.0);
}

TEST_F(BundleTimeline, SelectOrdersAndClampsToTheOutput) {
    BundleSession &s = session();
    s.select(500, 100);
    EXPECT_EQ(s.selectionStart(), 100);
    EXPECT_EQ(s.selectionEnd(), 500);
    // The end is far beyond 32 bits on purpose. Narrowed to an int it would become -727379968 and
    // clamp to 0, not to the output's end.
    s.select(-5, 1'000'000'000'000);
    EXPECT_EQ(s.selectionStart(), 0);
    EXPECT_EQ(s.selectionEnd(), s.outputDuration());
    EXPECT_TRUE(s.canCopy());
}

// One row of the edit table: act runs on a newly opened session and the remaining fields are what
// must hold afterwards, with regions in output time. The rows are filled by position, so the order
// of the fields matters.
struct EditCase {
    const char *name;
    std::function<void(BundleSession &)> act;
    QString status;
    qint64 selectionStart, selectionEnd, playhead;
    QList<QPair<qint64, qint64>> regions;
    bool undoable;
};

// Removing and cutting collapse the selection and the playhead at the gap, trimming sends both to
// 0, and pasting selects what was inserted with the playhead at its start. Edits that would leave
// nothing are refused with the regions and history untouched.
TEST_F(BundleTimeline, EditsLeaveTheirStatusSelectionAndPlayhead) {
    const QString removed = "Selection removed from all tracks and CDG.";
    const QString pasted = "Synchronized selection pasted. Preview Mix to listen.";
    // Pasting over a selection replaces it: 1000 - 300 + 100 leaves 800 ms. The two refused cases
    // differ: removing everything still moves the playhead from 800 to 0 and collapses the
    // selection, while cutting everything leaves 0..1000 selected.
    const QList<EditCase> cases = {
        {"remove", [](BundleSession &s) { s.scrubOutput(700); s.select(200, 300); s.removeSelection(); },
         removed, 200, 200, 200, {{0, 200}, {200, 900}}, true},
        {"cut", [](BundleSession &s) { s.select(200, 300); s.cut(); }, removed, 200, 200, 200, {{0, 200}, {200, 900}}, true},
        {"trim", [](BundleSession &s) { s.scrubOutput(250); s.select(200, 300); s.trim(); },
         "Trim staged for all tracks and CDG. Original preserved.", 0, 0, 0, {{0, 100}}, true},
        {"paste at the playhead", [](BundleSession &s) { s.select(200, 300); s.copySelection(); s.select(600, 600); s.paste(); },
         pasted, 600, 700, 600, {{0, 600}, {600, 700}, {700, 1100}}, true},
        {"paste over a selection", [](BundleSession &s) { s.select(200, 300); s.copySelection(); s.select(600, 900); s.paste(); },
         pasted, 600, 700, 600, {{0, 600}, {600, 700}, {700, 800}}, true},
        {"remove everything", [](BundleSession &s) { s.scrubOutput(800); s.select(0, 1000); s.removeSelection(); },
         "Keep 10 ms to 12 hours in at most 64 clips.", 0, 0, 0, {{0, 1000}}, false},
        {"cut everything", [](BundleSession &s) { s.select(0, 1000); s.cut(); },
         "Keep 10 ms to 12 hours in at most 64 clips.", 0, 1000, 0, {{0, 1000}}, false},
    };
    for (const EditCase &c : cases) {
        // Adds the case's name to any failure below, as the assertions are shared by the whole
        // table.
        SCOPED_TRACE(c.name);
        // A session per case, since a clip, an undo step or a playhead left by an earlier case
        // would change the results of the next one.
        Session other;
        StandIn fresh;
        fresh.bundle = standIn.bundle;
        ASSERT_TRUE(openHandMade(*other.session, fresh));
        BundleSession &s = *other.session;
        c.act(s);
        EXPECT_EQ(s.status(), c.status);
        EXPECT_EQ(s.selectionStart(), c.selectionStart);
        EXPECT_EQ(s.selectionEnd(), c.selectionEnd);
        EXPECT_EQ(s.timelinePosition(), c.playhead);
        EXPECT_EQ(regionsOf(s), c.regions);
        EXPECT_EQ(s.canUndo(), c.undoable);
        // The two flags agree here because each case makes at most one edit on a new session. They
        // are not the same in general: the history test below ends its undo loop with nothing to
        // undo and the session still edited.
        EXPECT_EQ(s.edited(), c.undoable);
    }
}

// The fixture starts without a clip, so a clip found here could only come from the refused cut.
// Cut must therefore know that the removal is allowed before it replaces the clip.
TEST_F(BundleTimeline, ARefusedCutCopiesNothing) {
    BundleSession &s = session();
    s.select(0, 1000);
    s.cut();
    EXPECT_FALSE(s.canPaste());
}

// Makes one edit more than the history holds. The gains go down in quarters of a dB, from -0.25 to
// -12.75, which doubles hold exactly, so each step can be recognised by its value with a plain
// equality.
TEST_F(BundleTimeline, HistoryKeepsFiftyStepsAndANewEditEmptiesRedo) {
    BundleSession &s = session();
    for (int i = 1; i <= 51; ++i) s.setTrackMix(0, false, false, -static_cast<double>(i) / 4);
    EXPECT_EQ(gainOf(0), -51 / 4.0);
    int undone = 0;
    // Runs until the session itself reports no more steps, so the count measures the limit. From
    // edit 51, fifty steps back reach the state after edit 1.
    while (s.canUndo()) {
        s.undo();
        ++undone;
    }
    EXPECT_EQ(undone, 50);
    // The first edit's step was dropped: the opened 0 dB is gone from history.
    EXPECT_EQ(gainOf(0), -1 / 4.0);
    // Being edited is judged against the opened state and not by whether undo steps remain; -0.25
    // dB still differs from the opened 0 dB.
    EXPECT_TRUE(s.edited());
    s.redo();
    EXPECT_EQ(gainOf(0), -2 / 4.0);
    // Confirms that steps are left to redo, without which the last check would pass even if a new
    // edit cleared nothing.
    EXPECT_TRUE(s.canRedo());
    s.setTrackMix(0, true, false, 0);
    EXPECT_FALSE(s.canRedo());
}

// Undo and redo bring back the edits but not the view that went with them. The playhead keeps its
// output time, clamped to the restored length, and the selection of 100..600 gives way to an empty
// one at that point.
TEST_F(BundleTimeline, UndoAndRedoCollapseTheSelectionAtThePlayheadAndKeepTheStatus) {
    BundleSession &s = session();
    s.select(100, 900);
    s.trim(); // output 800 ms, playhead 0
    s.scrubOutput(700);
    s.select(100, 600);
    // A marker text, so that any status written by undo or redo would show up.
    s.report("kept");
    s.undo();
    EXPECT_EQ(s.outputDuration(), 1000);
    // Output 700 was source 800 in the trimmed version. The playhead keeps the number 700 and does
    // not follow the source moment.
    EXPECT_EQ(s.timelinePosition(), 700);
    EXPECT_EQ(s.selectionStart(), 700);
    EXPECT_EQ(s.selectionEnd(), 700);
    EXPECT_EQ(s.status(), "kept");
    // Puts the playhead beyond the 800 ms that redo restores, so that it has to be clamped from
    // 950 to 800.
    s.scrubOutput(950);
    s.redo();
    EXPECT_EQ(s.outputDuration(), 800);
    EXPECT_EQ(s.timelinePosition(), 800);
    EXPECT_EQ(s.selectionStart(), 800);
    EXPECT_EQ(s.selectionEnd(), 800);
    EXPECT_EQ(s.status(), "kept");
}

TEST_F(BundleTimeline, ResetRestoresTheRecordingAndAddsNoStepWhenNothingChanges) {
    BundleSession &s = session();
    const QString before = s.status();
    // Nothing is staged yet, so this must leave neither an undo step nor a new status; a step here
    // would make the user undo something invisible.
    s.reset();
    EXPECT_FALSE(s.canUndo());
    EXPECT_EQ(s.status(), before);
    s.select(0, 500);
    s.trim();
    s.setTrackMix(1, true, false, -3);
    s.reset();
    EXPECT_EQ(s.status(), "Original bundle mix restored. Undo can recover edits.");
    EXPECT_EQ(regionsOf(s), (QList<QPair<qint64, qint64>>{{0, 1000}}));
    EXPECT_EQ(gainOf(1), 0.0);
    EXPECT_FALSE(s.edited());
    // The reset cleared the trim and the mix change together but counts as one step, so a single
    // undo already brings the gain back.
    s.undo();
    EXPECT_EQ(gainOf(1), -3.0);
}

TEST_F(BundleTimeline, EqPointsAreCheckedThenStagedAtThePlayheadsSourceTime) {
    BundleSession &s = session();
    s.setSelectedTrack(1);
    // The rest of the test depends on this track accepting EQ, so it stops here if the track does
    // not.
    ASSERT_TRUE(s.eqWritable());
    const QString before = s.status();
    // A list of the wrong length is dropped silently, one band short or one too many, unlike a bad
    // value, which is answered with a message.
    s.setEqPoint(QVariantList(14, 1.0));
    s.setEqPoint(QVariantList(16, 1.0));
    EXPECT_EQ(s.status(), before);
    EXPECT_FALSE(s.canUndo());
    // Each value gets past a different careless check: 12.5 is just over the limit, NaN is neither
    // below -12 nor above 12 in a comparison, and a word converts to 0 unless the conversion's
    // success is tested.
    for (const QVariant &bad : {QVariant(12.5), QVariant(qQNaN()), QVariant("loud")}) {
        QVariantList gains(15, 0.0);
        gains[7] = bad;
        // Puts the old status back, so that the message is shown to come from this value and not
        // from the one before.
        s.report(before);
        s.setEqPoint(gains);
        EXPECT_EQ(s.status(), "EQ bands must be within −12 to +12 dB.");
        EXPECT_FALSE(s.canUndo());
    }
    // Cut the first 200 ms: playhead 300 is source time 500, where the bundle
    // already has a point; its gains are replaced in one step.
    s.select(0, 200);
    s.removeSelection();
    // The removal is an undo step of its own, made before the EQ step, so the undo further down
    // takes back the gains but leaves the cut, and the playhead still stands on source 500.
    s.scrubOutput(300);
    QVariantList gains(15, -2.0);
    s.setEqPoint(gains);
    EXPECT_EQ(s.status(), "EQ point staged at the original source time.");
    EXPECT_EQ(s.eqBands(), gains);
    // Still one point: staging at a time that already has one must not add a duplicate.
    EXPECT_EQ(s.eqPoints().size(), 1);
    s.undo();
    EXPECT_EQ(s.eqBands(), QVariantList(15, 1.0));
    s.redo();
    // A new time goes in order; removal takes it out again.
    s.scrubOutput(50); // source 250
    s.setEqPoint(QVariantList(15, 3.0));
    ASSERT_EQ(s.eqPoints().size(), 2);
    // The later addition comes first in the list because points are kept in order of source time,
    // 250 before 500.
    EXPECT_EQ(s.eqPoints().at(0).toMap().value("sourceTime").toLongLong(), 250);
    s.removeEqPoint(250);
    EXPECT_EQ(s.status(), "EQ point removed.");
    EXPECT_EQ(s.eqPoints().size(), 1);
    s.report(before);
    // No point exists at this time, so nothing is removed and the status stays as it was.
    s.removeEqPoint(251);
    EXPECT_EQ(s.status(), before);
}

TEST_F(BundleTimeline, TrackMixNeedsCapturedAudioAndAValidGain) {
    BundleSession &s = session();
    // The gain is valid and the mute would be a real change, so only the track can be the reason
    // for refusal: track 2 has no audio, and 3 and -1 lie outside the three rows.
    s.setTrackMix(2, true, false, 0);
    s.setTrackMix(3, true, false, 0);
    s.setTrackMix(-1, true, false, 0);
    EXPECT_FALSE(s.canUndo());
    // Here the track is fine and the gain is not. The refusal comes with a message, and neither
    // the history nor the old gain may change.
    s.setTrackMix(1, false, false, 13);
    EXPECT_EQ(s.status(), "Invalid track gain or EQ count.");
    EXPECT_FALSE(s.canUndo());
    EXPECT_EQ(gainOf(1), 0.0);
    s.setTrackMix(1, false, false, -4);
    EXPECT_EQ(s.status(), "Track mix staged. Preview Mix to listen.");
    EXPECT_TRUE(s.edited());
}

// The clip can be pasted only while the session's own copy is still what the system clipboard
// holds. The test needs a running QGuiApplication, because the clipboard belongs to the
// application and is shared by both sessions.
TEST_F(BundleTimeline, AnotherCopyOnTheClipboardEndsPaste) {
    BundleSession &s = session();
    QSignalSpy clipboard(&s, &BundleSession::clipboardChanged);
    s.select(100, 200);
    ASSERT_TRUE(s.copySelection());
    EXPECT_TRUE(s.canPaste());
    // A lower bound and not an exact count, as one copy may cause more than one notification.
    EXPECT_GE(clipboard.count(), 1);
    // The clipboard owns this object and may invalidate it when its contents change, so it is read
    // before the text below replaces it.
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->text(), "Tonewright synchronized bundle selection");
    EXPECT_EQ(data->data("application/x-lyro-tonewright-bundle-clip").size(), 38);
    const int before = static_cast<int>(clipboard.count());
    QGuiApplication::clipboard()->setText("someone else's copy");
    EXPECT_GT(clipboard.count(), before);
    EXPECT_FALSE(s.canPaste());
    s.select(0, 0);
    // With the clip no longer valid, paste has to do nothing at all, not even add an undo step.
    s.paste();
    EXPECT_FALSE(s.canUndo());
    // A copy from a second session does not paste into this one either.
    Session second;
    StandIn other;
    other.bundle = standIn.bundle;
    ASSERT_TRUE(openHandMade(*second.session, other));
    // Both sessions have the same bundle open and copy the same range, so the content cannot tell
    // the copies apart. The order of the two copies decides: the second session copies last and
    // keeps the right to paste.
    second.session->select(0, 100);
    s.select(0, 100);
    ASSERT_TRUE(s.copySelection());
    ASSERT_TRUE(second.session->copySelection());
    EXPECT_FALSE(s.canPaste());
    EXPECT_TRUE(second.session->canPaste());
}

// The typed length starts at the playhead: 300 + 250 gives 550. A comma is accepted as the decimal
// sign, and the status repeats the length in seconds with three decimals.
TEST_F(BundleTimeline, TypedSelectionLengths) {
    BundleSession &s = session();
    s.scrubOutput(300);
    EXPECT_TRUE(s.setSelectionDuration("0,25"));
    EXPECT_EQ(s.status(), "Selection · 0.250 seconds");
    EXPECT_EQ(s.selectionStart(), 300);
    EXPECT_EQ(s.selectionEnd(), 550);
    // Longer than the output: capped, and pulled back to end inside it.
    EXPECT_TRUE(s.setSelectionDuration("2,5"));
    EXPECT_EQ(s.status(), "Selection · 1.000 seconds");
    EXPECT_EQ(s.selectionStart(), 0);
    EXPECT_EQ(s.selectionEnd(), 1000);
    // A unit after the number is refused. The call returns false and the selection from the
    // previous entry stays.
    EXPECT_FALSE(s.setSelectionDuration("2.6 s"));
    EXPECT_EQ(s.status(), "Use seconds with up to three decimal places, such as 2.6.");
    EXPECT_EQ(s.selectionEnd(), 1000);
}

TEST_F(BundleTimeline, EqStripAndRegionsFollowTheStagedSpans) {
    BundleSession &s = session();
    s.setSelectedTrack(1);
    // One millisecond before the bundle's point at source 500 the bands are still flat; the
    // point's gains apply from 500 itself.
    s.scrubOutput(499);
    EXPECT_EQ(s.eqBands(), QVariantList(15, 0.0));
    s.scrubOutput(500);
    EXPECT_EQ(s.eqBands(), QVariantList(15, 1.0));
    // Paste 400..600 at the end: the point at 500 now plays twice.
    s.select(400, 600);
    ASSERT_TRUE(s.copySelection());
    s.select(1000, 1000);
    s.paste();
    const QVariantList points = s.eqPoints();
    ASSERT_EQ(points.size(), 2);
    EXPECT_EQ(points.at(0).toMap(), (QVariantMap{{"sourceTime", qint64(500)}, {"outputTime", qint64(500)}}));
    // The pasted copy starts at output 1000 with source 400, so source 500 plays again at 1000 +
    // (500 - 400) = 1100. It is the same point shown twice, hence the equal source times.
    EXPECT_EQ(points.at(1).toMap(), (QVariantMap{{"sourceTime", qint64(500)}, {"outputTime", qint64(1100)}}));
    EXPECT_EQ(regionsOf(s), (QList<QPair<qint64, qint64>>{{0, 1000}, {1000, 1200}}));
    EXPECT_EQ(s.timelinePosition(), 1000); // source 400
    // Although the playhead is past output 500, the bands are flat again, because they follow the
    // source time and 400 lies before the point.
    EXPECT_EQ(s.eqBands(), QVariantList(15, 0.0));
    // Remove the source time 450..550 everywhere it plays: the point is gone
    // from the strip but still in the mix.
    s.select(450, 550);
    s.removeSelection();
    // The first removal shortened the output by 100 ms and moved the pasted part to 900..1100, so
    // its source 450..550 now plays at 950..1050.
    s.select(950, 1050);
    s.removeSelection();
    EXPECT_TRUE(s.eqPoints().isEmpty());
    // The bands keep their full count of 15 even when the strip has no point to show.
    EXPECT_EQ(s.eqBands().size(), 15);
}

} // namespace
