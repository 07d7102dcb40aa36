// The report frame over a small QML window: the finish rules as one table,
// the control families, the two-stage find, the step guard, the kept files
// and the fixture copies.
#include "reports/report_frame.h"

#include <gtest/gtest.h>

#include <QAudioBuffer>
#include <QAudioFormat>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <functional>
#include <memory>

using namespace tonewright;

namespace {

// A file that cannot be opened reads as an empty array, so a caller has to tell "no file" from
// "empty file" itself; the finish table does so by asserting that the parsed object is not empty.
QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The top-level keys in the order the file holds them.
QStringList writtenKeys(const QByteArray &json) {
    QStringList keys;
    // Four spaces and then a quote is the indentation QJsonDocument gives the members of the outer
    // object. A nested key sits eight spaces in, so its fifth character is a space and it does not
    // match.
    static const QRegularExpression key(QStringLiteral("^    \"([^\"]*)\":"), QRegularExpression::MultilineOption);
    for (auto it = key.globalMatch(QString::fromUtf8(json)); it.hasNext();) keys.append(it.next().captured(1));
    return keys;
}

// Loads the small window afresh for each test and collects the QML warnings raised while it lives;
// a single warning fails the test in TearDown. The engine owns the window, so `window` dangles
// once the engine is reset.
class ReportFrame : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        engine = std::make_unique<QQmlApplicationEngine>();
        // Connected before load(), because errors in the QML file itself are reported during the
        // load and would otherwise be lost.
        QObject::connect(engine.get(), &QQmlApplicationEngine::warnings, engine.get(),
                         [this](const QList<QQmlError> &list) {
                             for (const QQmlError &e : list) warnings.append(e.toString());
                         });
        engine->load(QUrl::fromLocalFile(QStringLiteral(LYRO_FRAME_WINDOW)));
        ASSERT_FALSE(engine->rootObjects().isEmpty());
        // The cast gives null when the root object is not a window, which the next assertion turns
        // into a failure of the set-up.
        window = qobject_cast<QQuickWindow *>(engine->rootObjects().first());
        ASSERT_NE(window, nullptr);
        // As main does in report mode: the window is shown before the report.
        window->showNormal();
        // The wait runs the event loop for up to ten seconds and returns as soon as the platform
        // exposes the window; the screenshots in the tests need a window that really renders.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 10000));
    }
    void TearDown() override {
        // Reset by hand for two reasons: warnings raised while the QML objects are destroyed still
        // count in the check below, and the handler writes to `warnings`, which is declared after
        // the engine and would be destroyed before it.
        engine.reset();
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
    }

    QString reportPath(const QString &name) const { return folder.filePath(name + QStringLiteral(".json")); }
    // Gives a run that has already begun, at 320 by 240, with its report in the test's temporary
    // folder. Two runs made with the same name share one report path, so a test that compares
    // files needs distinct names.
    std::unique_ptr<ReportRun> makeRun(const QString &name) {
        auto run = std::make_unique<ReportRun>(*qApp, window, reportPath(name));
        beginReport(*run, QSize(320, 240));
        return run;
    }

    QTemporaryDir folder;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow *window = nullptr;
    QStringList warnings;
};

// One row of the finish table: the step routine to drive, the time-out to give it, and what the
// exit code and the written JSON must then hold. `present` and `absent` list keys, not values.
struct FinishCase {
    const char *name;
    int timeoutMs;
    // One tick of the step routine. `frozen` keeps the file's bytes as the
    // first finish wrote them, for the rows that finish twice.
    std::function<void(ReportRun &, QByteArray &frozen)> step;
    int exitCode;
    bool ok;
    QString error;
    // The phase the run stood in when it ended, as the report records it.
    int phase;
    QStringList present;
    QStringList absent;
};

