// The MP4 atom map: ffmpeg's chaptered M4A and its byte patches, hand-built
// atoms at every bound, and python3-mutagen as the judge of the chapter list.
#include "media/mp4_reports.h"

#include "mp4_fixtures.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace mp4test;
using tonewright::mp4AtomMap;

// A missing key gives an empty list, so a wrong map shows up in the size checks rather than as a
// bad access.
QVariantList list(const QVariantMap &map, const char *key) { return map.value(QLatin1String(key)).toList(); }

// GoogleTest builds a new fixture for each test, so neither the directory nor the cached ch.m4a is
// shared between tests.
class Mp4AtomMap : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs without its
    // directory.
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    QString file(const QString &name, const Bytes &bytes) const {
        const QString path = dir_.filePath(name);
        // ASSERT cannot be used in a function that returns a value, so a failed write is recorded
        // and the path is returned all the same.
        EXPECT_TRUE(writeFile(path, bytes));
        return path;
    }
    // Each call reuses the name x.mp4, so a test that needs two files at once must name them
    // through file().
    QVariantMap mapOf(const Bytes &bytes) const { return mp4AtomMap(file("x.mp4", bytes), "Mp4", nullptr); }

    // ch.m4a, made once per test.
    QString chM4a() {
        // After a failed attempt the path stays empty, so the next call tries again and reports
        // again.
        if (chM4a_.isEmpty()) chM4a_ = makeChapterM4a(dir_.path());
        EXPECT_FALSE(chM4a_.isEmpty()) << "ffmpeg could not write ch.m4a";
        return chM4a_;
    }

    QTemporaryDir dir_;
    QString chM4a_;
};

