// The verified bundle copy: a saved copy of the example is byte-identical
// except for its two rewritten documents (judged by sha256sum and Debian's
// python3), opens again with the saved mix, and gets a new folder's mode.
// Every refusal leaves no staging folder; a killed copy never leaves a
// half-published bundle or a changed source.
#include "bundle/bundle_copy.h"

#include "bundle/bundle_job_probe.h"
#include "bundle/bundle_opening.h"
#include "media_fixtures.h"
#include "example_mix_fixture.h"
#include "mix_fixtures.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <ostream>
#include <random>
#include <thread>

using namespace tonewright;
using namespace mixtest;

namespace {

// Declared early because the case type names the fixture in prepare, while the fixture takes the
// case type as its template argument.
class BundleSaveCopy;

// A refusal, what the test arranges first (returning the destination, or
// nothing for the usual one), and the sentence.
struct CopyRefusal {
    const char *name;
    // Runs inside the test, after the fixture is set up and before the save. The flag comes by
    // reference so that a case can put a real one in place of the empty one.
    std::function<fs::path(BundleSaveCopy &, CancelFlag &cancel)> prepare;
    const char *message;
};
// A test's name shows the case's name, not the bytes of the case.
void PrintTo(const CopyRefusal &c, std::ostream *os) { *os << c.name; }

class BundleSaveCopy : public ExampleMixFixture<CopyRefusal> {
public:
    // Passes the fixture's bundle and mix as they stand, so a test changes those first and then
    // calls this.
    BundleJobResult save(const fs::path &destination, const CancelFlag &cancel = {}) {
        return saveBundleCopy(bundle, mix, qpath(destination), cancel);
    }
};

TEST_F(BundleSaveCopy, CopyCarriesTheMixAndEveryOtherByte) {
    ::umask(022);
    // An empty file is copied and verified like any other.
    lyrotest::writeText(root / "original-media/empty.txt", "");
    // Opened again because the new file changed the folder. A save from the earlier opening would
    // be refused, as the ChangedAfterOpening case shows.
    bundle = openBundle(root);
    mix = bundle.mix;
    // The spans and an EQ point both change, so the reopened copy has to bring back more than the
    // mix it started from.
    mix.spans = EditList{{0, 4000}};
    const int vocal = trackIndex(bundle, QStringLiteral("vocal-b"));
    mix.tracks[vocal].eqPoints = {EqPoint{2500, vocalLiftGains()}};
    // The capital suffix shows that the check for .lyro ignores case.
    const fs::path copy = dir / "out/Copy.LYRO";
    const BundleJobResult result = save(copy);
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    EXPECT_EQ(result.text, qpath(copy));
    EXPECT_TRUE(result.message.isEmpty());

    // Compared by path and digest. The size check comes first because it catches a missing or
    // extra file before the [] lookups below could add an entry to either map.
    auto source = sha256List(root);
    auto copied = sha256List(copy);
    ASSERT_EQ(copied.size(), source.size());
    // The two documents must differ, then leave both lists, so that the final comparison demands
    // equality of everything else.
    for (const char *rewritten : {"manifest.json", "automation/effects.json"}) {
        EXPECT_NE(copied[rewritten], source[rewritten]) << rewritten;
        source.erase(rewritten);
        copied.erase(rewritten);
    }
    EXPECT_EQ(copied, source);

    // Reads the documents without the program's own parser. It also checks that futureField, which
    // the mix does not set, survives the rewriting of both.
    const auto python = lyrotest::python3(R"(
import json, sys
m = json.load(open(sys.argv[1] + "/manifest.json"))
a = json.load(open(sys.argv[1] + "/automation/effects.json"))
t = m["tonewright"]
print(m["schema"], m["futureField"] == "retain me", t["spans"] == [[0, 4000]], len(t["mix"]),
      a["futureField"] == "retain me too", a["schema"])
)",
                                          {copy.string()});
    EXPECT_EQ(python.exitCode, 0) << python.err;
    EXPECT_EQ(python.out, "ca.vantelodigital.lyro.recording-bundle True True 3 True "
                          "ca.vantelodigital.lyro.recording-automation\n");

    const RecordingBundle reopened = openBundle(copy);
    EXPECT_TRUE(reopened.mix == mix);
    struct stat status {};
    ASSERT_EQ(::stat(copy.c_str(), &status), 0);
    // A new folder gets 0777 & ~022 = 0755 under the umask set above. The mask 07777 also takes in
    // the set-id and sticky bits, so a stray one would fail the test.
    EXPECT_EQ(status.st_mode & 07777, 0755u);
    EXPECT_EQ(entriesStartingWith(dir / "out", ".tonewright-bundle-"), std::vector<std::string>{});
}

const char kChooseNew[] = "Choose a new .lyro folder outside this bundle.";