// Runs each row through the real loop and then judges the file on disk, not the run in memory,
// since the file is what a reader of the report gets.
TEST_F(ReportFrame, FinishRules) {
    // The loop asks for this text through its last argument. Just the time-out row expects it as
    // the error, so its appearance in another row means the loop ended for the wrong reason.
    const QString sentence = QStringLiteral("Frame workflow timed out: still waiting");
    const std::vector<FinishCase> cases = {
        {"all checks true", 10000,
         [](ReportRun &run, QByteArray &) {
             // The else-if makes one tick do the work of one phase. The run starts in phase 0,
             // advances once and finishes on a later tick, hence the expected phase 1.
             if (phaseDue(run, 0, 0)) {
                 run.report.set("alphaHolds", true);
                 // A number among the checks: the row still expects ok and exit code 0, so a value
                 // that is not a boolean does not count as a failed check.
                 run.report.set("count", 3);
                 advancePhase(run);
             } else if (phaseDue(run, 1, 0)) {
                 run.report.set("betaHolds", true);
                 finishReport(run, QString());
             }
         },
         0, true, QString(), 1, {"alphaHolds", "betaHolds", "count"}, {}},
        {"one false check runs on", 10000,
         [](ReportRun &run, QByteArray &) {
             if (phaseDue(run, 0, 0)) {
                 // A false check does not stop the run. Phase 1 still executes and records
                 // betaHolds, and the failure shows at the end as ok false and exit code 1 with an
                 // empty error.
                 run.report.set("alphaHolds", false);
                 advancePhase(run);
             } else if (phaseDue(run, 1, 0)) {
                 run.report.set("betaHolds", true);
                 finishReport(run, QString());
             }
         },
         1, false, QString(), 1, {"alphaHolds", "betaHolds"}, {}},
        {"time-out in phase 3", 300,
         [](ReportRun &run, QByteArray &) {
             // Straight to phase 3 in one tick, so a slow machine cannot
             // let the time-out in earlier.
             while (run.phase < 3) {
                 // The loop records phases 0, 1 and 2 and stops when the phase reaches 3, so
                 // phase3Reached is never set. Later ticks find nothing to do, and the 300 ms
                 // limit ends the run.
                 run.report.set(QStringLiteral("phase%1Reached").arg(run.phase), true);
                 advancePhase(run);
             }
         },
         1, false, sentence, 3, {"phase0Reached", "phase2Reached"}, {"phase3Reached"}},
        {"a second finish changes nothing", 10000,
         [](ReportRun &run, QByteArray &frozen) {
             run.report.set("alphaHolds", true);
             finishReport(run, QString());
             // Taken between the two finishes, so the comparison after the loop covers both later
             // changes: the false lateCheck, which would turn ok to false, and the error "late".
             frozen = readAll(run.reportPath);
             run.report.set("lateCheck", false);
             finishReport(run, QStringLiteral("late"));
         },
         0, true, QString(), 0, {"alphaHolds"}, {"lateCheck"}},
        {"an unwritable screenshot leaves ok alone", 10000,
         [](ReportRun &run, QByteArray &) {
             // The folder in this name does not exist, so the image cannot be saved. The report
             // then holds the key with an empty string, while the ordinary screenshot after it
             // holds its path.
             reportScreenshot(run, QStringLiteral("no-such-folder/start"));
             reportScreenshot(run, QStringLiteral("start"));
             run.report.set("alphaHolds", true);
             finishReport(run, QString());
         },
         0, true, QString(), 0, {"screenshot_no-such-folder/start", "screenshot_start"}, {}},
        {"a missing control ends the run at once", 10000,
         [](ReportRun &run, QByteArray &) {
             run.report.set("alphaHolds", true);
             // By the time the click returns false the run has ended with its error, so the step
             // leaves at once; afterMissing must not reach the file.
             if (!reportClick(run, kRenameControls, QStringLiteral("nowhere"))) return;
             run.report.set("afterMissing", true);
         },
         1, false, QStringLiteral("Missing rename control: nowhere"), 0, {"alphaHolds"}, {"afterMissing"}},
    };

    for (const FinishCase &row : cases) {
        SCOPED_TRACE(row.name);
        // The row's name becomes the file name with its spaces replaced, for example
        // "time-out-in-phase-3.json", so the rows never write over one another's reports.
        auto run = makeRun(QString::fromLatin1(row.name).replace(' ', '-'));
        QByteArray frozen;
        // The pair holds the step interval, 10 ms, and the time-out. The call blocks until the
        // step finishes the run or the time-out does, so the lambdas may capture these locals by
        // reference.
        const int code = runReportLoop(
            *run, {10, row.timeoutMs}, [&] { row.step(*run, frozen); }, [&] { return sentence; });
        EXPECT_EQ(code, row.exitCode);
        EXPECT_EQ(run->exitCode, row.exitCode);

        const QByteArray bytes = readAll(run->reportPath);
        // Filled by the one row that finishes twice; in the others it stays empty and there is
        // nothing to compare.
        if (!frozen.isEmpty()) {
            EXPECT_EQ(bytes, frozen) << "a second finish rewrote the file";
        }
        const QJsonObject written = QJsonDocument::fromJson(bytes).object();
        // Unreadable or malformed JSON parses to an empty object. Stopping here prints the raw
        // bytes instead of a string of misleading failures below.
        ASSERT_FALSE(written.isEmpty()) << bytes.toStdString();
        // The fallback is the opposite of the expected value, so a report without "ok", or with
        // one that is not a boolean, fails in either direction. The "absent" and -1 fallbacks
        // below do the same for the error and the phase.
        EXPECT_EQ(written.value("ok").toBool(!row.ok), row.ok);
        EXPECT_EQ(written.value("error").toString(QStringLiteral("absent")), row.error);
        EXPECT_EQ(written.value("phase").toInt(-1), row.phase);
        EXPECT_EQ(written.value("appVersion").toString(), QCoreApplication::applicationVersion());
        EXPECT_EQ(written.value("renderPlatform").toString(), QGuiApplication::platformName());
        // The suffix follows the whole report name, extension included: "all-checks-true.json"
        // gives "all-checks-true.json.final.png". Rows that fail or time out must have this
        // picture as well.
        const QString finalShot = run->reportPath + QStringLiteral(".final.png");
        EXPECT_EQ(written.value("screenshot_final").toString(), finalShot);
        EXPECT_TRUE(QFileInfo(finalShot).size() > 0);
        for (const QString &key : row.present) EXPECT_TRUE(written.contains(key)) << key.toStdString();
        for (const QString &key : row.absent) EXPECT_FALSE(written.contains(key)) << key.toStdString();
        if (written.contains("screenshot_no-such-folder/start")) {
            EXPECT_EQ(written.value("screenshot_no-such-folder/start").toString(QStringLiteral("absent")), "");
            EXPECT_EQ(written.value("screenshot_start").toString(), run->reportPath + QStringLiteral(".start.png"));
        }

        // The order is read from the raw text, because the parsed object sorts its keys and would
        // hide how they were written.
        const QStringList keys = writtenKeys(bytes);
        QStringList sorted = keys;
        sorted.sort();
        EXPECT_EQ(keys, sorted);
        // Equal counts show that the pattern found each top-level key and that none was written
        // twice, since parsing folds duplicates into one.
        EXPECT_EQ(keys.size(), written.size());
    }
}

