// Chapter-list repair planning on the reports of ch.m4a's byte patches, and
// on reports edited in the test for every refusal and bound.
#include "media/mp4_chapter_plan.h"

#include "checked_report.h"
#include "mp4_fixtures.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

using namespace mp4test;
using tonewright::previewMp4ChapterListRepair;

const char *const kStep2 = "Repair requires a complete checked MP4 with a specific chapter-list/timeline conflict and "
                           "passing container/audio checks.";
// Shared by three cases: no target entries, more than 255 entries, and more than 900 layout nodes.
const char *const kBound = "Repair exceeds the chapter or atom review bound.";
// Covers titles over 255 bytes or containing NUL, and starts that are negative, infinite or beyond
// 900,000,000,000 seconds.
const char *const kTitles = "A proposed title or start time exceeds the MP4 list bounds.";
const char *const kModels = "Repair requires one ordinary chapter list and one matching chapter-track reference.";
const char *const kTopLevel = "This MP4 has a top-level atom outside the bounded repair contract.";
// Returned both for a movie atom over 16 MiB and for a finished copy over 4 GiB. The second limit
// applies to source plus rebuilt atom, not to the source alone.
const char *const kSize = "The movie atom or rebuilt copy exceeds the bounded repair size.";

class Mp4ListRepairPlan : public ::testing::Test {
protected:
    // The reports of ch.m4a, its Versa patch and its out-of-order patch, made once.
    static void SetUpTestSuite() {
        // Lives on the heap because it has to last from suite setup to teardown, across all tests.
        // Deleting it there removes the fixture files, while the reports remain usable as plain
        // maps.
        dir_ = new QTemporaryDir;
        const QString source = makeChapterM4a(dir_->path());
        ASSERT_FALSE(source.isEmpty());
        healthy_ = checkedReport(source);
        const Bytes original = readFile(source);
        Bytes versa = original;
        // The chpl atom starts at 50340. Its first entry begins at byte 17 and takes 8 bytes of
        // start, 1 of length and 5 of "Intro", so the second begins at 31. Nine more bytes lead to
        // "Verse", and four more to its last letter, which turns it into "Versa".
        put(versa, 50340 + 31 + 9 + 4, "a");
        ASSERT_TRUE(writeFile(dir_->filePath("versa.m4a"), versa));
        versa_ = checkedReport(dir_->filePath("versa.m4a"));
        Bytes order = original;
        // Overwrites the start of the first entry with 2 seconds in 100 ns units. The second entry
        // still starts at 1 second, so the list runs backwards at entry 2 and counts as malformed,
        // not merely as conflicting.
        put(order, 50340 + 17, be64(20000000));
        ASSERT_TRUE(writeFile(dir_->filePath("order.m4a"), order));
        order_ = checkedReport(dir_->filePath("order.m4a"));
    }
    static void TearDownTestSuite() { delete dir_; }

    static QTemporaryDir *dir_;
    // Shared by all tests, so they must stay unmodified. A test that needs an edited report works
    // on its own copy.
    static QVariantMap healthy_, versa_, order_;
};

QTemporaryDir *Mp4ListRepairPlan::dir_ = nullptr;
QVariantMap Mp4ListRepairPlan::healthy_, Mp4ListRepairPlan::versa_, Mp4ListRepairPlan::order_;

// A target entry as the timeline reports it, with times in seconds. The rows built by chapterRow
// use 100 ns units instead, so the same one-second start is 1 here and 10000000 there.
QVariantMap entry(double start, double end, const QString &title) {
    return {{"startTime", start}, {"endTime", end}, {"title", title}};
}

QVariantMap chapterRow(quint64 start, const QString &title) {
    return {{"start100ns", QVariant::fromValue(start)}, {"title", title}};
}

// report[row][key] = value
void setIn(QVariantMap &report, const QString &row, const QString &key, const QVariant &value) {
    // value() returns a copy, so the edited inner map has to be inserted again. If the row does
    // not exist, it is created with this single key.
    QVariantMap inner = report.value(row).toMap();
    inner.insert(key, value);
    report.insert(row, inner);
}