TEST_F(Mp4AtomMap, FfmpegChapterM4aIsWalkedCompletely) {
    const QVariantMap map = mp4AtomMap(chM4a(), "Mp4", nullptr);
    EXPECT_EQ(map.value("status"), "passed");
    EXPECT_EQ(map.value("topologyStatus"), "passed");
    // The count in this sentence is of rows, not just atoms: 52 atoms, 2 chapter entries and 1
    // track reference make 55.
    EXPECT_EQ(map.value("detail"), "55 bounded atoms inspected; payloads are not universally validated.");
    EXPECT_EQ(map.value("scope"), tonewright::kAtomMapScope);

    const QVariantList nodes = list(map, "nodes");
    ASSERT_EQ(nodes.size(), 55);
    int atoms = 0, entries = 0, refs = 0;
    QStringList fileLevel;
    for (int i = 0; i < nodes.size(); ++i) {
        const QVariantMap n = nodes[i].toMap();
        EXPECT_EQ(n.value("id").toLongLong(), i);
        // The to...() conversions would hide a changed type, so the stored type is checked on its
        // own. An atom's size is a LongLong but a chapter entry's size is an Int.
        EXPECT_EQ(n.value("id").typeId(), QMetaType::LongLong);
        EXPECT_EQ(n.value("parent").typeId(), QMetaType::Int);
        EXPECT_EQ(n.value("depth").typeId(), QMetaType::Int);
        EXPECT_EQ(n.value("offset").typeId(), QMetaType::LongLong);
        const QString type = n.value("type").toString();
        if (type == "chpl-entry") {
            ++entries;
            EXPECT_EQ(n.value("size").typeId(), QMetaType::Int);
            // An entry has no size field of its own in the atom sense, so its row has no size
            // encoding.
            EXPECT_FALSE(n.contains("sizeEncoding"));
        } else if (type == "chap-ref") {
            ++refs;
            EXPECT_EQ(n.value("size").toInt(), 4);
        } else {
            ++atoms;
            EXPECT_EQ(n.value("size").typeId(), QMetaType::LongLong);
            EXPECT_EQ(n.value("sizeEncoding"), "standard");
        }
        if (n.value("parent").toInt() == -1)
            fileLevel << QStringLiteral("%1@%2:%3").arg(type).arg(n.value("offset").toLongLong()).arg(n.value("size").toLongLong());
    }
    EXPECT_EQ(atoms, 52);
    EXPECT_EQ(entries, 2);
    EXPECT_EQ(refs, 1);
    // The four file-level atoms follow each other without a gap: 0 + 28 = 28, 28 + 8 = 36, 36 +
    // 48442 = 48478, and 48478 + 1907 = 50385, the size of the file.
    EXPECT_EQ(fileLevel, QStringList({"ftyp@0:28", "free@28:8", "mdat@36:48442", "moov@48478:1907"}));

    const QVariantMap moov = nodeOf(map, "moov");
    EXPECT_EQ(moov.value("label"), "moov · 1907 bytes");
    // A type with a byte outside printable ASCII is shown in hex; 0xa9 followed by "nam" becomes
    // 0xa96e616d. It is at depth 4 below moov, udta, meta and ilst.
    const QVariantMap nam = nodeOf(map, "0xa96e616d");
    EXPECT_EQ(nam.value("depth").toInt(), 4);
    EXPECT_EQ(nodeOf(map, "data").value("parent").toInt(), nam.value("id").toInt()); // item atoms are walked

    const QVariantMap chap = nodeOf(map, "chap");
    EXPECT_EQ(chap.value("detail"), "Chapter track reference · IDs 2");
    const QVariantMap ref = nodeOf(map, "chap-ref");
    EXPECT_EQ(ref.value("label"), "Chapter track ID 2");
    // The first track ID lies directly behind the 8-byte header of chap, and each ID takes 4
    // bytes.
    EXPECT_EQ(ref.value("offset").toLongLong(), chap.value("offset").toLongLong() + 8);
    const QVariantMap chpl = nodeOf(map, "chpl");
    EXPECT_EQ(chpl.value("detail"), "Nero chapter list · 2 entries");
    // The last argument of nodeOf picks the occurrence, counted from zero, so 1 is the second
    // entry although its label says Chapter 2.
    EXPECT_EQ(nodeOf(map, "chpl-entry", 1).value("label"), "Chapter 2 · 1.000 s · Verse");
    // An entry is an 8-byte start, a length byte and the title: 8 + 1 + 5 for "Intro" is 14.
    EXPECT_EQ(nodeOf(map, "chpl-entry").value("size").toInt(), 14);

    const QVariantList models = list(map, "chapterModels");
    ASSERT_EQ(models.size(), 2);
    // The models come in file order, the track reference in trak before the list in udta. The test
    // of the corrupt list relies on this when it takes model 1.
    const QVariantMap reference = models[0].toMap();
    EXPECT_EQ(reference.value("kind"), "quicktime-track-reference");
    EXPECT_EQ(reference.value("path"), "moov/trak/tref/chap");
    EXPECT_EQ(reference.value("status"), "references-only");
    EXPECT_EQ(reference.value("trackIds").toList().value(0).typeId(), QMetaType::UInt);
    EXPECT_EQ(reference.value("count").typeId(), QMetaType::LongLong);
    const QVariantMap list1 = models[1].toMap();
    EXPECT_EQ(list1.value("kind"), "nero-chpl");
    EXPECT_EQ(list1.value("path"), "moov/udta/chpl");
    EXPECT_EQ(list1.value("status"), "parsed");
    EXPECT_EQ(list1.value("version"), 1);
    EXPECT_EQ(list1.value("count").toLongLong(), 2);
    const QVariantList chapters = list1.value("chapters").toList();
    ASSERT_EQ(chapters.size(), 2);
    EXPECT_EQ(chapters[1].toMap().value("start100ns").typeId(), QMetaType::ULongLong);
    // Starts are in units of 100 ns, so one second is 10,000,000.
    EXPECT_EQ(chapters[1].toMap().value("start100ns").toULongLong(), 10000000u);

    // python3-mutagen reads the same chapter list.
    const auto judge = lyrotest::runProcess(
        "/usr/bin/python3",
        {"-c", "import sys\nfrom mutagen.mp4 import MP4\nfor c in MP4(sys.argv[1]).chapters: print(repr(c.start), c.title)",
         chM4a().toStdString()});
    // The test fails, and is not skipped, where python3 or mutagen is not installed; the judge's
    // error output is shown then.
    ASSERT_EQ(judge.exitCode, 0) << judge.err;
    // Python's repr prints 0.0 and 1.0, which one fixed decimal reproduces. A start such as 1.25 s
    // would need another format here to match.
    QString ours;
    for (const QVariant &c : chapters)
        ours += QStringLiteral("%1 %2\n")
                    .arg(QString::number(double(c.toMap().value("start100ns").toULongLong()) / 1e7, 'f', 1),
                         c.toMap().value("title").toString());
    EXPECT_EQ(QString::fromStdString(judge.out), ours);
}