// One call on a control, its return value, the error it must leave and, where there is something
// to see, its effect on the window. A row that expects no visible change leaves `effect` null.
struct ControlCase {
    const char *name;
    std::function<bool(ReportRun &)> operation;
    bool result;
    QString error; // empty: the run goes on
    std::function<bool(QObject *root)> effect;
};

TEST_F(ReportFrame, ControlFamilies) {
    QObject *root = window;
    const auto prop = [](QObject *o, const char *p) { return o->property(p).toInt(); };
    // Looks the control up again at each call, so an effect reads the state left by the operation.
    // The rows use the result unchecked, which requires the name to exist in the window.
    const auto control = [this](const char *name) { return findReportObject(window, QString::fromLatin1(name)); };
    // The family decides both the wording and whether a failure ends the run. A missing rename
    // control reports "Missing rename control: nowhere", a batch control uses no colon, and a
    // missing lyrics control just returns false. The operation matters too: a rich find stays
    // silent, while setting text on a missing rich control ends the run.
    const std::vector<ControlCase> cases = {
        {"click", [](ReportRun &r) { return reportClick(r, kRenameControls, "probeButton"); }, true, "",
         [&](QObject *w) { return prop(w, "clicks") == 1; }},
        {"click toggles a checkable control",
         [](ReportRun &r) { return reportClick(r, kRenameControls, "probeCheck"); }, true, "",
         [&](QObject *w) { return prop(w, "clicks") == 1 && control("probeCheck")->property("checked").toBool(); }},
        {"click goes to the button's action",
         [](ReportRun &r) { return reportClick(r, kBatchControls, "actionButton"); }, true, "",
         [&](QObject *w) { return prop(w, "actionTriggers") == 1; }},
        {"a disabled button ignores the click",
         [](ReportRun &r) { return reportClick(r, kRenameControls, "disabledButton"); }, true, "",
         [&](QObject *w) { return prop(w, "clicks") == 0; }},
        {"rename click, missing", [](ReportRun &r) { return reportClick(r, kRenameControls, "nowhere"); }, false,
         "Missing rename control: nowhere", nullptr},
        {"rename click, no click method",
         [](ReportRun &r) { return reportClick(r, kRenameControls, "plainObject"); }, false,
         "Cannot click plainObject", nullptr},
        {"batch click, missing", [](ReportRun &r) { return reportClick(r, kBatchControls, "nowhere"); }, false,
         "Missing batch control nowhere", nullptr},
        {"batch click, no click method", [](ReportRun &r) { return reportClick(r, kBatchControls, "plainObject"); },
         false, "Unable to click plainObject", nullptr},
        {"lyrics click, missing, says nothing",
         [](ReportRun &r) { return reportClick(r, kLyricsControls, "nowhere"); }, false, "", nullptr},
        {"rich find, missing, says nothing",
         [](ReportRun &r) { return reportFindControl(r, kRichControls, "nowhere") != nullptr; }, false, "",
         nullptr},
        {"chapter find, missing",
         [](ReportRun &r) { return reportFindControl(r, kChapterControls, "nowhere") != nullptr; }, false,
         "Missing chapter control nowhere", nullptr},
        {"choose", [](ReportRun &r) { return reportChoose(r, kBatchControls, "probeCombo", 2); }, true, "",
         [&](QObject *w) { return prop(w, "activatedWith") == 2 && prop(control("probeCombo"), "currentIndex") == 2; }},
        {"set text", [](ReportRun &r) { return reportSetText(r, kRenameControls, "probeField", "abc"); }, true, "",
         [&](QObject *w) {
             // Setting text must act like typing: besides the new text, the field has to raise its
             // edit signal once and hold the active focus.
             auto *field = qobject_cast<QQuickItem *>(control("probeField"));
             return prop(w, "textEdits") == 1 && field->property("text").toString() == "abc" && field->hasActiveFocus();
         }},
        {"lyrics set text on a plain object",
         [](ReportRun &r) { return reportSetText(r, kLyricsControls, "plainObject", "x"); }, false,
         "Missing lyric text item", nullptr},
        {"chapter set text, no textEdited to emit",
         [](ReportRun &r) { return reportSetText(r, kChapterControls, "probeButton", "New"); }, true, "",
         [&](QObject *) { return control("probeButton")->property("text").toString() == "New"; }},
        {"rich set text, missing", [](ReportRun &r) { return reportSetText(r, kRichControls, "nowhere", "x"); },
         false, "Missing control nowhere", nullptr},
        {"smoke set text, missing, says nothing",
         [](ReportRun &r) { return reportSetText(r, kSmokeControls, "nowhere", "x"); }, false, "", nullptr},
        {"invokeClick on null", [](ReportRun &) { return invokeClick(nullptr); }, false, "", nullptr},
    };
    for (const ControlCase &row : cases) {
        SCOPED_TRACE(row.name);
        // All rows share one window, so its counters start over for each. activatedWith goes to -1
        // because 0 is a valid index.
        root->setProperty("clicks", 0);
        root->setProperty("activatedWith", -1);
        root->setProperty("textEdits", 0);
        root->setProperty("actionTriggers", 0);
        // A fresh run per row, since an error finishes the run for good and would spill into the
        // rows after it.
        auto run = makeRun(QStringLiteral("controls"));
        EXPECT_EQ(row.operation(*run), row.result);
        // A run may end exactly when the row names an error; a false result with an empty error
        // leaves it going.
        EXPECT_EQ(run->finished, !row.error.isEmpty());
        if (run->finished) {
            EXPECT_EQ(run->report.value("error").toString(), row.error);
        }
        if (row.effect) {
            EXPECT_TRUE(row.effect(root));
        }
    }
}