// Edits the layout's node whose "type" is `type`.
void editNode(QVariantMap &report, const QString &type, const std::function<void(QVariantMap &)> &edit) {
    // Each level is a copy that must be written back: node into list, list into layout, layout
    // into report. All nodes of the type are edited, and when none matches the report keeps its
    // content, so a misspelt type would leave a case untested.
    QVariantMap layout = report.value("containerLayout").toMap();
    QVariantList nodes = layout.value("nodes").toList();
    for (QVariant &n : nodes) {
        QVariantMap node = n.toMap();
        if (node.value("type") == type) {
            edit(node);
            n = node;
        }
    }
    layout.insert("nodes", nodes);
    report.insert("containerLayout", layout);
}

void setEntries(QVariantMap &report, const QVariantList &entries) { setIn(report, "chapterTimeline", "entries", entries); }

TEST_F(Mp4ListRepairPlan, ConflictingChapterListOfFfmpegM4a) {
    const QVariantMap plan = previewMp4ChapterListRepair(versa_);
    ASSERT_EQ(plan.value("ok"), true) << plan.value("error").toString().toStdString();
    const QVariantMap request = plan.value("request").toMap();
    // QVariantMap keeps its keys sorted, hence the alphabetical order. Comparing the whole list
    // also rules out additional keys, which matters because the copy writer refuses a request with
    // a key it does not expect.
    EXPECT_EQ(request.keys(), QStringList({"chplOffset", "chplSize", "chplVersion", "expectedOutputSize", "moovOffset",
                                           "moovSize", "reviewed", "sourcePath", "sourceSha256", "sourceSize",
                                           "targetEntries", "udtaOffset", "udtaSize"}));
    // The targets come from the chapter timeline, which still says "Verse". The damaged list
    // supplies only the rows to be removed.
    const QVariantList targets{entry(0, 1, "Intro"), entry(1, 3, "Verse")};
    // The three atoms are nested and all end with the file: 48478 + 1907, 50214 + 171 and 50340 +
    // 45 each give 50385. The output size adds the rebuilt movie atom, which is again 1907 bytes:
    // 50385 + 1907 = 52292.
    const QVariantMap expected{
        {"sourcePath", versa_.value("path")},
        {"sourceSha256", versa_.value("sourceSha256")},
        {"sourceSize", QVariant::fromValue<qint64>(50385)},
        {"moovOffset", QVariant::fromValue<qint64>(48478)},
        {"moovSize", QVariant::fromValue<qint64>(1907)},
        {"udtaOffset", QVariant::fromValue<qint64>(50214)},
        {"udtaSize", QVariant::fromValue<qint64>(171)},
        {"chplOffset", QVariant::fromValue<qint64>(50340)},
        {"chplSize", QVariant::fromValue<qint64>(45)},
        {"chplVersion", 1},
        {"targetEntries", targets},
        {"expectedOutputSize", QVariant::fromValue<qint64>(52292)},
        {"reviewed", false},
    };
    EXPECT_EQ(request, expected);
    // QVariant treats equal numbers of different types as equal, so the comparison above would
    // miss an int in place of a 64-bit value. The types are therefore checked separately.
    for (const auto &key : expected.keys()) EXPECT_EQ(request.value(key).typeId(), expected.value(key).typeId()) << key.toStdString();
    EXPECT_EQ(plan.value("removed").toList(), QVariantList({chapterRow(0, "Intro"), chapterRow(10000000, "Versa")}));
    EXPECT_EQ(plan.value("rebuilt").toList(), targets);
    EXPECT_EQ(plan.value("removedCorrupt"), false);
    EXPECT_EQ(plan.value("removedDetail"), "");
    EXPECT_EQ(plan.value("detail"),
              "Replace one conflicting chapter-list atom; preserve the chapter track and all media bytes at their "
              "original offsets. A new copy adds 1907 bytes of movie metadata and keeps the original unchanged.");
    EXPECT_EQ(previewMp4ChapterListRepair(versa_), plan); // no state: the same report plans the same
}

