// The bundle's documents, paths and records: equaliser automation read and
// written (python3's json judges what we write), bundle path resolution,
// bounded JSON reads, record equality and the mix rules.
#include "bundle/bundle_documents.h"
#include "bundle/bundle_paths.h"
#include "bundle/bundle_validation.h"
#include "bundle/cdg_renderer.h"
#include "bundle/recording_bundle.h"
#include "example_bundle.h"
#include "process.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

using namespace tonewright;

namespace {

// Builds small JSON objects and in-memory bundle records, hands them to the reader, the writers,
// the path resolver and the mix validator, and compares the outcome with values worked out by
// hand. The JSON helpers nest: gains go into an event, events into an equaliser, and with()
// replaces or adds one key of a valid object so that a refusal has one cause. The writer tests
// start from documentBundle() and the mix rules from ruleBundle(); both fill in the tracks before
// they derive the mix from them.
QList<double> flatGains(double value = 0.0) { return QList<double>(kEqBandCount, value); }

QJsonArray gainsArray(const QList<double> &gains) {
    QJsonArray array;
    for (double g : gains) array.append(g);
    return array;
}

// The time is a QJsonValue rather than a double, so a row can pass "1.5" as a string and check
// that the reader refuses the wrong type.
QJsonObject event(const QJsonValue &seconds, const QJsonArray &gains = gainsArray(bundletest::kVocalLift)) {
    return QJsonObject{{"timeSeconds", seconds}, {"action", "setParameters"}, {"parameters", QJsonObject{{"gainsDb", gains}}}};
}

QJsonObject equaliser(const QJsonArray &events) {
    return QJsonObject{{"type", "equalizer"}, {"mode", "automation"}, {"events", events}};
}

struct AutomationCase {
    const char *name;
    QJsonObject effect;
    bool ok;
    QList<qint64> times;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of the raw
// bytes of the struct.
void PrintTo(const AutomationCase &c, std::ostream *out) { *out << c.name; }

// Takes the object by value, so the caller's stays intact. QJsonObject::insert replaces a key that
// exists and adds one that doesn't, so this makes both a wrong value (mode set to static) and a
// surplus key (bypass).
QJsonObject with(QJsonObject object, const char *key, const QJsonValue &value) {
    object.insert(key, value);
    return object;
}

// Times run 0, 0.01, 0.02 s and so on, 10 ms apart after conversion, so no two events share a
// millisecond and the count is what the rows put to the test.
QJsonArray manyEvents(int count) {
    QJsonArray events;
    for (int i = 0; i < count; ++i) events.append(event(0.01 * i));
    return events;
}

QJsonArray gainsWith(qsizetype count, double value = 1.0) { return gainsArray(QList<double>(count, value)); }

class BundleFormatAutomation : public ::testing::TestWithParam<AutomationCase> {};

} // namespace

// The suite's cases share one name; the table rows below carry the case.
using BundleFormat = BundleFormatAutomation;

// For a refused row the test stops after the return value, so what parseAutomation leaves in
// points on failure is not pinned down. Accepted rows must give the rounded times in order, and a
// full set of gains at each point.
TEST_P(BundleFormat, ReadsEqualiserAutomation) {
    const AutomationCase &c = GetParam();
    QList<EqPoint> points;
    EXPECT_EQ(parseAutomation(c.effect, points), c.ok);
    if (!c.ok) return;
    QList<qint64> times;
    for (const EqPoint &p : points) {
        times.append(p.timeMs);
        EXPECT_EQ(p.gainsDb.size(), kEqBandCount);
    }
    EXPECT_EQ(times, c.times);
}

// Rows sit around the limits: 64 events pass and 65 fail, 43200 s (12 hours, 43,200,000 ms) passes
// and 43200.001 s fails, gains of -12 pass and 12.5 fails. Seconds are rounded to milliseconds:
// 1.0004 gives 1000 and 1.0005 gives 1001. 1.0004 and 1.0001 both land on 1000, and that list is
// refused.
INSTANTIATE_TEST_SUITE_P(
    Effects, BundleFormat,
    ::testing::Values(
        AutomationCase{"OneEventAt1Point5", equaliser({event(1.5)}), true, {1500}},
        AutomationCase{"NoEvents", equaliser({}), true, {}},
        AutomationCase{"RoundsHalfUp", equaliser({event(1.0004), event(1.0005)}), true, {1000, 1001}},
        AutomationCase{"TimesThatRoundAlike", equaliser({event(1.0004), event(1.0001)}), false, {}},
        AutomationCase{"FirstAtZeroAndLastAt43200", equaliser({event(0), event(43200)}), true, {0, 43'200'000}},
        AutomationCase{"After43200", equaliser({event(43200.001)}), false, {}},
        AutomationCase{"NegativeTime", equaliser({event(-0.001)}), false, {}},
        AutomationCase{"TimeAsString", equaliser({event("1.5")}), false, {}},
        AutomationCase{"SixtyFourEvents", equaliser(manyEvents(64)), true,
                       [] {
                           QList<qint64> times;
                           for (int i = 0; i < 64; ++i) times.append(10 * i);
                           return times;
                       }()},
        AutomationCase{"SixtyFiveEvents", equaliser(manyEvents(65)), false, {}},
        AutomationCase{"ExtraEffectKey", with(equaliser({event(1)}), "bypass", false), false, {}},
        AutomationCase{"ExtraEventKey", equaliser({with(event(1), "curve", "linear")}), false, {}},
        AutomationCase{"ExtraParameterKey",
                       equaliser({with(event(1), "parameters", QJsonObject{{"gainsDb", gainsWith(15)}, {"q", 1}})}), false, {}},
        AutomationCase{"FourteenGains", equaliser({event(1, gainsWith(14))}), false, {}},
        AutomationCase{"SixteenGains", equaliser({event(1, gainsWith(16))}), false, {}},
        AutomationCase{"GainOf12Point5", equaliser({event(1, gainsWith(15, 12.5))}), false, {}},
        AutomationCase{"GainOfMinus12", equaliser({event(1, gainsWith(15, -12))}), true, {1000}},
        AutomationCase{"GainAsString", equaliser({event(1, [] {
                                                      QJsonArray g = gainsWith(15);
                                                      g.replace(3, "1");
                                                      return g;
                                                  }())}),
                       false, {}},
        AutomationCase{"OtherAction", equaliser({with(event(1), "action", "ramp")}), false, {}},
        AutomationCase{"OtherMode", with(equaliser({event(1)}), "mode", "static"), false, {}},
        AutomationCase{"EventsNotAnArray", with(equaliser({}), "events", QJsonObject()), false, {}},
        AutomationCase{"EventNotAnObject", equaliser({1.5}), false, {}}),
    [](const auto &row) { return std::string(row.param.name); });

namespace {

// A bundle record with two tracks and an automation document that holds more
// than this program writes.
RecordingBundle documentBundle() {
    // The tracks stand for what the writer can meet: a is read only with two equalisers around a
    // reverb, b has a single equaliser, c has no entry in the document, and d has two equalisers
    // with a gain effect between them.
    RecordingBundle b;
    b.rootPath = QStringLiteral("/nowhere.lyro");
    b.effectsPath = QStringLiteral("automation/effects.json");
    b.sourceDurationMs = 6000;
    b.manifest = QJsonObject{{"schema", kFormerBundleSchema},
                             {"schemaVersion", 1},
                             {"status", "saved"},
                             {"futureField", "retain me"},
                             {"automation", QJsonObject{{"effectsPath", "automation/effects.json"}, {"note", "kept"}}}};
    const QJsonObject firstEq = equaliser({event(0.5)});
    const QJsonObject lastEq = equaliser({event(2.0), event(3.0)});
    b.automation = QJsonObject{
        {"schema", kFormerAutomationSchema},
        {"schemaVersion", 1},
        {"futureField", "retain me too"},
        {"tracks", QJsonArray{QJsonObject{{"targetTrackId", "a"},
                                          {"label", "kept"},
                                          {"effects", QJsonArray{firstEq, QJsonObject{{"type", "reverb"}}, lastEq}}},
                              QJsonObject{{"targetTrackId", "b"}, {"effects", QJsonArray{equaliser({event(1.0)})}}},
                              QJsonObject{{"targetTrackId", "d"},
                                          {"effects", QJsonArray{equaliser({event(4.0)}),
                                                                 QJsonObject{{"type", "gain"}, {"mode", "automation"}, {"events", QJsonArray()}},
                                                                 equaliser({event(5.0)})}}}}}};
    BundleTrack a;
    a.id = "a";
    a.available = true;
    a.eqModeled = false; // two equalisers: read only
    BundleTrack b2;
    b2.id = "b";
    b2.available = true;
    b2.eqPoints = {EqPoint{1000, bundletest::kVocalLift}};
    BundleTrack c;
    c.id = "c";
    c.available = true;
    BundleTrack d;
    d.id = "d";
    d.available = true;
    // Mirrors the last equaliser in d's entry, at 5.0 s, not the first at 4.0 s; the last is also
    // the one the writer replaces.
    d.eqPoints = {EqPoint{5000, bundletest::kVocalLift}};
    b.tracks = {a, b2, c, d};
    // Derived from the tracks, so it has to follow the assignment above. The tests edit copies of
    // it by index: 0 is a, 1 is b, 2 is c, 3 is d.
    b.mix = defaultBundleMix(b);
    return b;
}

// Runs python3's json on a file and returns what the script prints.
std::string python(const QString &path, const std::string &expression) {
    // The path travels as an argument and needs no quoting, while the expression is spliced into
    // the script and sees the parsed document as d. repr() keeps text and numbers apart in the
    // output. A failed script is reported with its stderr, and whatever it printed is still
    // returned.
    const auto r = lyrotest::runProcess("/usr/bin/python3",
                                        {"-c", "import json,sys\nd=json.load(open(sys.argv[1]))\nprint(repr(" + expression + "))",
                                         path.toStdString()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

} // namespace

TEST(BundleFormat, EditedMixIsWrittenAndReadBackByPython) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    RecordingBundle bundle = documentBundle();
    // The mix is a copy, so the bundle keeps the values as read. The writers take both, and an
    // entry whose points are the same in the two is left alone.
    BundleMix mix = bundle.mix;
    mix.spans = {{0, 1000}, {2500, 6000}};
    mix.tracks[1].eqPoints = {EqPoint{1500, bundletest::kBrightCut}};
    mix.tracks[1].gainDb = -3.5;
    mix.tracks[1].mute = true;
    mix.tracks[2].eqPoints = {EqPoint{250, flatGains(2.0)}};
    mix.tracks[2].solo = true;
    mix.tracks[3].eqPoints = {EqPoint{4500, flatGains(1.0)}};

    const QString plan = temp.filePath("plan.json");
    const QString automation = temp.filePath("effects.json");
    const QString manifest = temp.filePath("manifest.json");
    ASSERT_TRUE(writeJsonFile(plan, mixPlanJson(bundle, mix)));
    ASSERT_TRUE(writeJsonFile(automation, automationJson(bundle, mix)));
    ASSERT_TRUE(writeJsonFile(manifest, manifestJson(bundle, mix)));

    EXPECT_EQ(python(plan, "sorted(d)"), "['mix', 'schemaVersion', 'spans', 'timeUnit']");
    EXPECT_EQ(python(plan, "(d['schemaVersion'], d['timeUnit'])"), "(1, 'milliseconds')");
    EXPECT_EQ(python(plan, "d['spans']"), "[[0, 1000], [2500, 6000]]");
    // QJsonDocument writes a whole double without a fraction, so a gain of 0.0 reaches Python as
    // the integer 0, while -3.5 stays a float.
    EXPECT_EQ(python(plan, "[(m['id'], m['mute'], m['solo'], m['gainDb']) for m in d['mix']]"),
              "[('a', False, False, 0), ('b', True, False, -3.5), ('c', False, True, 0), ('d', False, False, 0)]");

    // Track b: its only equaliser replaced; 1,500 ms is written as 1.5.
    EXPECT_EQ(python(automation, "d['schema']"), "'ca.vantelodigital.lyro.recording-automation'");
    EXPECT_EQ(python(automation, "d['futureField']"), "'retain me too'");
    EXPECT_EQ(python(automation, "[t['targetTrackId'] for t in d['tracks']]"), "['a', 'b', 'd', 'c']");
    EXPECT_EQ(python(automation, "[e['timeSeconds'] for e in d['tracks'][1]['effects'][0]['events']]"), "[1.5]");
    EXPECT_EQ(python(automation, "d['tracks'][1]['effects'][0]['events'][0]['parameters']['gainsDb'][14]"), "-4");
    EXPECT_EQ(python(automation, "sorted(d['tracks'][1]['effects'][0])"), "['events', 'mode', 'type']");
    // Track a is read only: both its equalisers and its other keys stay as read.
    EXPECT_EQ(python(automation, "d['tracks'][0]['label']"), "'kept'");
    // The reverb has no events key, so its type is printed in place of a time; this checks the
    // order of the three effects as well.
    EXPECT_EQ(python(automation, "[e['events'][0]['timeSeconds'] if 'events' in e else e['type'] for e in d['tracks'][0]['effects']]"),
              "[0.5, 'reverb', 2]");
    // Track d: only its last equaliser is replaced.
    EXPECT_EQ(python(automation, "[e['events'][0]['timeSeconds'] if e['events'] else e['type'] for e in d['tracks'][2]['effects']]"),
              "[4, 'gain', 4.5]");
    // Track c had no entry: one is appended.
    EXPECT_EQ(python(automation, "d['tracks'][3]['effects'][0]['events'][0]['timeSeconds']"), "0.25");

    EXPECT_EQ(python(manifest, "(d['schema'], d['schemaVersion'], d['status'], d['futureField'])"),
              "('ca.vantelodigital.lyro.recording-bundle', 1, 'saved', 'retain me')");
    EXPECT_EQ(python(manifest, "d['automation']"), "{'effectsPath': 'automation/effects.json', 'note': 'kept'}");
    EXPECT_EQ(python(manifest, "d['tonewright']['spans']"), "[[0, 1000], [2500, 6000]]");

    // What was written reads back into the same points.
    QString error;
    const QJsonObject readBack = readBundleJson(automation, error);
    ASSERT_TRUE(error.isEmpty());
    QList<EqPoint> points;
    ASSERT_TRUE(parseAutomation(readBack.value("tracks").toArray().at(1).toObject().value("effects").toArray().at(0).toObject(),
                                points));
    EXPECT_TRUE(equalEqPoints(points, mix.tracks[1].eqPoints));
}

TEST(BundleFormat, UneditedMixLeavesEveryEntryAsRead) {
    const RecordingBundle bundle = documentBundle();
    // The current schema name is the one permitted difference. Comparing whole objects covers the
    // unknown keys, the order of the entries and the effects that are not equalisers.
    QJsonObject expected = bundle.automation;
    expected.insert("schema", kAutomationSchema);
    EXPECT_EQ(automationJson(bundle, bundle.mix), expected);

    // With no document to start from, the writer makes one. Clearing b's point at 1,000 ms is the
    // single change, so there is one entry, and it holds an equaliser with no events, which
    // records the removal. The other tracks still equal the record and get no entry.
    RecordingBundle none = bundle;
    none.automation = QJsonObject();
    BundleMix mix = none.mix;
    mix.tracks[1].eqPoints.clear();
    const QJsonObject made = automationJson(none, mix);
    EXPECT_EQ(made.value("schemaVersion").toInt(), 1);
    ASSERT_EQ(made.value("tracks").toArray().size(), 1);
    EXPECT_EQ(made.value("tracks").toArray().at(0).toObject().value("effects").toArray().at(0).toObject(),
              automationEventsJson({}));
}

TEST(BundleFormat, WriterReportsFailures) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    // The first file is much longer than the second. If the second write did not cut the file
    // short, the tail of the 5,000 characters would follow the new object.
    const QJsonObject big{{"text", QString(5000, 'x')}};
    const QString path = temp.filePath("doc.json");
    ASSERT_TRUE(writeJsonFile(path, big));
    ASSERT_TRUE(writeJsonFile(path, QJsonObject{{"a", 1}}));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QJsonDocument(QJsonObject{{"a", 1}}).toJson(QJsonDocument::Indented)) << "truncated";
    EXPECT_FALSE(writeJsonFile(temp.filePath("missing/doc.json"), big));
    // On Linux /dev/full opens normally and fails writes for lack of space. A document this small
    // can sit in the file buffer until it is flushed, so a writer that looked just at the write
    // call could miss the error.
    EXPECT_FALSE(writeJsonFile(QStringLiteral("/dev/full"), big)) << "a full device must not count as written";
}

// ---------------------------------------------------------------------------

TEST(BundleFormat, ResolvesOnlyPlainPathsInsideTheBundle) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString root = temp.filePath("Paths.lyro");
    ASSERT_TRUE(QDir().mkpath(root + "/a"));
    ASSERT_TRUE(QDir().mkpath(temp.filePath("outside")));
    ASSERT_TRUE(bundletest::writeBytes(root + "/a/b.txt", "b"));
    ASSERT_TRUE(bundletest::writeBytes(temp.filePath("outside/b.txt"), "o"));
    // These two links lead to content inside the bundle that resolves by its plain name, yet they
    // are refused below: being a link is enough, wherever it leads.
    ASSERT_TRUE(QFile::link(root + "/a", root + "/folderlink"));
    ASSERT_TRUE(QFile::link(root + "/a/b.txt", root + "/filelink.txt"));
    ASSERT_TRUE(QFile::link(temp.filePath("outside"), root + "/out"));
    RecordingBundle bundle;
    bundle.rootPath = root;