// Two objects in the window carry the name "shared", a plain object and a visual item. The general
// find must prefer the plain one, and the walk over the visual tree must still reach the item.
TEST_F(ReportFrame, SharedNameFindsTheQObjectFirst) {
    QObject *found = findReportObject(window, QStringLiteral("shared"));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->property("kind").toString(), "object");
    QQuickItem *item = findItemByObjectName(window->contentItem(), QStringLiteral("shared"));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->property("kind").toString(), "item");
    EXPECT_EQ(findItemByObjectName(window->contentItem(), QStringLiteral("plainObject")), nullptr)
        << "the visual walk sees items only";
}

TEST_F(ReportFrame, ReentrantTickDoesNothing) {
    auto run = makeRun(QStringLiteral("reentry"));
    // `depth` is above 1 only while one step runs inside another, and `deepest` keeps the highest
    // value seen, so a nesting that has already unwound still shows.
    int depth = 0;
    int deepest = 0;
    int ticks = 0;
    // A 0 ms step timer is due at every turn; the key click and the mouse
    // click run due timers inside their calls.
    const int code = runReportLoop(
        *run, {0, 10000},
        [&] {
            ++depth;
            deepest = std::max(deepest, depth);
            ++ticks;
            // The first tick sends the input that may run due timers. Finishing waits for the
            // third, so the loop has to prove that it still ticks after the re-entry attempts.
            if (ticks == 1) {
                reportKeyClick(window, Qt::Key_A);
                reportMouseClick(window, itemScenePoint(window->contentItem(), QPointF(1, 1)));
            } else if (ticks == 3) {
                finishReport(*run, QString());
            }
            --depth;
        },
        [] { return QStringLiteral("timed out"); });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(deepest, 1);

    // The guard alone: a step started inside a step is dropped.
    ReportRun direct(*qApp, window, reportPath("direct"));
    bool inner = false;
    runGuardedStep(direct, [&] { runGuardedStep(direct, [&] { inner = true; }); });
    EXPECT_FALSE(inner);
    runGuardedStep(direct, [&] { inner = true; });
    EXPECT_TRUE(inner) << "the guard is released after the step";
}