TEST_F(Mp4ListRepairPlan, MalformedChapterListOfFfmpegM4a) {
    const QVariantMap plan = previewMp4ChapterListRepair(order_);
    ASSERT_EQ(plan.value("ok"), true) << plan.value("error").toString().toStdString();
    // Reading stops at the entry that breaks the order, so just the first row is listed, with its
    // patched start of 2 seconds.
    EXPECT_EQ(plan.value("removed").toList(), QVariantList({chapterRow(20000000, "Intro")}));
    EXPECT_EQ(plan.value("removedCorrupt"), true);
    // The user has to see that the whole atom goes, including the part that could not be read. The
    // detail therefore gives its position, its size, the number of readable entries and the
    // parser's reason.
    EXPECT_EQ(plan.value("removedDetail"),
              "Delete the entire malformed chpl atom at byte 50340 (45 bytes). 1 complete entries were readable; the "
              "remaining bytes cannot be trusted. MP4 chpl chapter starts are out of order at entry 2");
    EXPECT_TRUE(plan.value("detail").toString().startsWith("Replace one malformed chapter-list atom;"));
}

TEST_F(Mp4ListRepairPlan, EveryRefusalInOrder) {
    struct Case {
        const char *name;
        std::function<void(QVariantMap &)> edit;
        const char *error;
    };
    // Each case spoils one aspect of a report that would otherwise plan, so the expected message
    // identifies the check that fired. Where an edit violates two rules, the message also fixes
    // which check comes first.
    const Case cases[] = {
        {"healthy file", [](QVariantMap &r) { r = healthy_; }, kStep2},
        {"samples unverified", [](QVariantMap &r) { setIn(r, "chapterSamples", "status", "unverified"); },
         "Repair needs independently verified referenced chapter text samples."},
        {"no path", [](QVariantMap &r) { r.remove("path"); }, kStep2},
        {"short hash", [](QVariantMap &r) { r.insert("sourceSha256", "abc"); }, kStep2},
        {"topology failed", [](QVariantMap &r) { setIn(r, "containerLayout", "topologyStatus", "failed"); }, kStep2},
        {"layout unverified", [](QVariantMap &r) { setIn(r, "containerLayout", "status", "unverified"); }, kStep2},
        {"decode failed", [](QVariantMap &r) { setIn(r, "audioDecode", "status", "failed"); }, kStep2},
        {"container unverified", [](QVariantMap &r) { setIn(r, "container", "status", "unverified"); }, kStep2},
        {"another timeline failure",
         [](QVariantMap &r) { setIn(r, "chapterTimeline", "detail", "Chapter text sample and demuxed timeline disagree at chapter 2."); },
         "Repair requires a complete demuxed timeline that specifically conflicts with a chapter list or exposes a "
         "malformed list."},
        {"no entries", [](QVariantMap &r) { setEntries(r, {}); }, kBound},
        {"cover picture",
         [](QVariantMap &r) {
             // Adds a second audio stream along with the picture. Both stream rules are now
             // broken, and the expected message shows that the unrelated stream is reported before
             // the audio count.
             QVariantList streams = r.value("streams").toList();
             streams.append(QVariantMap{{"type", "video"}, {"chapterTrack", false}});
             streams.append(QVariantMap{{"type", "audio"}});
             r.insert("streams", streams);
         },
         "An unrelated stream is present; this MP4 repair is unavailable."},
        {"two audio streams",
         [](QVariantMap &r) { r.insert("streams", r.value("streams").toList() + QVariantList{QVariantMap{{"type", "audio"}}}); },
         "Repair requires one audio stream and one referenced chapter text track."},
        {"parsed list, failed layout", [](QVariantMap &r) { setIn(r, "containerLayout", "status", "failed"); }, kModels},
        {"other chapter track", [](QVariantMap &r) {
             // Stream 1 is the chapter text track. With its id changed to 7, it no longer matches
             // the track that the audio's chapter reference in the layout names.
             QVariantList streams = r.value("streams").toList();
             QVariantMap track = streams[1].toMap();
             track.insert("trackId", QVariant::fromValue<quint64>(7));
             streams[1] = track;
             r.insert("streams", streams);
         }, kModels},
        {"top-level uuid", [](QVariantMap &r) { editNode(r, "free", [](QVariantMap &n) { n.insert("type", "uuid"); }); }, kTopLevel},
        {"extended moov", [](QVariantMap &r) { editNode(r, "moov", [](QVariantMap &n) { n.insert("sizeEncoding", "extended"); }); },
         kTopLevel},
        {"no chpl node", [](QVariantMap &r) { editNode(r, "chpl", [](QVariantMap &n) { n.insert("type", "chpX"); }); },
         "Repair requires one movie atom, one media atom and one chapter-list atom."},
        {"chpl beside udta", [](QVariantMap &r) { editNode(r, "chpl", [](QVariantMap &n) { n.insert("parent", 1); }); },
         "The chapter list is not directly inside movie user data."},
        {"title of 256 bytes", [](QVariantMap &r) { setEntries(r, {entry(0, 1, QString(256, 'x'))}); }, kTitles},
        {"NUL in a title", [](QVariantMap &r) { setEntries(r, {entry(0, 1, QString("a") + QChar(0))}); }, kTitles},
        {"negative start", [](QVariantMap &r) { setEntries(r, {entry(-0.5, 1, "a")}); }, kTitles},
        {"start past 900,000,000,000 s", [](QVariantMap &r) { setEntries(r, {entry(900000000000.5, 1, "a")}); }, kTitles},
        {"infinite start", [](QVariantMap &r) { setEntries(r, {entry(std::numeric_limits<double>::infinity(), 1, "a")}); }, kTitles},
        {"moov past 16 MiB", [](QVariantMap &r) { editNode(r, "moov", [](QVariantMap &n) { n.insert("size", qint64(16777217)); }); },
         kSize},
        {"copy past 4 GiB", [](QVariantMap &r) { r.insert("size", QVariant::fromValue<qint64>(4294967296LL - 1907 + 1)); }, kSize},
    };
    // The copy of the report is made anew for each case, so edits do not add up. Comparing the
    // complete map proves that a refusal holds only "ok" and "error" and never a partly filled
    // request.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QVariantMap report = versa_;
        c.edit(report);
        EXPECT_EQ(previewMp4ChapterListRepair(report), QVariantMap({{"ok", false}, {"error", c.error}}));
    }
}