    EXPECT_EQ(resolveBundlePath(bundle, "a/b.txt"), QFileInfo(root + "/a/b.txt").absoluteFilePath());
    // Several of these, such as a/./b.txt and a/../a/b.txt, would reach the good file if they were
    // tidied first, so resolution must refuse them as they stand instead of normalising them.
    const char *refused[] = {"",          "a//b.txt",         "./a/b.txt",       "a/./b.txt", "a/../a/b.txt",
                             "a/b.txt/",  "/a/b.txt",         "a\\b.txt",        "a",         "a/missing.txt",
                             "folderlink/b.txt", "filelink.txt", "out/b.txt", "../outside/b.txt"};
    for (const char *path : refused) EXPECT_TRUE(resolveBundlePath(bundle, path).isEmpty()) << path;
    // Built as a QString because a C string in the table would end at the null character and turn
    // into the good path.
    EXPECT_TRUE(resolveBundlePath(bundle, QString("a/b.txt") + QChar(u'\0')).isEmpty());
    EXPECT_TRUE(resolveBundlePath(bundle, QString(4097, 'a')).isEmpty());
    EXPECT_TRUE(resolveBundlePath(RecordingBundle{}, "a/b.txt").isEmpty()) << "no bundle folder, nothing resolves";
}

TEST(BundleFormat, DeepPathThatFitsResolves) {
    // Linux caps a whole path at 4,095 bytes; build the longest relative path
    // the temporary folder leaves room for, out of 200-character folders.
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString root = temp.filePath("Deep.lyro");
    ASSERT_TRUE(QDir().mkpath(root));
    // The one byte taken off is the slash after the root. With a root of 30 bytes, room is 4,064:
    // twenty folders with their slashes use 4,020 and the file name gets the remaining 44.
    const qsizetype room = 4095 - root.toUtf8().size() - 1;
    QString relative;
    while (room - relative.size() > 201 + 10) relative += QString(200, 'd') + '/';
    // The loop stops with 11 to 211 characters left, so the name is not empty and stays below the
    // usual Linux limit of 255 bytes for one name.
    relative += QString(room - relative.size(), 'f');
    ASSERT_EQ(root.toUtf8().size() + 1 + relative.size(), 4095);
    ASSERT_TRUE(QDir(root).mkpath(QFileInfo(relative).path()));
    ASSERT_TRUE(bundletest::writeBytes(root + '/' + relative, "deep"));
    RecordingBundle bundle;
    bundle.rootPath = root;
    const QString resolved = resolveBundlePath(bundle, relative);
    ASSERT_FALSE(resolved.isEmpty());
    QFile file(resolved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "deep");
}