// Flips the first byte of a file.
void flipFirstByte(const fs::path &file) {
    // Opening for both reading and writing keeps the contents; writing alone would empty the file.
    std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
    char byte = 0;
    stream.read(&byte, 1);
    // The read moved the position to 1. The seek brings it back to the byte just read, and a file
    // stream needs one between a read and a write.
    stream.seekp(0);
    // XOR with a non-zero value always changes the byte, while the file keeps its length, so a
    // check of sizes alone would miss it.
    byte = static_cast<char>(byte ^ 0x5a);
    stream.write(&byte, 1);
}

const CopyRefusal kCopyRefusals[] = {
    {"NoLyroSuffix", [](BundleSaveCopy &t, CancelFlag &) { return t.dir / "out/Copy"; }, kChooseNew},
    {"InsideTheBundle", [](BundleSaveCopy &t, CancelFlag &) { return t.root / "Inner.lyro"; }, kChooseNew},
    {"DeeperInside", [](BundleSaveCopy &t, CancelFlag &) { return t.root / "capture/Inner.lyro"; }, kChooseNew},
    {"InsideThroughLinkedFolder",
     [](BundleSaveCopy &t, CancelFlag &) {
         // The destination's text lies outside the bundle. Only following the link shows that it
         // would land in the root.
         fs::create_directory_symlink(t.root, t.dir / "out/linked");
         return t.dir / "out/linked/Inner.lyro";
     },
     kChooseNew},
    {"Existing",
     [](BundleSaveCopy &t, CancelFlag &) {
         fs::create_directory(t.dir / "out/Copy.lyro");
         return t.dir / "out/Copy.lyro";
     },
     kChooseNew},
    {"MissingFolder", [](BundleSaveCopy &t, CancelFlag &) { return t.dir / "out/missing/Copy.lyro"; }, kChooseNew},
    {"DestinationAppearsBeforeRename",
     [](BundleSaveCopy &t, CancelFlag &) {
         const fs::path destination = t.dir / "out/Copy.lyro";
         // Creates the folder after the early checks have passed, so publication itself has to
         // refuse. A plain rename would silently replace an empty folder. The path is captured by
         // value because the probe runs after this function has returned.
         setBundleJobProbe([destination](BundleJobPoint point, const QString &) {
             if (point == BundleJobPoint::CopyBeforePublication) fs::create_directory(destination);
         });
         return destination;
     },
     "Bundle destination already exists or publication failed."},
    {"SourceChangesMidCopy",
     [](BundleSaveCopy &t, CancelFlag &) {
         const fs::path capture = t.root / "capture/multitrack-dry.flac";
         // The flip waits until the copy has opened this very file, so the change falls after the
         // fingerprint check at the start. The probe gets the path relative to the bundle root.
         setBundleJobProbe([capture](BundleJobPoint point, const QString &path) {
             if (point == BundleJobPoint::CopyFileOpened && path == QStringLiteral("capture/multitrack-dry.flac"))
                 flipFirstByte(capture);
         });
         return t.dir / "out/Copy.lyro";
     },
     "Bundle changed while copying."},
    {"ChangedAfterOpening",
     [](BundleSaveCopy &t, CancelFlag &) {
         // The fixture opened the bundle before this file existed, so the folder no longer matches
         // what was opened.
         lyrotest::writeText(t.root / "notes.txt", "added after opening");
         return t.dir / "out/Copy.lyro";
     },
     "Bundle changed or save cancelled. Reopen it."},
    {"Cancelled",
     [](BundleSaveCopy &, CancelFlag &cancel) {
         // The probe's copy of the handle refers to the same flag that save() receives, so storing
         // true when a file is opened cancels a copy already under way.
         cancel = makeCancelFlag();
         setBundleJobProbe([cancel](BundleJobPoint point, const QString &) {
             if (point == BundleJobPoint::CopyFileOpened) cancel->store(true);
         });
         // An empty path asks the test for its usual destination.
         return fs::path();
     },
     "Bundle copy cancelled."},
};

// With the empty prefix a case is named like
// BundleSaveCopy.RefusalLeavesNoStagingFolder/Cancelled, so each name must be unique and hold no
// spaces.
INSTANTIATE_TEST_SUITE_P(, BundleSaveCopy, ::testing::ValuesIn(kCopyRefusals),
                         [](const auto &row) { return std::string(row.param.name); });

TEST_P(BundleSaveCopy, RefusalLeavesNoStagingFolder) {
    CancelFlag cancel;
    fs::path destination = GetParam().prepare(*this, cancel);
    if (destination.empty()) destination = dir / "out/Copy.lyro";
    const BundleJobResult result = save(destination, cancel);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message.toStdString(), GetParam().message);
    EXPECT_TRUE(result.text.isEmpty());
    // Only a folder the test made itself may be there, still empty.
    if (fs::exists(destination)) {
        EXPECT_TRUE(fs::is_empty(destination));
    }
    // The staging folder is made beside the destination, so the folders searched are the parents
    // that the cases use, those inside the source included.
    for (const fs::path &folder : {dir / "out", root, root / "capture"})
        EXPECT_EQ(entriesStartingWith(folder, ".tonewright-bundle-"), std::vector<std::string>{}) << folder;
}