TEST_F(Mp4ListRepairPlan, BoundsThatStillPlan) {
    QVariantList entries255;
    // 255 is the largest accepted number of entries; the same list with one more is refused at the
    // end of this test.
    for (int i = 0; i < 255; ++i) entries255.append(entry(i, i + 1, "c"));
    struct Case {
        const char *name;
        std::function<void(QVariantMap &)> edit;
        qint64 rebuiltMoov; // 0: only that it plans
    };
    // The rebuilt movie atom is the old 1907 bytes less the 45-byte list plus the new one. A
    // version 1 list takes 17 bytes and each entry 9 plus its title, so "a" and "Verse" give 17 +
    // 10 + 14 = 41. The 4 GiB case leaves exactly 1907 bytes of room for the new atom.
    const Case cases[] = {
        {"255 entries", [&](QVariantMap &r) { setEntries(r, entries255); }, 1907 - 45 + 17 + 255 * 10},
        {"titles of 1 and 5 bytes, version 1", [](QVariantMap &r) { setEntries(r, {entry(0, 1, "a"), entry(1, 3, "Verse")}); },
         1907 - 45 + 41},
        {"version 0", [](QVariantMap &r) {
             // Same entries as the case before, but with the list model, the second in
             // chapterModels, set to version 0. Its fixed part is four bytes shorter, 13 instead
             // of 17, which makes the list 37 bytes and shows that the rebuilt list keeps the
             // version it had.
             setEntries(r, {entry(0, 1, "a"), entry(1, 3, "Verse")});
             QVariantMap layout = r.value("containerLayout").toMap();
             QVariantList models = layout.value("chapterModels").toList();
             QVariantMap list = models[1].toMap();
             list.insert("version", 0);
             models[1] = list;
             layout.insert("chapterModels", models);
             r.insert("containerLayout", layout);
         }, 1907 - 45 + 37},
        {"title of 255 bytes, start 0", [](QVariantMap &r) { setEntries(r, {entry(0, 1, QString(255, 'x'))}); }, 1907 - 45 + 17 + 264},
        {"empty title, start 900,000,000,000 s", [](QVariantMap &r) { setEntries(r, {entry(900000000000.0, 900000000001.0, "")}); },
         1907 - 45 + 26},
        {"copy of exactly 4 GiB", [](QVariantMap &r) { r.insert("size", QVariant::fromValue<qint64>(4294967296LL - 1907)); }, 1907},
        {"900 nodes", [](QVariantMap &r) {
             // The filler nodes only raise the count to the limit. They do not enter the size
             // calculation, so the rebuilt atom stays at 1907 bytes.
             QVariantMap layout = r.value("containerLayout").toMap();
             QVariantList nodes = layout.value("nodes").toList();
             while (nodes.size() < 900) nodes.append(QVariantMap{{"type", "free"}, {"parent", 3}});
             layout.insert("nodes", nodes);
             r.insert("containerLayout", layout);
         }, 1907},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QVariantMap report = versa_;
        c.edit(report);
        const QVariantMap plan = previewMp4ChapterListRepair(report);
        ASSERT_EQ(plan.value("ok"), true) << plan.value("error").toString().toStdString();
        const QVariantMap request = plan.value("request").toMap();
        // The copy keeps the full length of the source and appends the new movie atom, so the
        // difference of the two sizes is the size of that atom.
        EXPECT_EQ(request.value("expectedOutputSize").toLongLong() - request.value("sourceSize").toLongLong(), c.rebuiltMoov);
    }

    // Goes one step past both limits, 256 entries and then 901 nodes. The report is reset in
    // between, so the second refusal cannot come from the entries.
    QVariantMap report = versa_;
    setEntries(report, entries255 + QVariantList{entry(255, 256, "c")});
    EXPECT_EQ(previewMp4ChapterListRepair(report).value("error"), kBound);
    report = versa_;
    QVariantMap layout = report.value("containerLayout").toMap();
    QVariantList nodes = layout.value("nodes").toList();
    while (nodes.size() < 901) nodes.append(QVariantMap{{"type", "free"}, {"parent", 3}});
    layout.insert("nodes", nodes);
    report.insert("containerLayout", layout);
    EXPECT_EQ(previewMp4ChapterListRepair(report).value("error"), kBound);
}

TEST_F(Mp4ListRepairPlan, RecordHelpers) {
    EXPECT_EQ(tonewright::errorMap("No."), QVariantMap({{"ok", false}, {"error", "No."}}));
    const QVariantList list{QVariantMap{{"a", 1}}, 5};
    EXPECT_EQ(tonewright::mapAt(list, 0), QVariantMap({{"a", 1}}));
    // An element that is not a map, an index past the end and a negative index all give an empty
    // map. Callers can thus look up keys in the result without checking the index first.
    EXPECT_TRUE(tonewright::mapAt(list, 1).isEmpty());
    EXPECT_TRUE(tonewright::mapAt(list, 2).isEmpty());
    EXPECT_TRUE(tonewright::mapAt(list, -1).isEmpty());
}

} // namespace