// A byte patch of ch.m4a and what the atom map makes of it.
struct Patch {
    const char *name;
    // The second argument is the file offset of the chpl atom. The patch changes the bytes in
    // place and may also make the file longer.
    void (*apply)(Bytes &bytes, qint64 chpl);
    const char *status, *topology, *detail;
    const char *chplStatus; // the chapter list model's status, or nullptr
    // The number of chapters the model still holds, which for a corrupt list are the ones read
    // before the problem.
    int chplCount;
};

TEST_F(Mp4AtomMap, ChapterListPatchesOfFfmpegM4a) {
    const Bytes original = readFile(chM4a());
    const qint64 chpl = offsetOf(mp4AtomMap(chM4a(), "Mp4", nullptr), "chpl");
    // The list is 45 bytes, a 17-byte head and two entries of 14, and 50340 + 45 = 50385 is the
    // end of the file. So with count 3 there are no bytes left for a third entry, and with count 1
    // the second entry is left over as trailing bytes.
    ASSERT_EQ(chpl, 50340);
    // chpl payload: version 1 (byte 8), count at 16, entry 1 at 17 (start, length 5, "Intro"), entry 2 at 31.
    const Patch patches[] = {
        {"appended", [](Bytes &b, qint64) { b += Bytes(5, 'x'); }, "failed", "failed",
         "Truncated MP4 atom header at byte 50385", "parsed", 2},
        {"Versa", [](Bytes &b, qint64 c) { put(b, c + 31 + 9 + 4, "a"); }, "passed", "passed",
         "55 bounded atoms inspected; payloads are not universally validated.", "parsed", 2},
        {"version 2", [](Bytes &b, qint64 c) { b[c + 8] = 2; }, "unverified", "passed",
         "A recognized chapter representation uses an unsupported version.", "unverified", 0},
        {"first start 2 s", [](Bytes &b, qint64 c) { put(b, c + 17, be64(20000000)); }, "failed", "passed",
         "MP4 atom extents are bounded, but a chapter-list payload is malformed.", "corrupt", 1},
        {"title not UTF-8", [](Bytes &b, qint64 c) { b[c + 17 + 9] = char(0xC3); }, "failed", "passed",
         "MP4 atom extents are bounded, but a chapter-list payload is malformed.", "corrupt", 0},
        {"title with NUL", [](Bytes &b, qint64 c) { b[c + 31 + 9] = 0; }, "failed", "passed",
         "MP4 atom extents are bounded, but a chapter-list payload is malformed.", "corrupt", 1},
        {"count 3", [](Bytes &b, qint64 c) { b[c + 16] = 3; }, "failed", "passed",
         "MP4 atom extents are bounded, but a chapter-list payload is malformed.", "corrupt", 2},
        {"count 1", [](Bytes &b, qint64 c) { b[c + 16] = 1; }, "failed", "passed",
         "MP4 atom extents are bounded, but a chapter-list payload is malformed.", "corrupt", 1},
    };
    // The expected counts follow from where reading stops. A first start of 2 s is found out at
    // entry 2, which starts at 1 s, so one entry stays. A bad title in entry 1 leaves none, and a
    // NUL in entry 2 leaves one.
    for (const auto &p : patches) {
        SCOPED_TRACE(p.name);
        // Each patch needs its own copy, or it would be applied on top of the earlier ones.
        Bytes bytes = original;
        p.apply(bytes, chpl);
        const QVariantMap map = mapOf(bytes);
        EXPECT_EQ(map.value("status"), p.status);
        // The topology status judges the atom extents alone. Damage inside the chapter list leaves
        // it passed; the appended bytes, which form no atom, fail it.
        EXPECT_EQ(map.value("topologyStatus"), p.topology);
        EXPECT_EQ(map.value("detail"), p.detail);
        // Without a matching model this map stays empty, and the status comparison below then
        // fails.
        QVariantMap model;
        for (const QVariant &m : list(map, "chapterModels"))
            if (m.toMap().value("kind") == "nero-chpl") model = m.toMap();
        EXPECT_EQ(model.value("status"), p.chplStatus);
        EXPECT_EQ(model.value("chapters").toList().size(), p.chplCount);
    }
}