TEST(BundleFormat, JsonIsCappedAtOneMebibyteBeforeItIsRead) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString path = temp.filePath("doc.json");
    // Seven bytes of JSON padded with 1,048,569 spaces. Trailing white space is legal JSON, so the
    // size alone decides: this passes, and one more space fails.
    QByteArray exact = "{\"a\":1}";
    exact.append(QByteArray(1'048'576 - exact.size(), ' '));
    ASSERT_TRUE(bundletest::writeBytes(path, exact));
    QString error;
    EXPECT_EQ(readBundleJson(path, error), (QJsonObject{{"a", 1}}));
    EXPECT_TRUE(error.isEmpty());

    const struct {
        const char *name;
        QByteArray bytes; // empty name: no file
        const char *sentence;
    } cases[] = {
        {"one byte over", exact + " ", "Bundle JSON is unreadable or exceeds 1 MiB."},
        {"an array", "[]", "Invalid bundle JSON."},
        {"not JSON", "{\"a\":", "Invalid bundle JSON."},
        {"empty", "", "Invalid bundle JSON."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(bundletest::writeBytes(path, c.bytes));
        error.clear();
        EXPECT_TRUE(readBundleJson(path, error).isEmpty());
        EXPECT_EQ(error.toStdString(), c.sentence);
    }
    // An empty path is what resolveBundlePath returns when it refuses, so a refused path that is
    // read anyway ends in this sentence.
    error.clear();
    EXPECT_TRUE(readBundleJson(QString(), error).isEmpty());
    EXPECT_EQ(error, "Bundle JSON is unreadable or exceeds 1 MiB.");
    error.clear();
    readBundleJson(temp.path(), error);
    EXPECT_EQ(error, "Bundle JSON is unreadable or exceeds 1 MiB.") << "a folder";
}

