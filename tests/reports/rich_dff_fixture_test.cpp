// The rich report's step into its DSDIFF review: the fixture found as
// "../formats/" from the smoke MP3's folder is copied whole and opened, and
// a fixture that cannot be copied ends the run with its refusal and exit 1.
#include "document/audio_document.h"
#include "reports/rich_dff.h"
#include "reports/rich_format_seeds.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using tonewright::rich::RichReportRun;

// Both tests put the run in this phase before the call: a refusal must report the same number, and
// a successful copy must replace it with kFirstDffPhase.
constexpr int kDsfExactCopyPhase = 59;

// A file that cannot be opened reads as empty bytes, just like an empty file, so a comparison
// means something only when the expected bytes are known not to be empty.
QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// WriteOnly truncates what was there, and a short write counts as a failure.
bool writeAll(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A smoke folder and, beside it, whatever formats folder a case needs.
class ReportRichDff : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        // Only the folder is made. The smoke MP3 itself is never written, because the step needs
        // its path just to find the neighbouring formats folder.
        ASSERT_TRUE(QDir(root.path()).mkpath("fixtures"));
        smoke = root.filePath("fixtures/smoke.mp3");
        evidence = root.filePath("evidence.json");
    }

    QString formatsFile() const { return root.filePath("formats/" + tonewright::dffNativeFixtureName()); }

    QJsonObject evidenceObject() const { return QJsonDocument::fromJson(readAll(evidence)).object(); }

    // Declared before the document, so the document is destroyed first and the folder is removed
    // after it.
    QTemporaryDir root;
    QString smoke;
    QString evidence;
    AudioDocument document{nullptr, false};
};

TEST_F(ReportRichDff, AFixtureThatCannotBeCopiedEndsTheRun) {
    struct Case {
        const char *what;
        bool folder;
        bool file;
        bool targetTaken;
    };
    // Each case gets one step further than the one before: no folder, then a folder without the
    // file, then a good source whose target is occupied.
    const Case cases[] = {
        {"no formats folder", false, false, false},
        {"no DSDIFF file in it", true, false, false},
        {"the review copy already taken", true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one root, so what the previous case left in the formats folder must go
        // first.
        QDir(root.filePath("formats")).removeRecursively();
        if (c.folder) {
            ASSERT_TRUE(QDir(root.path()).mkpath("formats"));
        }
        if (c.file) {
            ASSERT_TRUE(writeAll(formatsFile(), "FRM8 DSDIFF"));
        }
        RichReportRun run(*qGuiApp, document, nullptr, evidence);
        run.smokeFixturePath = smoke;
        run.phase = kDsfExactCopyPhase;
        // The review path is already set before the step runs, which lets the test occupy it with
        // known bytes.
        if (c.targetTaken) {
            ASSERT_TRUE(writeAll(run.dffReviewPath, "taken"));
        }

        tonewright::rich::prepareDffFixture(run);

        EXPECT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 1);
        const QJsonObject report = evidenceObject();
        EXPECT_EQ(report.value("error").toString(), "Cannot isolate playable DFF fixture");
        EXPECT_EQ(report.value("phase").toInt(), kDsfExactCopyPhase);
        // The default of true makes a missing "ok" fail here too, so the report has to say false
        // itself.
        EXPECT_FALSE(report.value("ok").toBool(true));
        EXPECT_TRUE(run.dffReviewBytes.isEmpty());
        EXPECT_TRUE(document.filePath().isEmpty()) << "nothing was opened";
        if (c.targetTaken) {
            EXPECT_EQ(readAll(run.dffReviewPath), "taken") << "an existing file is never replaced";
        }
    }
}

TEST_F(ReportRichDff, TheFixtureIsCopiedWholeAndOpened) {
    ASSERT_TRUE(QDir(root.path()).mkpath("formats"));
    const QDir scripts(LYRO_REPORT_SCRIPTS);
    // The formats folder's own maker writes the real file.
    QProcess maker;
    // With -c, Python's argv[1] is the scripts folder put on the import path and argv[2] is the
    // file to write.
    maker.start("/usr/bin/python3", {"-c",
                                     "import sys; sys.path.insert(0, sys.argv[1]); import make_rich_fixtures as m; "
                                     "from pathlib import Path; m.write_dff_native(Path(sys.argv[2]))",
                                     scripts.path(), formatsFile()});
    ASSERT_TRUE(maker.waitForFinished(60000));
    ASSERT_EQ(maker.exitCode(), 0) << maker.readAllStandardError().toStdString();
    const QByteArray fixture = readAll(formatsFile());
    // The exact size also rules out an empty read, which would let the comparisons below pass on
    // two empty arrays.
    ASSERT_EQ(fixture.size(), 705800);

    RichReportRun run(*qGuiApp, document, nullptr, evidence);
    run.smokeFixturePath = smoke;
    run.phase = kDsfExactCopyPhase;
    tonewright::rich::prepareDffFixture(run);

    EXPECT_FALSE(run.finished);
    EXPECT_EQ(run.phase, tonewright::rich::kFirstDffPhase);
    EXPECT_EQ(run.dffReviewBytes, fixture);
    EXPECT_EQ(readAll(run.dffReviewPath), fixture);
    // canonicalFilePath() resolves symbolic links and gives an empty string for a missing file, so
    // the copy must exist by now.
    const QString opened = QFileInfo(run.dffReviewPath).canonicalFilePath();
    // Opening goes on while events are processed, so the wait asks for both the path and an idle
    // document before the native check is read.
    EXPECT_TRUE(QTest::qWaitFor([&] { return document.filePath() == opened && !document.busy(); }, 30000))
        << document.errorText().toStdString();
    EXPECT_TRUE(document.dffNativeAvailable());
    EXPECT_EQ(readAll(formatsFile()), fixture) << "the source never changes";
}

} // namespace