TEST_F(Mp4AtomMap, CorruptChapterListKeepsTheEntriesReadBeforeTheProblem) {
    Bytes bytes = readFile(chM4a());
    // Entry 1 begins 17 bytes into the atom with its start time. Setting it to 2 s puts entry 2,
    // at 1 s, out of order. The offset is fixed because the patch test above asserts that chpl
    // lies at 50340.
    put(bytes, 50340 + 17, be64(20000000));
    const QVariantMap map = mapOf(bytes);
    const QVariantMap model = list(map, "chapterModels").value(1).toMap();
    EXPECT_EQ(model.value("status"), "corrupt");
    EXPECT_EQ(model.value("detail"), "MP4 chpl chapter starts are out of order at entry 2");
    EXPECT_EQ(model.value("version"), 1);
    // The count is of the entries kept, not the 2 that the atom itself still states.
    EXPECT_EQ(model.value("count").toLongLong(), 1);
    EXPECT_EQ(model.value("chapters").toList().value(0).toMap().value("title"), "Intro");
    EXPECT_EQ(model.value("offset").toLongLong(), 50340);
    EXPECT_EQ(model.value("size").toLongLong(), 45);
    const QVariantMap row = nodeOf(map, "chpl");
    EXPECT_TRUE(row.value("problem").toBool());
    EXPECT_EQ(row.value("detail"), "MP4 chpl chapter starts are out of order at entry 2");
    EXPECT_EQ(nodeOf(map, "chpl-entry").value("label"), "Chapter 1 · 2.000 s · Intro");
    // nodeOf gives an empty map when there is no such row, so this shows that the rejected entry
    // got no row.
    EXPECT_TRUE(nodeOf(map, "chpl-entry", 1).isEmpty());
}

// --- hand-built files ---

// `count` free atoms inside one moov: count + 1 rows.
Bytes moovOfFrees(int count) {
    Bytes payload;
    // Each free atom is a bare 8-byte header, so callers can strip the moov header with mid(8) and
    // reuse the children in another container.
    for (int i = 0; i < count; ++i) payload += atom("free");
    return atom("moov", payload);
}

// Containers nested to `depth` (the outermost at depth 0) around `innermost`.
Bytes nested(int depth, const Bytes &innermost) {
    Bytes inner = innermost;
    // Wrapping goes from the inside out. nested(12, free) puts twelve moov atoms at depths 0 to 11
    // and the free atom at depth 12, 13 rows in all.
    for (int i = 0; i < depth; ++i) inner = atom("moov", inner);
    return inner;
}

Bytes chpl(std::uint8_t version, const Bytes &body) {
    // The body starts with the count byte. Version 1 has four more bytes before it, so the count
    // is at byte 16 of the atom there and at byte 12 in version 0. Other versions are built like
    // version 0.
    return atom("chpl", char(version) + Bytes(3, '\0') + (version == 1 ? Bytes(4, '\0') : Bytes()) + body);
}