// ---------------------------------------------------------------------------

TEST(BundleFormat, EqualityIsExactAndOrdered) {
    // -0.0 and 0.0 differ in their bits but compare equal, so a comparison by bytes would fail
    // here. The NaN case below is the reverse: the same contents, yet unequal.
    QList<double> negativeZero = flatGains();
    negativeZero[4] = -0.0;
    EXPECT_TRUE(equalEqPoints({EqPoint{10, flatGains()}}, {EqPoint{10, negativeZero}}));
    const EqPoint p1{10, flatGains(1)}, p2{20, flatGains(2)};
    EXPECT_TRUE(equalEqPoints({p1, p2}, {p1, p2}));
    EXPECT_FALSE(equalEqPoints({p1, p2}, {p2, p1}));
    EXPECT_FALSE(equalEqPoints({p1}, {p1, p2}));
    EXPECT_FALSE(equalEqPoints({p1}, {EqPoint{10, QList<double>(14, 1.0)}}));
    EXPECT_FALSE(equalEqPoints({EqPoint{10, {std::nan("")}}}, {EqPoint{10, {std::nan("")}}}));

    TrackMix a, b;
    // The smallest positive double: equality allows no tolerance, so even this makes two mixes
    // differ.
    b.gainDb = std::nextafter(0.0, 1.0);
    EXPECT_FALSE(a == b);
    b.gainDb = 0.0;
    EXPECT_TRUE(a == b);
    a.eqPoints = {EqPoint{10, flatGains()}};
    b.eqPoints = {EqPoint{10, negativeZero}};
    EXPECT_TRUE(a == b) << "mixes compare their points by value too";
}