// Shows why SetUp calls showNormal(): loading the window alone never exposes it, even with 300 ms
// of event processing, and showing the same window does.
TEST_F(ReportFrame, HiddenWindowIsNeverExposed) {
    QQmlApplicationEngine hidden;
    hidden.load(QUrl::fromLocalFile(QStringLiteral(LYRO_FRAME_WINDOW)));
    // value(0) gives null for an empty list, so a failed load ends in the assertion below; first()
    // must not be called on an empty list.
    auto *other = qobject_cast<QQuickWindow *>(hidden.rootObjects().value(0));
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(QTest::qWaitFor([&] { return other->isExposed(); }, 300));
    other->showNormal();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(other, 10000));
}

TEST_F(ReportFrame, FixtureCopiesAndKeptFiles) {
    const QString source = folder.filePath("source.mp3");
    {
        // The inner scope closes the file, which flushes the nine bytes to disk before they are
        // copied.
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("ID3 bytes");
    }
    const QString keep = folder.filePath("kept");
    // Set before the run is made and cleared after it is gone, so the variable holds for the run's
    // whole life and does not reach later tests.
    qputenv("LYRO_REPORT_KEEP", keep.toUtf8());
    QString copied;
    {
        // The run lives in its own scope because the checks below it are about what its
        // destruction leaves behind.
        ReportRun run(*qApp, window, reportPath("copies"));
        EXPECT_FALSE(copyReportFixture(run, folder.filePath("absent.mp3"), "Copy 1.mp3"));
        EXPECT_FALSE(copyReportFixture(run, QString(), "Copy 1.mp3")) << "an absent --smoke-fixture";
        EXPECT_TRUE(run.fixturePaths.isEmpty());
        ASSERT_TRUE(copyReportFixture(run, source, "Copy 1.mp3"));
        ASSERT_EQ(run.fixturePaths.size(), 1);
        copied = run.fixturePaths.first();
        // The recorded path is the canonical one. Where the temporary folder is reached through a
        // symbolic link, the plain path would name the same file and still compare unequal.
        EXPECT_EQ(copied, QFileInfo(run.folder.filePath("Copy 1.mp3")).canonicalFilePath());
        EXPECT_EQ(run.fixtureUrls.value(0).toUrl(), QUrl::fromLocalFile(copied));
        // Writing a fixture does not create folders: "sub" is made here first, and the write into
        // "no-folder" returns an empty path.
        ASSERT_TRUE(QDir(run.folder.path()).mkpath("sub"));
        EXPECT_FALSE(writeReportFixture(run, "sub/notes.txt", "kept text").isEmpty());
        EXPECT_TRUE(writeReportFixture(run, "no-folder/x.txt", "x").isEmpty());
    }
    qunsetenv("LYRO_REPORT_KEEP");
    EXPECT_FALSE(QFileInfo::exists(copied)) << "the run's folder goes with the run";
    // Kept files retain their path relative to the run's folder, so "sub/notes.txt" lies in a
    // "sub" below the kept folder.
    EXPECT_EQ(readAll(keep + "/Copy 1.mp3"), "ID3 bytes");
    EXPECT_EQ(readAll(keep + "/sub/notes.txt"), "kept text");
}

} // namespace