// The title length is a single byte, so a title passed in here must not be longer than 255 bytes.
Bytes chplEntry(std::uint64_t start, const Bytes &title) { return be64(start) + char(title.size()) + title; }

struct Edge {
    const char *name;
    Bytes bytes;
    const char *status;
    const char *detail;
};

TEST_F(Mp4AtomMap, BoundsAndMalformedStructure) {
    // A uuid atom has 16 more type bytes behind its 8-byte header, so 24 is the smallest valid
    // size and 23 is one short. The row using it adds a byte behind the atom, which leaves the
    // size field as the thing that is wrong.
    const Bytes uuidShort = be32(23) + Bytes("uuid") + Bytes(15, 'u');
    const Bytes uuidFull = be32(24) + Bytes("uuid") + Bytes(16, 'u');
    // A size field of 1 means that a 64-bit size follows the type. The header is then 16 bytes,
    // and with 4 bytes of payload the size is 20.
    const Bytes extended = be32(1) + Bytes("free") + be64(20) + Bytes(4, 'e');
    // The row cases are built to land on the bound. With chapters, moov, 1,020 frees, udta and
    // chpl make 1,023 rows, so the first entry fits and the second does not. With references,
    // moov, the frees, trak, tref and chap already make 1,024, so the first reference is one too
    // many.
    const Edge edges[] = {
        {"1,024 rows", moovOfFrees(1023), "passed", "1024 bounded atoms inspected; payloads are not universally validated."},
        {"1,025 rows", moovOfFrees(1024), "unverified", "MP4 atom display exceeds the 1,024-node bound"},
        {"chapter rows count", atom("moov", moovOfFrees(1020).mid(8) + atom("udta", chpl(0, char(2) + chplEntry(0, "a") + chplEntry(1, "b")))),
         "unverified", "MP4 chapter display exceeds the 1,024-node bound"},
        {"reference rows count",
         atom("moov", moovOfFrees(1020).mid(8) + atom("trak", atom("tref", atom("chap", be32(1) + be32(2))))),
         "unverified", "MP4 chapter reference display exceeds the 1,024-node bound"},
        {"depth 12 leaf", nested(12, atom("free")), "passed", "13 bounded atoms inspected; payloads are not universally validated."},
        {"depth 12 empty container", nested(12, atom("moov")), "passed", "13 bounded atoms inspected; payloads are not universally validated."},
        {"depth 12 container with a child", nested(13, atom("free")), "unverified",
         "MP4 atom nesting exceeds the 12-level inspection bound"},
        {"stray bytes", atom("free") + Bytes(7, '\0'), "failed", "Truncated MP4 atom header at byte 8"},
        {"size 0 at file level", atom("free") + be32(0) + Bytes("mdat") + Bytes(100, 'm'), "passed",
         "2 bounded atoms inspected; payloads are not universally validated."},
        {"size 0 in a container", atom("moov", atom("free") + be32(0) + Bytes("free")) + atom("free"), "failed",
         "MP4 zero-size atom is not at file level"},
        {"size field 7", atom("free") + be32(7) + Bytes("free"), "failed", "MP4 atom free exceeds its parent at byte 8"},
        {"past the parent", atom("moov", be32(9) + Bytes("free")) + Bytes(1, '\0'), "failed",
         "MP4 atom free exceeds its parent at byte 8"},
        {"short uuid", uuidShort + Bytes(1, '\0'), "failed", "MP4 atom uuid exceeds its parent at byte 0"},
        {"uuid", uuidFull, "passed", "1 bounded atoms inspected; payloads are not universally validated."},
        {"extended size", extended, "passed", "1 bounded atoms inspected; payloads are not universally validated."},
        {"extended size cut", be32(1) + Bytes("free") + Bytes(4, '\0'), "failed", "Truncated MP4 extended atom size"},
        {"extended below its header", be32(1) + Bytes("free") + be64(15), "failed",
         "MP4 atom free exceeds its parent at byte 0"},
        {"meta cut", atom("meta", Bytes(2, '\0')), "failed", "Truncated MP4 meta version/flags"},
        {"chap of 0 bytes", atom("moov", atom("tref", atom("chap"))), "failed", "Invalid MP4 tref/chap track-reference extent"},
        {"chap of 6 bytes", atom("moov", atom("tref", atom("chap", Bytes(6, '\1')))), "failed",
         "Invalid MP4 tref/chap track-reference extent"},
        {"chap of 1,028 bytes", atom("moov", atom("tref", atom("chap", Bytes(1028, '\1')))), "failed",
         "Invalid MP4 tref/chap track-reference extent"},
        {"chap outside tref", atom("moov", atom("chap")), "passed", "2 bounded atoms inspected; payloads are not universally validated."},
        {"unsupported outranks malformed", atom("udta", chpl(0, Bytes(1, 1)) + chpl(2, Bytes(1, 0))), "unverified",
         "A recognized chapter representation uses an unsupported version."},
    };
    // The padding bytes in some rows matter. In "past the parent" the byte behind moov gives the
    // file room for the 9-byte child, so it is the parent's end that is crossed and not the
    // file's.
    for (const auto &e : edges) {
        SCOPED_TRACE(e.name);
        const QVariantMap map = mapOf(e.bytes);
        EXPECT_EQ(map.value("status"), e.status);
        EXPECT_EQ(map.value("detail"), e.detail);
        // The expected topology is read from the sentence: "inspected" and "recognized" are the
        // results with intact atoms. Exceeding a display bound gives status unverified but
        // topology failed. A row expecting the malformed chapter-list sentence would need this
        // rule extended, since that sentence has neither word while its topology is passed.
        EXPECT_EQ(map.value("topologyStatus"),
                  QString(e.detail).contains("inspected") || QString(e.detail).contains("recognized") ? "passed" : "failed");
    }
}