TEST(BundleFormat, CopiesShareTheRenderer) {
    RecordingBundle bundle;
    EXPECT_EQ(bundle.sourceDurationMs, 0);
    EXPECT_FALSE(bundle.cdg);
    EXPECT_TRUE(bundle.mix.spans.isEmpty());

    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString example = temp.filePath("Example.lyro");
    ASSERT_TRUE(bundletest::makeExampleBundle(example));
    // Copying the record copies the shared pointer, not the renderer. Rendering through the copy
    // to 1.5 s therefore moves the position seen through the original too. The const on the copy
    // covers the pointer alone, so renderTo() may still be called.
    bundle.cdg = std::make_shared<lyro::core::CdgRenderer>();
    ASSERT_TRUE(bundle.cdg->load(QDir(example).filePath("original-media/backing.cdg").toStdString()));
    const RecordingBundle copy = bundle;
    ASSERT_TRUE(copy.cdg->renderTo(1.5));
    EXPECT_EQ(bundle.cdg->position(), copy.cdg->position());
    EXPECT_GT(bundle.cdg->position(), 0u);
}

// ---------------------------------------------------------------------------

namespace {

// The cases reach the tracks by index: 0, 2 and 3 accept equaliser points and 1 is read only. The
// source is 6,000 ms long, which sets the limit for clips and point times.
RecordingBundle ruleBundle() {
    RecordingBundle b;
    b.sourceDurationMs = 6000;
    BundleTrack modeled;
    modeled.id = "modeled";
    BundleTrack readOnly;
    readOnly.id = "read-only";
    readOnly.eqModeled = false;
    BundleTrack third;
    third.id = "third";
    BundleTrack fourth;
    fourth.id = "fourth";
    b.tracks = {modeled, readOnly, third, fourth};
    b.mix = defaultBundleMix(b);
    return b;
}

struct RuleCase {
    const char *name;
    std::function<void(BundleMix &)> change;
    const char *sentence; // empty: valid
};


// Point i lies at firstMs + i * stepMs. A step of 0 gives equal times and a negative one falling
// times: points(2, 100, -10) yields 100 and 90.
QList<EqPoint> points(int count, qint64 firstMs = 0, qint64 stepMs = 10) {
    QList<EqPoint> list;
    for (int i = 0; i < count; ++i) list.append(EqPoint{firstMs + i * stepMs, flatGains(1)});
    return list;
}


// Shared by the rules on track count, number of clips and total length, so a case with this
// sentence shows the refusal but not which of them caused it.
constexpr char kExtent[] = "Keep 10 ms to 12 hours in at most 64 clips.";
constexpr char kEqRule[] = "EQ requires ordered source times and 15 bands; maximum 128 points.";
constexpr char kGainRule[] = "Invalid track gain or EQ count.";
constexpr char kBandRule[] = "EQ bands must be within \u221212 to +12 dB.";

} // namespace