// The child of the kill test: saves the copy that its parent names.
TEST_F(BundleSaveCopy, DISABLED_ChildSavesTheNamedCopy) {
    // The parent passes both paths through the environment. Without them the test skips, so a run
    // with disabled tests switched on does no harm.
    const char *source = std::getenv("LYRO_COPY_SOURCE");
    const char *destination = std::getenv("LYRO_COPY_DESTINATION");
    if (!source || !destination) GTEST_SKIP() << "run by the kill test only";
    // Opens the parent's bundle, not the example that the child's own fixture made.
    const RecordingBundle named = openBundle(source);
    const BundleJobResult result = saveBundleCopy(named, named.mix, QString::fromLocal8Bit(destination), {});
    EXPECT_TRUE(result.ok) << result.message.toStdString();
}

// A copy killed at several moments after its staging folder appeared.
TEST_F(BundleSaveCopy, KilledCopyLeavesSourceWholeAndDestinationAbsentOrComplete) {
    {
        // 256 MiB that no document names: the copy spends its time here.
        std::mt19937_64 random(38);
        // 131,072 words of 8 bytes are 1 MiB, written 256 times below. The enclosing braces close
        // the stream, so the whole file is on disk before the digests are taken.
        std::vector<std::uint64_t> block(1 << 17);
        for (auto &word : block) word = random();
        std::ofstream big(root / "original-media/big.bin", std::ios::binary);
        for (int i = 0; i < 256; ++i)
            big.write(reinterpret_cast<const char *>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
    const auto sums = sha256List(root);
    // Times as well as digests: a source file rewritten with the same bytes would show only here.
    const auto times = mtimeList(root);

    // Milliseconds from the first sight of the staging folder to the kill. The short ones aim at
    // the copying, while the long ones may find the copy already published.
    const std::vector<int> moments{0, 20, 80, 250, 800, 5000};
    int stagingLeft = 0;
    int published = 0;
    for (std::size_t round = 0; round < moments.size(); ++round) {
        const fs::path destination = dir / "out" / ("Copy" + std::to_string(round) + ".lyro");
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LYRO_COPY_SOURCE"), qpath(root));
        environment.insert(QStringLiteral("LYRO_COPY_DESTINATION"), qpath(destination));
        child.setProcessEnvironment(environment);
        // Starts this same test program again. The filter alone would not run a DISABLED_ test, so
        // the first argument is needed too.
        child.start(qpath(fs::read_symlink("/proc/self/exe")),
                    {QStringLiteral("--gtest_also_run_disabled_tests"),
                     QStringLiteral("--gtest_filter=BundleSaveCopy.DISABLED_ChildSavesTheNamedCopy")});
        ASSERT_TRUE(child.waitForStarted(30000));
        // The staging folder appears once the child has opened the bundle and
        // checked its fingerprint; the deadline only guards a stuck child.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        bool staged = false;
        while (!staged && std::chrono::steady_clock::now() < deadline && child.state() != QProcess::NotRunning) {
            staged = !entriesStartingWith(dir / "out", ".tonewright-bundle-").empty();
            // This is the 5 ms pause between looks, and it also lets QProcess notice that the
            // child has ended; without an event loop, state() would not change by itself.
            if (!staged) child.waitForFinished(5);
        }
        // A quick copy can go from staging to published between two looks, so a finished
        // destination counts as well.
        ASSERT_TRUE(staged || fs::exists(destination)) << child.readAllStandardOutput().toStdString();
        std::this_thread::sleep_for(std::chrono::milliseconds(moments[round]));
        // SIGKILL gives the child no chance to tidy up. The wait makes sure it has gone before the
        // folders are examined.
        child.kill();
        child.waitForFinished(30000);

        EXPECT_EQ(sha256List(root), sums);
        EXPECT_EQ(mtimeList(root), times);
        // Absent is a valid outcome, but a destination that exists has to open as a bundle.
        if (fs::exists(destination)) {
            ++published;
            const auto reopened = tonewright::openRecordingBundle(qpath(destination), {});
            EXPECT_TRUE(reopened.ok) << reopened.message.toStdString();
            fs::remove_all(destination);
        }
        // A leftover staging folder is allowed, but it must go before the next round, whose loop
        // would otherwise take it for the new child's and kill too early.
        for (const std::string &left : entriesStartingWith(dir / "out", ".tonewright-bundle-")) {
            ++stagingLeft;
            fs::remove_all(dir / "out" / left);
        }
    }
    // How many rounds end each way depends on the machine's speed, so the counts are reported and
    // not checked.
    std::cout << "kill rounds " << moments.size() << ", staging folder left " << stagingLeft << ", published "
              << published << std::endl;
    RecordProperty("stagingLeft", stagingLeft);
    RecordProperty("published", published);
}

} // namespace