TEST_F(Mp4AtomMap, SizeEncodingsAndTypeTexts) {
    // The sizes add up from the inside: data 8 + 8 = 16, the item 24, ilst 32, meta 8 + 4 + 32 =
    // 44 with its version and flags, udta 52, moov 60. The string is split after \xa9 because the
    // A of ART would otherwise be read as another hex digit.
    const QVariantMap map = mapOf(atom("moov", atom("udta", atom("meta", Bytes(4, '\0') + atom("ilst", atom("\xa9" "ART", atom("data", Bytes(8, 'd'))))))) +
                                  be32(1) + Bytes("free") + be64(16) + be32(0) + Bytes("mdat") + Bytes(3, 'm'));
    EXPECT_EQ(map.value("status"), "passed");
    QStringList rows;
    for (const QVariant &n : list(map, "nodes"))
        rows << QStringLiteral("%1 %2 %3 %4")
                    .arg(n.toMap().value("depth").toInt())
                    .arg(n.toMap().value("type").toString(), n.toMap().value("sizeEncoding").toString())
                    .arg(n.toMap().value("size").toLongLong());
    // The extended free atom is just its 16-byte header, and the mdat with size field 0 takes the
    // rest of the file, 8 + 3 = 11 bytes. The item type is in hex because of its first byte.
    EXPECT_EQ(rows, QStringList({"0 moov standard 60", "1 udta standard 52", "2 meta standard 44", "3 ilst standard 32",
                                 "4 0xa9415254 standard 24", "5 data standard 16", "0 free extended 16",
                                 "0 mdat to-end 11"}));
}