TEST(BundleFormat, MixRulesInTheirOrder) {
    // Some cases break two rules at once to fix which is reported: OverTwelveHours also runs past
    // the source, and GainBeforeUnmodeled also edits a read-only equaliser. Reordering the
    // validator's checks changes these sentences.
    const RuleCase cases[] = {
        RuleCase{"Default", [](BundleMix &) {}, ""},
        RuleCase{"SixtyFourSpansAndLimits",
                 [](BundleMix &m) {
                     // Sits on several limits at once: 64 clips of 90 ms ending at 5,760 ms, gains
                     // of -60 and 12 dB, 64 points on each of two tracks for a total of 128, and a
                     // band at -12 dB.
                     m.spans.clear();
                     for (int i = 0; i < 64; ++i) m.spans.append({i * 90, i * 90 + 90});
                     m.tracks[0].gainDb = -60;
                     m.tracks[2].gainDb = 12;
                     m.tracks[0].eqPoints = points(64);
                     m.tracks[2].eqPoints = points(64, 0, 90);
                     m.tracks[2].eqPoints[63].gainsDb = flatGains(-12);
                 },
                 ""},
        RuleCase{"TrackCount", [](BundleMix &m) { m.tracks.removeLast(); }, kExtent},
        RuleCase{"NoSpans", [](BundleMix &m) { m.spans.clear(); }, kExtent},
        RuleCase{"SixtyFiveSpans",
                 [](BundleMix &m) {
                     m.spans.clear();
                     for (int i = 0; i < 65; ++i) m.spans.append({i * 90, i * 90 + 90});
                 },
                 kExtent},
        RuleCase{"NineMilliseconds", [](BundleMix &m) { m.spans = {{0, 9}}; }, kExtent},
        RuleCase{"EmptySpan", [](BundleMix &m) { m.spans = {{3000, 3000}}; }, kExtent},
        RuleCase{"OverTwelveHours",
                 [](BundleMix &m) {
                     // Eight clips of 6,000 ms make 48,000 ms and the ninth adds 43,152,001, which
                     // is 43,200,001 in total, 1 ms over 12 hours. The ninth also ends far past
                     // the source, but the total is checked first.
                     m.spans.clear();
                     for (int i = 0; i < 8; ++i) m.spans.append({0, 6000});
                     m.spans.append({0, 43'200'000 - 48'000 + 1});
                 },
                 kExtent},
        RuleCase{"SpanPastTheSource", [](BundleMix &m) { m.spans = {{0, 1000}, {5000, 6001}}; }, "Invalid bundle clip extent."},
        RuleCase{"GainNaN", [](BundleMix &m) { m.tracks[2].gainDb = std::nan(""); }, kGainRule},
        RuleCase{"GainBelowMinus60", [](BundleMix &m) { m.tracks[2].gainDb = -60.01; }, kGainRule},
        RuleCase{"GainAbove12", [](BundleMix &m) { m.tracks[0].gainDb = 12.5; }, kGainRule},
        RuleCase{"SixtyFivePoints", [](BundleMix &m) { m.tracks[0].eqPoints = points(65); }, kGainRule},
        RuleCase{"UnmodeledChanged", [](BundleMix &m) { m.tracks[1].eqPoints = points(1); }, "Unmodeled EQ is read only."},
        RuleCase{"GainBeforeUnmodeled",
                 [](BundleMix &m) {
                     m.tracks[1].eqPoints = points(1);
                     m.tracks[1].gainDb = 13;
                 },
                 kGainRule},
        RuleCase{"HundredTwentyNinePointsAcrossTracks",
                 [](BundleMix &m) {
                     // No track exceeds its own 64, but 64 + 64 + 1 = 129 breaks the limit for the
                     // whole mix. The next case has 64 + 63 + 1 = 128 and passes.
                     m.tracks[0].eqPoints = points(64);
                     m.tracks[2].eqPoints = points(64);
                     m.tracks[3].eqPoints = points(1);
                 },
                 kEqRule},
        RuleCase{"HundredTwentyEightPoints",
                 [](BundleMix &m) {
                     m.tracks[0].eqPoints = points(64);
                     m.tracks[2].eqPoints = points(63);
                     m.tracks[3].eqPoints = points(1);
                 },
                 ""},
        RuleCase{"EqualTimes", [](BundleMix &m) { m.tracks[0].eqPoints = points(2, 100, 0); }, kEqRule},
        RuleCase{"DecreasingTimes", [](BundleMix &m) { m.tracks[0].eqPoints = points(2, 100, -10); }, kEqRule},
        RuleCase{"NegativeTime", [](BundleMix &m) { m.tracks[0].eqPoints = points(1, -1); }, kEqRule},
        RuleCase{"AfterTheSource", [](BundleMix &m) { m.tracks[0].eqPoints = points(1, 6001); }, kEqRule},
        RuleCase{"AtTheEndOfTheSource", [](BundleMix &m) { m.tracks[0].eqPoints = points(1, 6000); }, ""},
        RuleCase{"FourteenGains",
                 [](BundleMix &m) { m.tracks[0].eqPoints = {EqPoint{0, QList<double>(14, 0.0)}}; }, kEqRule},
        RuleCase{"BandAbove12",
                 [](BundleMix &m) {
                     m.tracks[0].eqPoints = points(1);
                     m.tracks[0].eqPoints[0].gainsDb[7] = 12.01;
                 },
                 kBandRule},
        RuleCase{"BandInfinite",
                 [](BundleMix &m) {
                     m.tracks[0].eqPoints = points(1);
                     m.tracks[0].eqPoints[0].gainsDb[0] = -std::numeric_limits<double>::infinity();
                 },
                 kBandRule},
        RuleCase{"EarlyBadGainBeforeLaterBadTime",
                 [](BundleMix &m) {
                     // Point 0 fails on its band of 20 dB before point 1's time of 9,000 ms, past
                     // the source, is looked at. A validator with one pass for times and another
                     // for bands would report kEqRule instead.
                     m.tracks[0].eqPoints = points(2);
                     m.tracks[0].eqPoints[0].gainsDb[3] = 20;
                     m.tracks[0].eqPoints[1].timeMs = 9000;
                 },
                 kBandRule},
    };
    const RecordingBundle bundle = ruleBundle();
    for (const RuleCase &c : cases) {
        SCOPED_TRACE(c.name);
        BundleMix mix = bundle.mix;
        c.change(mix);
        // A valid mix must leave error as it came in, so it starts with a recognisable value; the
        // return value alone tells success.
        QString error = "untouched";
        EXPECT_EQ(validateBundleEdits(bundle, mix, error), std::string(c.sentence).empty());
        EXPECT_EQ(error.toStdString(), std::string(c.sentence).empty() ? "untouched" : c.sentence);
    }
}