namespace {

TEST_F(ReportFrame, TypedDurationGoesToTheFocusedItem) {
    auto *field = qobject_cast<QQuickItem *>(findReportObject(window, QStringLiteral("probeField")));
    ASSERT_NE(field, nullptr);
    // Typed keys go to the item with the focus in the window, so the window asks to become active
    // before the typing.
    window->requestActivate();
    typeBundleDuration(field, window);
    EXPECT_EQ(field->property("text").toString(), "2.6");
}

// One run serves all rows, so the counts are running totals: two invalid buffers leave 0, then one
// frame gives 1 and 512 frames give 2. A buffer counts once, whatever its length.
TEST_F(ReportFrame, OnlyValidBuffersCount) {
    ReportRun run(*qApp, window, reportPath("buffers"));
    QAudioFormat format;
    format.setSampleRate(44100);
    format.setChannelCount(2);
    // A float sample takes four bytes and there are two channels, so one frame is eight bytes; the
    // buffer sizes below are multiples of that.
    format.setSampleFormat(QAudioFormat::Float);
    const struct {
        const char *name;
        QAudioBuffer buffer;
        qint64 count;
    } cases[] = {
        {"no format", QAudioBuffer(), 0},
        {"no frames", QAudioBuffer(QByteArray(), format), 0},
        {"one frame", QAudioBuffer(QByteArray(8, '\0'), format), 1},
        {"many frames", QAudioBuffer(QByteArray(8 * 512, '\0'), format), 2},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        countDecodedAudioBuffer(run, row.buffer);
        EXPECT_EQ(run.decodedBuffers, row.count);
    }
}

} // namespace