TEST_F(Mp4AtomMap, ChapterListPayloads) {
    struct Case {
        const char *name;
        Bytes after; // file bytes behind the udta
        Bytes chplAtom;
        const char *status, *detail;
        // A version of -1 means that the header was too short for a version to be reported.
        int version, count;
    };
    // In the two cases of version 1 with 8 bytes, the payload ends just where the count belongs,
    // so the count comes from the first byte behind the atom. A 0 there gives trailing bytes; a 1
    // starts an entry whose title cannot fit in the atom. The overlong case, C0 AF, is a two-byte
    // form of '/' that UTF-8 forbids.
    const Case cases[] = {
        {"version 0, count 0", {}, chpl(0, Bytes(1, '\0')), "parsed", "", 0, 0},
        {"equal starts", {}, chpl(0, char(2) + chplEntry(5, "a") + chplEntry(5, "b")), "parsed", "", 0, 2},
        {"empty title", {}, chpl(1, char(1) + chplEntry(0, "")), "parsed", "", 1, 1},
        {"smaller start at entry 3", {},
         chpl(0, char(3) + chplEntry(5, "a") + chplEntry(6, "b") + chplEntry(4, "c")), "corrupt",
         "MP4 chpl chapter starts are out of order at entry 3", 0, 2},
        {"4-byte payload", {}, atom("chpl", Bytes(4, '\0')), "corrupt",
         "Truncated MP4 chpl chapter-list header at byte 16", -1, 0},
        {"version 1 of 5 bytes", {}, atom("chpl", Bytes("\1\0\0\0\0", 5)), "corrupt", "Truncated MP4 chpl version-1 header", 1, 0},
        {"version 1 of 8 bytes, count 0 behind it", Bytes(1, '\0'), atom("chpl", Bytes("\1\0\0\0\0\0\0\0", 8)), "corrupt",
         "MP4 chpl has unexpected trailing bytes", 1, 0},
        {"version 1 of 8 bytes, count 1 behind it", Bytes("\1", 1) + Bytes(40, 'z'), atom("chpl", Bytes("\1\0\0\0\0\0\0\0", 8)),
         "corrupt", "MP4 chpl title exceeds its atom at entry 1", 1, 0},
        {"entry cut by the file", {}, chpl(0, char(1) + Bytes(4, '\0')), "corrupt", "Truncated MP4 chpl chapter entry 1", 0, 0},
        {"trailing bytes", {}, chpl(0, char(1) + chplEntry(0, "a") + "zz"), "corrupt", "MP4 chpl has unexpected trailing bytes", 0, 1},
        {"NUL in title", {}, chpl(0, char(1) + chplEntry(0, Bytes("a\0b", 3))), "corrupt",
         "Invalid MP4 chpl title text at entry 1", 0, 0},
        {"overlong UTF-8", {}, chpl(0, char(1) + chplEntry(0, "\xc0\xaf")), "corrupt",
         "Invalid MP4 chpl title text at entry 1", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Entries are bounded by the file, the title by the atom; bytes behind
        // the udta that are no atom fail the walk afterwards.
        const QVariantMap walked = mapOf(atom("udta", c.chplAtom) + c.after);
        const QVariantList models = list(walked, "chapterModels");
        EXPECT_EQ(walked.value("topologyStatus"), c.after.isEmpty() ? "passed" : "failed");
        // The model must be there even when the walk fails later on the bytes behind the udta.
        ASSERT_EQ(models.size(), 1);
        const QVariantMap model = models[0].toMap();
        EXPECT_EQ(model.value("status"), c.status);
        EXPECT_EQ(model.value("detail").toString(), c.detail);
        EXPECT_EQ(model.value("version"), c.version);
        EXPECT_EQ(model.value("count").toLongLong(), c.count);
        // For a corrupt list the row shows the problem in place of the entry count, so this
        // sentence is checked for parsed lists alone.
        if (QString(c.status) == "parsed") {
            EXPECT_EQ(nodeOf(walked, "chpl").value("detail"), QStringLiteral("Nero chapter list · %1 entries").arg(c.count));
        }
    }
}

TEST_F(Mp4AtomMap, TwoChapterListsGiveTwoModelsInFileOrder) {
    // The first udta is at file level and the second inside moov. The path names the containers
    // actually passed through, so the two lists can be told apart.
    const QVariantMap map = mapOf(atom("udta", chpl(0, char(1) + chplEntry(0, "one"))) +
                                  atom("moov", atom("udta", chpl(1, char(1) + chplEntry(7, "two")))));
    const QVariantList models = list(map, "chapterModels");
    ASSERT_EQ(models.size(), 2);
    EXPECT_EQ(models[0].toMap().value("path"), "udta/chpl");
    EXPECT_EQ(models[1].toMap().value("path"), "moov/udta/chpl");
    EXPECT_EQ(models[1].toMap().value("chapters").toList().value(0).toMap().value("title"), "two");
}

TEST_F(Mp4AtomMap, FilesThatAreNotWalked) {
    // The bytes are a valid MP4 file, so it is the format name that decides here. The name is
    // compared with its case: "mp4" is turned away just like "Mp3".
    const QString mp4 = file("a.mp4", atom("free"));
    const QVariantMap other = mp4AtomMap(mp4, "Mp3", nullptr);
    // The whole map is compared, so an added key fails too. A file that is not walked has no
    // topologyStatus, and an unreadable one has no scope either.
    EXPECT_EQ(other, QVariantMap({{"status", "unverified"},
                                  {"detail", "No byte-level atom map for this format."},
                                  {"scope", "MP4/QuickTime atom map only"},
                                  {"nodes", QVariantList()},
                                  {"chapterModels", QVariantList()}}));
    EXPECT_EQ(mp4AtomMap(mp4, "mp4", nullptr).value("scope"), "MP4/QuickTime atom map only");
    const QVariantMap unreadable{{"status", "unverified"},
                                 {"detail", "MP4 file is unreadable or outside the 4 GiB limit."},
                                 {"nodes", QVariantList()},
                                 {"chapterModels", QVariantList()}};
    EXPECT_EQ(mp4AtomMap(file("empty.mp4", {}), "Mp4", nullptr), unreadable);
    EXPECT_EQ(mp4AtomMap(dir_.filePath("missing.mp4"), "Mp4", nullptr), unreadable);
    // A directory, an empty file and a missing file give the same answer; callers cannot tell them
    // apart from the map.
    EXPECT_EQ(mp4AtomMap(dir_.path(), "Mp4", nullptr), unreadable);

    auto cancel = tonewright::makeCancelFlag();
    // The flag is set before the call, so the result does not depend on timing. Unlike the unread
    // files above, a cancelled walk has a topologyStatus, and it is failed although nothing was
    // found wrong with the file.
    cancel->store(true);
    const QVariantMap cancelled = mp4AtomMap(mp4, "Mp4", cancel);
    EXPECT_EQ(cancelled.value("status"), "unverified");
    EXPECT_EQ(cancelled.value("topologyStatus"), "failed");
    EXPECT_EQ(cancelled.value("detail"), "Cancelled MP4 atom inspection");
}

TEST_F(Mp4AtomMap, ExactlyFourGibibytesIsWalkedAndOneByteMoreIsNot) {
    // Sparse files: all zero bytes read as one to-end atom.
    const QString path = dir_.filePath("big.mp4");
    const int fd = ::open(path.toLocal8Bit().constData(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // ftruncate makes the file longer without writing data, so on a file system with sparse files
    // the 4 x 2^30 bytes take next to no space.
    ASSERT_EQ(::ftruncate(fd, 4294967296LL), 0);
    const QVariantMap atLimit = mp4AtomMap(path, "Mp4", nullptr);
    EXPECT_EQ(atLimit.value("status"), "passed");
    // The first four zero bytes are a size field of 0, which means to the end of the file, and the
    // next four are the type, shown in hex. The one atom therefore spans the whole file.
    EXPECT_EQ(nodeOf(atLimit, "0x00000000").value("size").toLongLong(), 4294967296LL);
    EXPECT_EQ(nodeOf(atLimit, "0x00000000").value("sizeEncoding"), "to-end");
    // The descriptor is still open, so the same file grows by one byte and just the limit
    // separates the two results.
    ASSERT_EQ(::ftruncate(fd, 4294967297LL), 0);
    ::close(fd);
    EXPECT_EQ(mp4AtomMap(path, "Mp4", nullptr).value("detail"), "MP4 file is unreadable or outside the 4 GiB limit.");
}

} // namespace
