// The rename apply and its undo over real files: every name and byte is judged
// by folder listings and sha256sum. A small stand-in for the file system's
// move and same-file answers reaches what the checks before a move prevent (a
// destination that appears after its check, a move back that fails, a volume
// that ignores case), and the session helper is killed mid-rename and
// mid-undo.
#include "worker/elementary_save.h"
#include "worker/rename_apply.h"
#include "worker/rename_preview.h"
#include "worker/save_protocol.h"

#include "base/file_publish.h"
#include "media/file_opening.h"

#include "media_fixtures.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using tonewright::RenameFileSystem;
using tonewright::RenameOperation;
using tonewright::RenameResult;
using tonewright::RenameRow;

namespace {

// The tests compare these sentences in full, so they have to follow the wording of the rename
// code.
const std::string kRenamed = "Renamed and verified. File bytes unchanged.";
// Used both by an apply that finds the name taken and by an undo review that blocks for the same
// reason.
const std::string kTaken = "Destination already exists. Nothing is overwritten.";
// This one means that the move itself failed after the checks before it had passed.
const std::string kNoOverwrite =
    "Could not rename without overwriting. Check destination permissions and preview again.";
const std::string kOwned = "Another operation owns a source or destination.";
const std::string kChanged = "Source changed since preview. Preview again.";
const std::string kCancelledBefore = "Cancelled before this file.";
const std::string kSymlink = "Choose a regular local file; symbolic links are refused.";

QString q(const fs::path &p) { return QString::fromStdString(p.string()); }
// A missing key and an empty string both come out as "", so tests that care about absence use
// contains() instead.
std::string s(const QVariant &v) { return v.toString().toStdString(); }

// Text that is not a JSON object gives an empty map, so a typing error in a test's rules acts like
// having no rules.
QVariantMap rulesOf(const std::string &json) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(json)).object().toVariantMap();
}

// Bytes that differ from name to name (and from `seed` to seed).
fs::path noise(const fs::path &p, std::size_t bytes = 4096, unsigned seed = 0) {
    // Only the file name and seed feed the generator, not the folder. The same name therefore gets
    // the same bytes anywhere, and a shorter size gives the opening bytes of a longer one.
    std::mt19937 random(static_cast<std::mt19937::result_type>(std::hash<std::string>{}(p.filename().string())) + seed);
    lyrotest::Bytes data(bytes);
    for (auto &b : data) b = static_cast<std::uint8_t>(random());
    lyrotest::writeFile(p, data);
    return p;
}

// Inverting the last byte always changes the content but never the size, so a check that looks at
// the size alone would miss it.
void flipLastByte(const fs::path &path) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(-1, std::ios::end);
    const char last = static_cast<char>(f.get());
    // Reading moved the position past the byte, so this goes back to it. A file stream also needs
    // a seek between reading and writing.
    f.seekp(-1, std::ios::end);
    f.put(static_cast<char>(~last));
}

// The folder as a user sees it: every entry's name, and sha256sum's digest of
// each regular file ("link" or "other" for the rest).
using Listing = std::map<std::string, std::string>;
Listing listing(const fs::path &root) {
    Listing entries;
    // Regular files are collected first so that one sha256sum process handles the whole folder.
    std::vector<std::string> files;
    for (const auto &entry : fs::directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        // symlink_status looks at the entry itself. Following links would list a link to a song as
        // a song.
        if (fs::is_regular_file(entry.symlink_status()))
            files.push_back(entry.path().string());
        else
            entries[name] = fs::is_symlink(entry.symlink_status()) ? "link" : "other";
    }
    // Without arguments sha256sum would wait for standard input.
    if (files.empty()) return entries;
    const std::string out = lyrotest::runProcess("/usr/bin/sha256sum", files).out;
    for (std::size_t at = 0; at < out.size();) {
        const std::size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end - at);
        // A line holds 64 hex digits, two separator characters and then the path, so the path
        // starts at 66. This relies on names without backslashes or line breaks, for which
        // sha256sum puts an extra backslash in front.
        entries[fs::path(line.substr(66)).filename().string()] = line.substr(0, 64);
        // A last line without a line break makes find return npos, and jumping to the end then
        // stops the loop.
        at = end == std::string::npos ? out.size() : end + 1;
    }
    return entries;
}

// `before` with the names in `moves` changed (old name to new name).
Listing movedListing(Listing before, const std::map<std::string, std::string> &moves) {
    for (const auto &[from, to] : moves) {
        // at() throws for a name that is not in the listing, so a mistaken expectation cannot slip
        // through. The digest is copied first because erase destroys the entry.
        const std::string digest = before.at(from);
        before.erase(from);
        before[to] = digest;
    }
    return before;
}

// The members are public because the table tests are free functions that receive the fixture by
// reference.
class RenameApply : public testing::Test {
public:
    // Resolving links in the temporary path first keeps the tests' paths equal, as text, to paths
    // that have been resolved.
    void SetUp() override { root = fs::canonical(temp.path()); }

    QString path(const std::string &name) const { return q(root / name); }

    // Reviews the named files under the given rules. A row that is not ready fails the test here,
    // so tests about blocked rows call previewRenames themselves.
    RenameResult preview(const std::vector<std::string> &names, const std::string &rules) const {
        QStringList paths;
        for (const std::string &name : names) paths.append(path(name));
        RenameResult reviewed = tonewright::previewRenames(paths, rulesOf(rules), true, tonewright::makeCancelFlag());
        for (const RenameRow &row : reviewed.rows) EXPECT_TRUE(row.ready) << s(row.view.value("message"));
        return reviewed;
    }

    lyrotest::TempDir temp;
    fs::path root;
};

// One case of a table, run as a test of its own in the suite.
template <typename Case>
class TableCase : public RenameApply {
public:
    using Body = void (*)(RenameApply &, const Case &);
    // The case is kept by value, because the vector it came from is gone by the time the test
    // runs.
    TableCase(Case c, Body body) : case_(std::move(c)), body_(body) {}
    // GoogleTest calls this after SetUp, so each case starts with its own fixture and folder.
    void TestBody() override { body_(*this, case_); }

private:
    Case case_;
    Body body_;
};

// Registers every case as RenameApply.<prefix><case name>.
template <typename Case>
bool registerCases(const std::string &prefix, const std::vector<Case> &cases, typename TableCase<Case>::Body body) {
    // The factory is declared to return the fixture type because GoogleTest requires one fixture
    // class for a suite, and the TEST_F tests share the suite name. It copies the case and body,
    // since it is called long after this loop ends.
    for (const Case &c : cases)
        testing::RegisterTest("RenameApply", (prefix + c.name).c_str(), nullptr, nullptr, __FILE__, __LINE__,
                              [c, body]() -> RenameApply * { return new TableCase<Case>(c, body); });
    // The result lets a namespace-scope constant call this function, so registration happens
    // before main runs the tests.
    return true;
}

// Checks a finished or blocked row. It must not be ready, so handing the same row to another apply
// does not move its files again.
void expectRow(const RenameRow &row, const std::string &status, const std::string &message) {
    EXPECT_EQ(s(row.view.value("status")), status) << s(row.view.value("source"));
    EXPECT_EQ(s(row.view.value("message")), message) << s(row.view.value("source"));
    EXPECT_FALSE(row.ready);
}

// The real move, with `before` run first; a move it answers false for fails.
RenameFileSystem intercepted(std::function<bool(const QString &from, const QString &to)> before) {
    // When `before` answers false, && skips the real move and the caller sees an ordinary failure.
    // The second member stays empty, and the case-only test fills in sameFile itself.
    return {[before](const QString &from, const QString &to) {
                return before(from, to) && tonewright::publishWithoutReplacing(from, to);
            },
            {}};
}

TEST_F(RenameApply, EachFileKeepsItsBytesUnderItsNewName) {
    noise(root / "01_First.mp3");
    noise(root / "01_First.cdg");
    noise(root / "02_Second.mp3");
    const Listing before = listing(root);
    // Dropping three characters turns "01_First" into "First". Only the songs are named here; the
    // CD+G file joins its song's row because it has the same base name.
    const RenameResult reviewed = preview({"01_First.mp3", "02_Second.mp3"}, R"({"removeFirst": 3})");

    const RenameResult result = tonewright::applyRenames(reviewed.rows, tonewright::makeCancelFlag());

    EXPECT_TRUE(result.error.isEmpty());
    ASSERT_EQ(result.rows.size(), 2);
    for (const RenameRow &row : result.rows) expectRow(row, "Renamed", kRenamed);
    // The paths of a row are joined by line breaks, with the song before its CD+G file.
    EXPECT_EQ(s(result.rows[0].view.value("actualPaths")),
              (path("First.mp3") + u'\n' + path("First.cdg")).toStdString());
    EXPECT_EQ(s(result.rows[1].view.value("actualPaths")), path("Second.mp3").toStdString());
    const QVariantMap renamed{{path("01_First.mp3"), path("First.mp3")},
                              {path("01_First.cdg"), path("First.cdg")},
                              {path("02_Second.mp3"), path("Second.mp3")}};
    EXPECT_EQ(result.renamed, renamed);
    // One record per row, holding the row's moves as performed.
    ASSERT_EQ(result.undoRecords.size(), 2);
    // A record is compared with its row move by move, since an undo has nothing but these records
    // to go by.
    for (qsizetype r = 0; r < 2; ++r) {
        const RenameRow &record = result.undoRecords[r];
        EXPECT_TRUE(record.view.isEmpty());
        // Records cannot be applied as they are. They first go through reviewRenameUndo, which
        // makes the ready rows.
        EXPECT_FALSE(record.ready);
        ASSERT_EQ(record.operations.size(), reviewed.rows[r].operations.size());
        for (qsizetype o = 0; o < record.operations.size(); ++o) {
            const RenameOperation &done = record.operations[o];
            const RenameOperation &planned = reviewed.rows[r].operations[o];
            EXPECT_EQ(done.source, planned.source);
            EXPECT_EQ(done.target, planned.target);
            EXPECT_EQ(done.identity, planned.identity);
            EXPECT_EQ(done.size, planned.size);
            // The identity is the raw SHA-256 of the content, so its hex form must equal what
            // sha256sum prints for the file at its new name.
            EXPECT_EQ(done.identity.toHex().toStdString(),
                      listing(root).at(QFileInfo(done.target).fileName().toStdString()));
        }
    }
    // Same bytes under the new names, and no lock file or temporary left.
    EXPECT_EQ(listing(root), movedListing(before, {{"01_First.mp3", "First.mp3"},
                                                   {"01_First.cdg", "First.cdg"},
                                                   {"02_Second.mp3", "Second.mp3"}}));
}

TEST_F(RenameApply, TargetCreatedAfterThePreviewFailsAndNothingMoves) {
    noise(root / "a.mp3");
    noise(root / "a.cdg");
    noise(root / "b.mp3");
    const RenameResult reviewed = preview({"a.mp3", "b.mp3"}, R"({"prefix": "x"})");
    // This comes after the preview, so the plan is out of date by the time it is applied.
    noise(root / "xa.cdg", 100); // another program takes the song's new CD+G name
    const Listing before = listing(root);

    const RenameResult result = tonewright::applyRenames(reviewed.rows, tonewright::makeCancelFlag());

    // The song's own new name is free, but it must stay because its CD+G file cannot follow: a
    // pair moves together or not at all.
    expectRow(result.rows[0], "Failed", kTaken);
    EXPECT_FALSE(result.rows[0].view.contains("actualPaths"));
    // The failed row does not stop the rows after it.
    expectRow(result.rows[1], "Renamed", kRenamed);
    EXPECT_EQ(result.renamed, (QVariantMap{{path("b.mp3"), path("xb.mp3")}}));
    // Only the row that moved something leaves a record.
    EXPECT_EQ(result.undoRecords.size(), 1);
    EXPECT_EQ(listing(root), movedListing(before, {{"b.mp3", "xb.mp3"}}));
}

// A move that fails after every check passed, a move back that fails, and a
// volume that ignores letter case: each reached through the file-system seam.
struct SeamCase {
    std::string name;
    std::string status;
    std::string message;
    std::vector<std::string> actualPaths;     // file names, in order
    std::map<std::string, std::string> moves; // what stays moved, old name to new
    bool failMoveBack = false;                // the song cannot go back to its name
};

void cdgMoveFailingAfterItsCheck(RenameApply &t, const SeamCase &c) {
    const fs::path &root = t.root;
    const auto path = [&t](const std::string &name) { return t.path(name); };
    noise(root / "01_First.mp3");
    noise(root / "01_First.cdg");
    const Listing before = listing(root);
    const RenameResult reviewed = t.preview({"01_First.mp3"}, R"({"removeFirst": 3})");
    const QString songSource = path("01_First.mp3");
    const QString songTarget = path("First.mp3");
    const QString cdgTarget = path("First.cdg");

    // Once the song has moved, another program takes the CD+G file's new name.
    const RenameFileSystem seam = intercepted([&](const QString &from, const QString &to) {
        // The roll-back is recognised by its reversed direction, from the new song name to the old
        // one.
        if (from == songTarget && to == songSource) return !c.failMoveBack;
        // By now the checks before the move have found the name free. Creating the file here and
        // still returning true lets the real move run and be refused by the file system.
        if (to == cdgTarget) {
            noise(root / "First.cdg", 100);
        }
        return true;
    });
    const RenameResult result = tonewright::applyRenames(reviewed.rows, tonewright::makeCancelFlag(), seam);

    expectRow(result.rows[0], c.status, c.message);
    const RenameRow &row = result.rows[0];
    QVariantMap renamed;
    QStringList actual;
    for (const std::string &name : c.actualPaths) actual.append(path(name));
    for (const auto &[from, to] : c.moves) renamed.insert(path(from), path(to));
    EXPECT_EQ(result.renamed, renamed);
    // If the song went back, the row must report no paths and offer nothing to undo.
    if (actual.isEmpty()) {
        EXPECT_FALSE(row.view.contains("actualPaths"));
        EXPECT_TRUE(result.undoRecords.isEmpty());
    } else {
        EXPECT_EQ(row.view.value("actualPaths").toString(), actual.join(u'\n'));
        ASSERT_EQ(result.undoRecords.size(), 1);
        // The CD+G file never moved, so the record holds just the song's move. Listing both would
        // make an undo look for a file that is not there.
        ASSERT_EQ(result.undoRecords[0].operations.size(), 1);
        const RenameOperation &kept = result.undoRecords[0].operations[0];
        EXPECT_EQ(kept.source, songSource);
        EXPECT_EQ(kept.target, songTarget);
        EXPECT_EQ(kept.identity.toHex().toStdString(), before.at("01_First.mp3"));
        // 4096 is the default size that noise() writes.
        EXPECT_EQ(kept.size, 4096);
    }
    Listing expected = movedListing(before, c.moves);
    expected["First.cdg"] = listing(root).at("First.cdg"); // the intruder, untouched
    // Guards the test itself: if the intruder had the CD+G file's bytes, overwriting it would go
    // unnoticed.
    EXPECT_NE(expected["First.cdg"], before.at("01_First.cdg"));
    EXPECT_EQ(listing(root), expected);
}

// Initialising this constant registers both cases. In the first the song returns and nothing stays
// moved; in the second First.mp3 keeps its new name, which is why the row needs attention.
const bool kSeamCases = registerCases<SeamCase>(
    "CdgMoveFailingAfterItsCheck",
    {
        SeamCase{"SongMovesBack", "Failed", kNoOverwrite, {}, {}, false},
        SeamCase{"FailedMoveBackNeedsAttention", "Needs attention", kNoOverwrite, {"First.mp3"},
                 {{"01_First.mp3", "First.mp3"}}, true},
    },
    &cdgMoveFailingAfterItsCheck);

// On a volume that ignores case, "song.mp3" and "Song.mp3" name one file:
// the seam answers so, and the rename must go through a temporary name.
struct CaseOnlyCase {
    std::string name;
    std::set<int> failingMoves; // by number: 1 in, 2 out, 3 back, 4 the roll-back's try
    std::string status;
    std::string message;
    std::string finalName; // where the file ends: "Song.mp3", "song.mp3" or "tmp"
};

void caseOnlyRename(RenameApply &t, const CaseOnlyCase &c) {
    const fs::path &root = t.root;
    const auto path = [&t](const std::string &name) { return t.path(name); };
    noise(root / "song.mp3");
    const Listing before = listing(root);
    // Title case changes "song" to "Song", a difference in letter case alone.
    const RenameResult reviewed = t.preview({"song.mp3"}, R"({"case": "title"})");
    // Records attempted moves too, including those the seam refuses, so that the order can be
    // checked afterwards.
    std::vector<std::pair<QString, QString>> moves;
    RenameFileSystem seam = intercepted([&](const QString &from, const QString &to) {
        moves.emplace_back(from, to);
        // The move was just added, so the size is its number counted from 1.
        return !c.failingMoves.contains(static_cast<int>(moves.size()));
    });
    // Two spellings count as one file when they differ at most in case and either exists. The
    // listing below still comes from the real folder, where the spellings remain distinct.
    seam.sameFile = [](const QString &a, const QString &b) {
        return a.compare(b, Qt::CaseInsensitive) == 0 && (QFileInfo::exists(a) || QFileInfo::exists(b));
    };

    const RenameResult result = tonewright::applyRenames(reviewed.rows, tonewright::makeCancelFlag(), seam);

    expectRow(result.rows[0], c.status, c.message);
    ASSERT_GE(moves.size(), 1u);
    // The temporary name is random, so the test learns it from the target of the first move.
    const QString staging = moves[0].second;
    EXPECT_EQ(moves[0].first, path("song.mp3"));
    // The temporary sits beside the song, which keeps both moves within one folder.
    EXPECT_EQ(QFileInfo(staging).absolutePath(), q(root));
    // The name starts with a dot and holds a fresh UUID in lower case, so it is hidden and does
    // not clash with a user's file.
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral(
                        R"(^\.tonewright-rename-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\.tmp$)"))
                    .match(QFileInfo(staging).fileName())
                    .hasMatch())
        << QFileInfo(staging).fileName().toStdString();
    // When the first move fails there is nothing to finish, so a second move is expected only in
    // the other cases.
    if (!c.failingMoves.contains(1)) {
        ASSERT_GE(moves.size(), 2u);
        EXPECT_EQ(moves[1], std::make_pair(staging, path("Song.mp3")));
    }
    // "tmp" in the table stands for the random name, which is put in here.
    const std::string finalName = c.finalName == "tmp" ? QFileInfo(staging).fileName().toStdString() : c.finalName;
    const Listing expected = finalName == "song.mp3" ? before : movedListing(before, {{"song.mp3", finalName}});
    EXPECT_EQ(listing(root), expected);
    if (finalName == "song.mp3") {
        EXPECT_TRUE(result.renamed.isEmpty());
        EXPECT_TRUE(result.undoRecords.isEmpty());
    } else {
        // If the file is stuck under the temporary name, that name must be reported, or the user
        // could not find the file.
        EXPECT_EQ(result.renamed, (QVariantMap{{path("song.mp3"), path(finalName)}}));
        EXPECT_EQ(s(result.rows[0].view.value("actualPaths")), path(finalName).toStdString());
    }
}

// The same sentence goes with "Failed" and "Needs attention"; the status tells whether the file
// got back to its old name.
const std::string kUnfinished = "Could not finish case-only rename. Check the reported path.";

// With {2} the finish fails and move 3 restores the name. With {2, 3} that fails too and move 4
// restores it. With {2, 3, 4} the file stays under the temporary name. The strings used here are
// initialised in file order, so they must stand above this line.
const bool kCaseOnlyCases = registerCases<CaseOnlyCase>(
    "CaseOnlyRename",
    {CaseOnlyCase{"Completes", {}, "Renamed", kRenamed, "Song.mp3"},
     CaseOnlyCase{"StagingFails", {1}, "Failed", "Could not stage a case-only rename.", "song.mp3"},
     CaseOnlyCase{"FinishFailsAndMovesBack", {2}, "Failed", kUnfinished, "song.mp3"},
     // The roll-back tries the temporary's way back once more.
     CaseOnlyCase{"FinishFailsAndTheRollBackMovesBack", {2, 3}, "Failed", kUnfinished, "song.mp3"},
     CaseOnlyCase{"FinishAndEveryMoveBackFail", {2, 3, 4}, "Needs attention", kUnfinished, "tmp"}},
    &caseOnlyRename);

// A lock held by another writer on a row's source or target fails that row
// alone, and the same lock keeps the in-place save out.
struct HeldLockCase {
    std::string name;
    std::string lockedFile; // whose lock another writer holds
    bool emptyUnderFlock;   // a writer between creating its lock file and filling it
};

// Another writer's hold on a lock file: a live QLockFile, or an empty file
// under flock (never taken for abandoned, however long it stays empty).
class OtherWriter {
public:
    // Constructing the QLockFile creates nothing on disk. In the flock case it serves only to
    // remember the path.
    OtherWriter(const QString &lockPath, bool emptyUnderFlock) : lock_(lockPath) {
        if (!emptyUnderFlock) {
            // A timeout of 0 means one try without waiting, so a lock already in place shows up as
            // held() being false.
            held_ = lock_.tryLock(0);
            return;
        }
        // O_EXCL refuses an existing file, so success proves that this object created the lock
        // file it is about to hold.
        fd_ = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
    }
    ~OtherWriter() { release(); }
    bool held() const { return held_; }
    void release() {
        // The file is unlinked while the flock is still held, and closing the descriptor then
        // drops the lock. In the other order someone could take the file over just before its name
        // vanished.
        if (fd_ >= 0) {
            ::unlink(QFile::encodeName(lock_.fileName()).constData());
            ::close(fd_);
            // Resetting the descriptor lets the destructor call release() again after a test
            // already has. Unlocking a QLockFile that is not locked does nothing.
            fd_ = -1;
        }
        lock_.unlock();
    }

private:
    QLockFile lock_;
    int fd_ = -1;
    bool held_ = false;
};

void heldLockFailsOnlyItsRow(RenameApply &t, const HeldLockCase &c) {
    const fs::path &root = t.root;
    const auto path = [&t](const std::string &name) { return t.path(name); };
    noise(root / "a.mp3");
    // This one has to be real audio with a title, because the test later opens it and tries to
    // save its tags.
    lyrotest::makeAudio(root / "b.mp3", {"-metadata", "title=Before"});
    noise(root / "c.mp3");
    const Listing before = listing(root);
    const RenameResult reviewed = t.preview({"a.mp3", "b.mp3", "c.mp3"}, R"({"prefix": "x"})");
    // The lock name comes from the code the writers use, so the test locks the very file that the
    // rename will ask for.
    const QString lockPath = tonewright::saveLockName(path(c.lockedFile));
    const std::string lockName = QFileInfo(lockPath).fileName().toStdString();
    // Taken after the preview, so that only the apply meets the lock.
    OtherWriter other(lockPath, c.emptyUnderFlock);
    ASSERT_TRUE(other.held());

    const RenameResult result = tonewright::applyRenames(reviewed.rows, tonewright::makeCancelFlag());

    expectRow(result.rows[0], "Renamed", kRenamed);
    // The locked row stands in the middle, which shows that the rows before and after it are
    // unaffected.
    expectRow(result.rows[1], "Failed", kOwned);
    expectRow(result.rows[2], "Renamed", kRenamed);
    EXPECT_FALSE(result.rows[1].view.contains("actualPaths"));
    EXPECT_EQ(result.undoRecords.size(), 2);
    const Listing after = movedListing(before, {{"a.mp3", "xa.mp3"}, {"c.mp3", "xc.mp3"}});
    Listing expected = after;
    // at() throws if the rename removed the lock file, so its survival is checked as well.
    expected[lockName] = listing(root).at(lockName); // the other writer's, untouched
    EXPECT_EQ(listing(root), expected);

    // Saving b.mp3 in place needs the lock of b.mp3, so this part does not apply when the target's
    // name is locked.
    if (c.lockedFile == "b.mp3") {
        const tonewright::FileResult opened = tonewright::inspectForOpen(path("b.mp3"), tonewright::makeCancelFlag());
        ASSERT_TRUE(opened.ok) << opened.message.toStdString();
        QVariantMap draft = opened.file.fieldModel;
        draft.insert(QStringLiteral("title"), QStringLiteral("After"));
        const tonewright::FileResult saved =
            tonewright::saveInPlace(opened.file, draft, {false, false, true, true}, tonewright::makeCancelFlag());
        EXPECT_FALSE(saved.ok);
        EXPECT_EQ(saved.message.toStdString(),
                  "Another Tonewright writer owns this file. Try again after it finishes.");
        // The title is read back from the file itself, which shows that the refused save wrote
        // nothing.
        EXPECT_EQ(lyrotest::probeTag(root / "b.mp3", "title"), "Before");
    }
    other.release();
    // Releasing removes the other writer's lock file, so an exact match shows that the rename left
    // no lock of its own behind.
    EXPECT_EQ(listing(root), after);
}

// Both kinds of hold are tried at both ends of the move. xb.mp3 does not exist yet, so its lock
// guards a name rather than a file.
const bool kHeldLockCases = registerCases<HeldLockCase>("LockHeld",
                                                        {
                                                            HeldLockCase{"OnTheSource", "b.mp3", false},
                                                            HeldLockCase{"OnTheTarget", "xb.mp3", false},
                                                            HeldLockCase{"EmptyUnderFlockOnTheSource", "b.mp3", true},
                                                            HeldLockCase{"EmptyUnderFlockOnTheTarget", "xb.mp3", true},
                                                        },
                                                        &heldLockFailsOnlyItsRow);

// Locks left by writers that died: one that names its dead process, and an
// empty one whose writer died before filling it. Both are taken over.
TEST_F(RenameApply, DeadWritersLocksAreTakenOver) {
    noise(root / "a.mp3");
    noise(root / "b.mp3");
    const Listing before = listing(root);
    const RenameResult reviewed = preview({"a.mp3", "b.mp3"}, R"({"prefix": "x"})");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // _exit runs no destructors, so the lock file stays on disk with the number of a process
        // that has ended.
        QLockFile lock(tonewright::saveLockName(path("a.mp3")));
        ::_exit(lock.tryLock(0) ? 0 : 1); // dies holding it
    }
    int status = 0;
    // Waiting also removes the child from the process table. Until then its number would still
    // belong to an existing process and the lock could look alive.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // This lock is on a target while the other is on a source, so takeover is tested at both ends.
    // Nobody holds a flock on this one, unlike the empty lock of OtherWriter.
    lyrotest::writeFile(root / "xb.mp3.tonewright.lock", {});

    const RenameResult result = tonewright::applyRenames(reviewed.rows, tonewright::makeCancelFlag());

    for (const RenameRow &row : result.rows) expectRow(row, "Renamed", kRenamed);
    // An exact listing also shows that the locks taken over were removed afterwards.
    EXPECT_EQ(listing(root), movedListing(before, {{"a.mp3", "xa.mp3"}, {"b.mp3", "xb.mp3"}}));
}

// A new name at the planner's 240-byte bound gives a lock name of 256 bytes,
// past what the file system takes: nobody holds that lock, so the row says so.
TEST_F(RenameApply, LockFileThatCannotBeCreatedHasItsOwnSentence) {
    noise(root / "a.mp3");
    const Listing before = listing(root);
    // 235 letters and the 5 characters of "a.mp3" make 240. The lock suffix adds 16, which gives
    // 256, one more than the usual limit of 255 bytes for a name.
    const RenameResult reviewed = preview({"a.mp3"}, R"({"prefix": ")" + std::string(235, 'x') + R"("})");
    // Guards the arithmetic: with a shorter name the lock could be created and the test would
    // check nothing.
    ASSERT_EQ(s(reviewed.rows[0].view.value("after")).size(), 240u);

    const RenameResult result = tonewright::applyRenames(reviewed.rows, tonewright::makeCancelFlag());

    expectRow(result.rows[0], "Failed", "Could not create the lock file beside this file. Nothing was renamed.");
    EXPECT_TRUE(result.undoRecords.isEmpty());
    EXPECT_EQ(listing(root), before); // the source's lock, taken first, is gone again
}

TEST_F(RenameApply, CancelAfterTheFirstOfThreeRows) {
    for (const char *name : {"a.mp3", "b.mp3", "c.mp3"}) noise(root / name);
    const Listing before = listing(root);
    const RenameResult reviewed = preview({"a.mp3", "b.mp3", "c.mp3"}, R"({"prefix": "x"})");
    const tonewright::CancelFlag cancel = tonewright::makeCancelFlag();
    // The user cancels while the first file moves: its row still finishes.
    const RenameFileSystem seam = intercepted([&](const QString &, const QString &) {
        // The flag is set from inside the first move, after that row's start. The row must
        // therefore finish, and the flag is seen before the next one.
        cancel->store(true);
        return true;
    });

    const RenameResult result = tonewright::applyRenames(reviewed.rows, cancel, seam);

    EXPECT_TRUE(result.error.isEmpty());
    expectRow(result.rows[0], "Renamed", kRenamed);
    expectRow(result.rows[1], "Not renamed", kCancelledBefore);
    expectRow(result.rows[2], "Not renamed", kCancelledBefore);
    // What moved before the cancellation can still be undone.
    EXPECT_EQ(result.undoRecords.size(), 1);
    EXPECT_EQ(listing(root), movedListing(before, {{"a.mp3", "xa.mp3"}}));
}

TEST_F(RenameApply, FileRewrittenBeforeTheApplyIsNotMoved) {
    noise(root / "a.mp3");
    noise(root / "a.cdg");
    const RenameResult reviewed = preview({"a.mp3"}, R"({"prefix": "x"})");
    // The CD+G file changes while the song does not, and the size stays the same. The apply
    // therefore has to compare contents for both files of a pair before it moves either.
    flipLastByte(root / "a.cdg");
    const Listing before = listing(root);

    const RenameResult result = tonewright::applyRenames(reviewed.rows, tonewright::makeCancelFlag());

    expectRow(result.rows[0], "Failed", kChanged);
    EXPECT_TRUE(result.renamed.isEmpty());
    EXPECT_EQ(listing(root), before);
}

TEST_F(RenameApply, RowsThatAreNotReadyComeBackAsTheyWere) {
    noise(root / "a.mp3");
    noise(root / "xa.mp3");
    const Listing before = listing(root);
    // Calls previewRenames directly, because the fixture's preview() would report the blocked row
    // as a failure.
    const RenameResult reviewed =
        tonewright::previewRenames({path("a.mp3")}, rulesOf(R"({"prefix": "x"})"), true, tonewright::makeCancelFlag());
    ASSERT_FALSE(reviewed.rows[0].ready);

    const RenameResult result = tonewright::applyRenames(reviewed.rows, tonewright::makeCancelFlag());

    // The whole view is compared, so an apply may not add or reword anything on a row it skips.
    EXPECT_EQ(result.rows[0].view, reviewed.rows[0].view);
    expectRow(result.rows[0], "Blocked", kTaken);
    EXPECT_EQ(listing(root), before);
}

TEST_F(RenameApply, UndoRowsComeInReverseOrderAndRestoreThePair) {
    noise(root / "01_First.mp3");
    noise(root / "01_First.cdg");
    noise(root / "02_Second.mp3");
    const Listing original = listing(root);
    // The preview and the apply are both real, so the records under review are the ones a user
    // would have.
    const RenameResult applied = tonewright::applyRenames(
        preview({"01_First.mp3", "02_Second.mp3"}, R"({"removeFirst": 3})").rows, tonewright::makeCancelFlag());

    const RenameResult undo = tonewright::reviewRenameUndo(applied.undoRecords, tonewright::makeCancelFlag());

    EXPECT_TRUE(undo.error.isEmpty());
    ASSERT_EQ(undo.rows.size(), 2);
    // The row renamed last comes first.
    const RenameRow &second = undo.rows[0];
    const RenameRow &first = undo.rows[1];
    EXPECT_EQ(s(second.view.value("before")), "Second.mp3");
    EXPECT_EQ(s(second.view.value("after")), "02_Second.mp3");
    EXPECT_EQ(s(second.view.value("sidecar")), "");
    EXPECT_EQ(s(first.view.value("before")), "First.mp3");
    EXPECT_EQ(s(first.view.value("after")), "01_First.mp3");
    EXPECT_EQ(s(first.view.value("sidecar")), "Restore paired CDG name too.");
    // Rows are reversed, but within a row the song still comes before its CD+G file, and each move
    // has its source and target exchanged.
    ASSERT_EQ(first.operations.size(), 2);
    EXPECT_EQ(first.operations[0].source, path("First.mp3"));
    EXPECT_EQ(first.operations[0].target, path("01_First.mp3"));
    EXPECT_EQ(first.operations[1].source, path("First.cdg"));
    EXPECT_EQ(first.operations[1].target, path("01_First.cdg"));
    for (const RenameRow &row : undo.rows) {
        EXPECT_TRUE(row.ready);
        EXPECT_EQ(s(row.view.value("status")), "Ready");
        EXPECT_EQ(s(row.view.value("message")), "");
    }

    // An undo has no apply of its own: its reviewed rows go through applyRenames, with the same
    // checks and locks as a rename.
    const RenameResult restored = tonewright::applyRenames(undo.rows, tonewright::makeCancelFlag());
    for (const RenameRow &row : restored.rows) expectRow(row, "Renamed", kRenamed);
    EXPECT_EQ(listing(root), original);
}

TEST_F(RenameApply, UndoBlocksAChangedFileAndATakenFormerName) {
    for (const char *name : {"a.mp3", "b.mp3", "c.mp3"}) noise(root / name);
    const RenameResult applied = tonewright::applyRenames(
        preview({"a.mp3", "b.mp3", "c.mp3"}, R"({"prefix": "x"})").rows, tonewright::makeCancelFlag());
    flipLastByte(root / "xb.mp3"); // rewritten since the rename
    // The former name now belongs to another file, and restoring c.mp3 would have to overwrite it.
    noise(root / "c.mp3", 10);     // the former name is taken again
    const Listing before = listing(root);

    const RenameResult undo = tonewright::reviewRenameUndo(applied.undoRecords, tonewright::makeCancelFlag());

    ASSERT_EQ(undo.rows.size(), 3);
    // Reverse order puts c at index 0, b at 1 and a at 2, so the taken name comes first and the
    // changed file second.
    expectRow(undo.rows[0], "Blocked", kTaken);
    expectRow(undo.rows[1], "Blocked", kChanged);
    EXPECT_TRUE(undo.rows[2].ready);
    EXPECT_EQ(s(undo.rows[2].view.value("source")), path("xa.mp3").toStdString());

    // The blocked rows are passed along on purpose; they must not move, and they must not hold
    // back the third row.
    const RenameResult restored = tonewright::applyRenames(undo.rows, tonewright::makeCancelFlag());
    expectRow(restored.rows[2], "Renamed", kRenamed);
    EXPECT_EQ(listing(root), movedListing(before, {{"xa.mp3", "a.mp3"}}));
}

// One row needs attention (its CD+G file could not follow and the song could
// not go back), one fails, one is renamed: the undo of what stayed moved puts
// back the exact original folder.
TEST_F(RenameApply, UndoAfterAPartialApplyRestoresTheOriginalListing) {
    noise(root / "01_A.mp3");
    noise(root / "01_A.cdg");
    noise(root / "02_B.mp3");
    noise(root / "03_C.mp3");
    noise(root / "03_C.cdg");
    const Listing original = listing(root);
    const RenameResult reviewed = preview({"01_A.mp3", "02_B.mp3", "03_C.mp3"}, R"({"removeFirst": 3})");
    const RenameFileSystem seam = intercepted([&](const QString &from, const QString &to) {
        // For 01_A the song moves, its CD+G file is refused and so is the song's way back. 02_B is
        // refused at once, and the pair of 03_C moves freely.
        return from != path("01_A.cdg") && to != path("01_A.mp3") && from != path("02_B.mp3");
    });
    const RenameResult applied = tonewright::applyRenames(reviewed.rows, tonewright::makeCancelFlag(), seam);
    expectRow(applied.rows[0], "Needs attention", kNoOverwrite);
    expectRow(applied.rows[1], "Failed", kNoOverwrite);
    expectRow(applied.rows[2], "Renamed", kRenamed);
    EXPECT_EQ(listing(root),
              movedListing(original, {{"01_A.mp3", "A.mp3"}, {"03_C.mp3", "C.mp3"}, {"03_C.cdg", "C.cdg"}}));
    // One record is for the song of A that stayed moved and one is for the pair of C. B moved
    // nothing, so it has none.
    ASSERT_EQ(applied.undoRecords.size(), 2);

    const RenameResult undo = tonewright::reviewRenameUndo(applied.undoRecords, tonewright::makeCancelFlag());
    ASSERT_EQ(undo.rows.size(), 2);
    // C comes first in reverse order and restores a pair. The row of A names no CD+G file, because
    // that file is still under its original name.
    EXPECT_EQ(s(undo.rows[0].view.value("sidecar")), "Restore paired CDG name too.");
    EXPECT_EQ(s(undo.rows[1].view.value("sidecar")), "");
    // No seam is passed this time, so the moves refused before can now succeed.
    const RenameResult restored = tonewright::applyRenames(undo.rows, tonewright::makeCancelFlag());
    for (const RenameRow &row : restored.rows) expectRow(row, "Renamed", kRenamed);
    EXPECT_EQ(listing(root), original);
}

TEST_F(RenameApply, UndoOfNoRecordsOrEmptyRecordsHasNoRows) {
    // A default row holds no operations, so there is nothing to put back and no row to show.
    const RenameResult undo = tonewright::reviewRenameUndo({RenameRow{}, RenameRow{}}, tonewright::makeCancelFlag());
    EXPECT_TRUE(undo.error.isEmpty());
    EXPECT_TRUE(undo.rows.isEmpty());
}

// ---- The session helper, killed mid-rename and mid-undo ----

struct HelperRun {
    // The raw status from waitpid, to be read with WIFEXITED and WIFSIGNALED.
    int status = 0;
    std::string out;
    // Runs from the "applying" message to the end of the process. An uninterrupted run gives the
    // span from which the kill moments are drawn.
    std::chrono::steady_clock::duration applying{};
};

// Runs the helper; once it has said "applying", kills it after `delay` (or
// lets it finish when there is none).
HelperRun runHelper(const std::vector<std::string> &args, std::optional<std::chrono::microseconds> delay) {
    int out[2];
    int err[2];
    EXPECT_EQ(::pipe(out), 0);
    EXPECT_EQ(::pipe(err), 0);
    // execv wants a null-terminated array of non-const pointers. They point into args, which
    // outlives the call, and the array is built before the fork so that the child only has to
    // execute.
    std::vector<char *> argv{const_cast<char *>(LYRO_SESSION_HELPER)};
    for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        // After dup2 the child needs none of the pipe descriptors. The parent likewise closes its
        // write ends, since reading would otherwise not end when the helper exits.
        for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
        ::execv(LYRO_SESSION_HELPER, argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // Reads the helper's standard error one byte at a time, to stop right after the "applying"
    // line. If the helper exits without saying it, the read returns 0 and the wait ends.
    std::string said;
    char c = 0;
    while (said.find("applying\n") == std::string::npos && ::read(err[0], &c, 1) == 1) said.push_back(c);
    const auto applying = std::chrono::steady_clock::now();
    if (delay) {
        // The delay counts from the moment the helper begins applying, so the kill lands among the
        // moves and not in the preview.
        std::this_thread::sleep_for(*delay);
        ::kill(pid, SIGKILL);
    }
    HelperRun run;
    char buffer[4096];
    // The reply is read to its end before waitpid. Waiting first could hang, because a reply
    // larger than the pipe's buffer blocks the helper until someone reads it.
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;)
        run.out.append(buffer, static_cast<std::size_t>(got));
    ::waitpid(pid, &run.status, 0);
    run.applying = std::chrono::steady_clock::now() - applying;
    ::close(out[0]);
    ::close(err[0]);
    return run;
}

// A killed or failed helper is reported here and the result is then likely empty, so callers use
// this only for runs that should finish.
QJsonObject replyOf(const HelperRun &run) {
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.out;
    return QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).object();
}

TEST_F(RenameApply, HelperRefusesBadArgumentsAndAppliesNothingAfterAFailedPreview) {
    // "rename" needs a JSON object and at least one path; "undo" needs exactly one argument, a
    // JSON array. Misuse gives exit code 2, unlike an error within a well-formed request.
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{{"rename"},
                                                                                      {"rename", "{}"},
                                                                                      {"rename", "not json", "/x.mp3"},
                                                                                      {"rename", "[1]", "/x.mp3"},
                                                                                      {"undo"},
                                                                                      {"undo", "{}"},
                                                                                      {"undo", "not json"},
                                                                                      {"undo", "[]", "/x.mp3"}}) {
        EXPECT_EQ(lyrotest::runProcess(LYRO_SESSION_HELPER, args).exitCode, 2) << args.size();
    }
    std::vector<std::string> tooMany{"rename", "{}"};
    // 129 paths are one more than the limit. They are names this test does not create, and the
    // answer must still be about their number.
    for (int i = 0; i < 129; ++i) tooMany.push_back("/x" + std::to_string(i) + ".mp3");
    const lyrotest::ProcessResult run = lyrotest::runProcess(LYRO_SESSION_HELPER, tooMany);
    EXPECT_EQ(run.exitCode, 0);
    // The reply is compared whole, with its keys in alphabetical order, the line break at the end
    // and empty lists for what did not happen.
    EXPECT_EQ(run.out, "{\"error\":\"Choose between 1 and 128 audio files.\",\"preview\":[],\"renamed\":{},"
                       "\"rows\":[],\"undo\":[]}\n");
    // The helper says "applying" only when it starts to apply, so its absence shows that it
    // stopped after the preview.
    EXPECT_EQ(run.err.find("applying"), std::string::npos);
    // No records: nothing to review, nothing moved.
    const lyrotest::ProcessResult none = lyrotest::runProcess(LYRO_SESSION_HELPER, {"undo", "[[]]"});
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_EQ(none.out, "{\"error\":\"\",\"preview\":[],\"renamed\":{},\"rows\":[],\"undo\":[]}\n");
}

// 16 pairs of 1 MiB files make 32 moves, enough work for a random kill to fall between them.
constexpr int kPairs = 16;
constexpr std::size_t kMiB = 1048576;

std::string pairName(int i, const char *prefix, const char *suffix) {
    // For example, 3 with "old" and "mp3" gives "old_03.mp3". Two digits keep the names in
    // numerical order when sorted.
    char name[32];
    std::snprintf(name, sizeof name, "%s_%02d.%s", prefix, i, suffix);
    return name;
}

// Every original file's digest exists exactly once in the folder, under its
// old or its planned name; lock files of a killed run may lie beside them.
void expectEachFileOnce(const fs::path &work, const Listing &original, const std::string &when) {
    const Listing now = listing(work);
    std::map<std::string, int> seen;
    for (const auto &[name, digest] : now) {
        if (name.ends_with(".tonewright.lock")) continue;
        // Counts by content rather than by name, so a lost file shows as 0 and a duplicated one as
        // 2.
        ++seen[digest];
    }
    for (const auto &[name, digest] : original) {
        EXPECT_EQ(seen[digest], 1) << when << ": " << name;
        // Replaces the first three characters, so "old_03.mp3" becomes "new_03.mp3".
        const std::string planned = "new" + name.substr(3);
        const bool atOld = now.contains(name) && now.at(name) == digest;
        const bool atNew = now.contains(planned) && now.at(planned) == digest;
        // Differing answers mean exactly one of the two holds. A file under neither name or under
        // both fails.
        EXPECT_TRUE(atOld != atNew) << when << ": " << name;
    }
    std::size_t files = 0;
    for (const auto &[name, digest] : now) files += name.ends_with(".tonewright.lock") ? 0 : 1;
    // The total catches anything extra, such as a partial copy whose digest matches no original.
    EXPECT_EQ(files, original.size()) << when;
}

// How many lock files a killed run left beside the files.
int locksLeft(const fs::path &work) {
    int count = 0;
    for (const auto &entry : fs::directory_iterator(work))
        count += entry.path().filename().string().ends_with(".tonewright.lock") ? 1 : 0;
    return count;
}

void expectNoRowOwned(const QJsonObject &reply, const std::string &when) {
    EXPECT_EQ(reply.value("error").toString().toStdString(), "") << when;
    for (const QJsonValue &row : reply.value("rows").toArray()) {
        const std::string status = row.toObject().value("status").toString().toStdString();
        // "Failed" is not accepted, since that is what a lock of the killed run would cause if it
        // still counted as held.
        EXPECT_TRUE(status == "Renamed" || status == "Unchanged" || status == "Blocked")
            << when << ": " << status << " " << row.toObject().value("message").toString().toStdString();
        if (status == "Blocked") {
            // A row already undone by the killed run no longer has a file at its source. This is
            // the one reason accepted for a block; a taken name or a changed file would be a real
            // error.
            EXPECT_EQ(row.toObject().value("message").toString().toStdString(), kSymlink) << when;
        }
    }
}

// The songs of the kill cases: 16 pairs kept pristine, and the folder the
// helper works in.
struct KillFolders {
    explicit KillFolders(const fs::path &root) {
        pristine = root / "pristine";
        work = root / "work";
        fs::create_directory(pristine);
        fs::create_directory(work);
        // A real MP3 opening, filled to 1 MiB with bytes of its own per song.
        const fs::path head = lyrotest::makeAudio(root / "head.mp3");
        const lyrotest::Bytes mp3 = lyrotest::readFile(head);
        for (int i = 0; i < kPairs; ++i) {
            lyrotest::Bytes song = lyrotest::readFile(noise(pristine / pairName(i, "old", "mp3"), kMiB));
            // Overwrites the start of the noise with the MP3 data, which must be no longer than 1
            // MiB. The rest stays random per song, so the digests remain distinct.
            std::copy(mp3.begin(), mp3.end(), song.begin());
            lyrotest::writeFile(pristine / pairName(i, "old", "mp3"), song);
            noise(pristine / pairName(i, "old", "cdg"), kMiB);
        }
        // Taken before any helper runs, so later listings are judged against untouched files.
        original = listing(pristine);
    }

    void resetWork(const fs::path &from) {
        // Removing the folder also removes locks left by a killed run. Copying a directory without
        // options takes the files directly inside it, which is enough for this flat folder.
        fs::remove_all(work);
        fs::copy(from, work);
    }

    // The helper's "rename" of every song, at its old name where it still is.
    std::vector<std::string> renameArguments() const {
        std::vector<std::string> args{"rename", R"({"find": "old_", "replace": "new_"})"};
        for (int i = 0; i < kPairs; ++i) {
            const fs::path old = work / pairName(i, "old", "mp3");
            // A song already moved is passed by its new name. That name lacks "old_", so the rule
            // leaves it alone and its row is merely unchanged.
            args.push_back((fs::exists(old) ? old : work / pairName(i, "new", "mp3")).string());
        }
        return args;
    }

    // The tests unpack this struct with structured bindings, which follow the order of
    // declaration, so reordering these members would swap the names there.
    fs::path pristine;
    fs::path work;
    Listing original;
};

TEST_F(RenameApply, KilledRenameLeavesEveryFileOnceAndASecondRunFinishes) {
    KillFolders k(root);
    auto &[pristine, work, original] = k;
    const auto resetWork = [&k](const fs::path &from) { k.resetWork(from); };
    const auto renameArguments = [&k] { return k.renameArguments(); };
    resetWork(pristine);
    // One run without a kill comes first: it proves that the set-up works and measures how long
    // applying takes.
    const HelperRun whole = runHelper(renameArguments(), std::nullopt);
    const QJsonObject reply = replyOf(whole);
    ASSERT_EQ(reply.value("rows").toArray().size(), kPairs);
    for (const QJsonValue &row : reply.value("rows").toArray())
        EXPECT_EQ(row.toObject().value("status").toString().toStdString(), "Renamed");
    // Each row moves a song and its CD+G file, which makes 32 renamed paths from 16 rows.
    EXPECT_EQ(reply.value("renamed").toObject().size(), 2 * kPairs);
    ASSERT_EQ(reply.value("undo").toArray().size(), kPairs);
    // The undo list holds one array per row with the row's moves inside, so this is the move of
    // the first song.
    const QJsonObject firstMove = reply.value("undo").toArray()[0].toArray()[0].toObject();
    EXPECT_EQ(firstMove.value("identity").toString().toStdString(), original.at(pairName(0, "old", "mp3")));
    EXPECT_EQ(firstMove.value("size").toInteger(), static_cast<qint64>(kMiB));
    expectEachFileOnce(work, original, "whole run");
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(whole.applying);

    // A fixed seed repeats the same sequence of draws, although the measured span still varies
    // from run to run.
    std::mt19937 random(20261217);
    std::uniform_int_distribution<std::int64_t> moment(0, span.count());
    int killed = 0;
    int leftLocks = 0;
    for (int i = 0; i < 20; ++i) {
        const std::string when = "kill " + std::to_string(i);
        // Each round starts from untouched files, so no round depends on where an earlier kill
        // fell.
        resetWork(pristine);
        const HelperRun run = runHelper(renameArguments(), std::chrono::microseconds(moment(random)));
        // A helper that finished before its kill exits normally and is not counted.
        killed += WIFSIGNALED(run.status) ? 1 : 0;
        leftLocks += locksLeft(work) > 0 ? 1 : 0;
        expectEachFileOnce(work, original, when);
        // The dead run's locks are taken over and the rest is renamed.
        expectNoRowOwned(replyOf(runHelper(renameArguments(), std::nullopt)), when);
        // A kill between a song and its CD+G file can leave them under different names, and the
        // second run is given only the song. The check therefore accepts either name for each
        // file, but still exactly one.
        expectEachFileOnce(work, original, when + ", second run");
    }
    std::printf("rename killed while applying: %d of 20, %d of them holding locks\n", killed, leftLocks);
    // At least one kill must have hit a running helper, or the rounds above would prove nothing
    // about interruption.
    EXPECT_GT(killed, 0);
}

TEST_F(RenameApply, KilledUndoLeavesEveryFileOnceAndASecondRunFinishes) {
    KillFolders k(root);
    auto &[pristine, work, original] = k;
    const auto resetWork = [&k](const fs::path &from) { k.resetWork(from); };
    const auto renameArguments = [&k] { return k.renameArguments(); };
    resetWork(pristine);
    const QJsonObject renamed = replyOf(runHelper(renameArguments(), std::nullopt));
    // The records go back to the helper as one argument, in the form it printed them, so this also
    // tests that its output is valid input.
    const std::string records =
        QJsonDocument(renamed.value("undo").toArray()).toJson(QJsonDocument::Compact).toStdString();
    // A copy of the renamed folder is the starting point of each undo round, as the pristine
    // folder is for renames.
    const fs::path afterRename = root / "renamed";
    fs::copy(work, afterRename);

    // The records name paths inside the work folder, so the copy has to be put back there and not
    // used where it lies.
    resetWork(afterRename);
    const HelperRun whole = runHelper({"undo", records}, std::nullopt);
    const QJsonObject reply = replyOf(whole);
    ASSERT_EQ(reply.value("preview").toArray().size(), kPairs);
    // The undo is reviewed from the last row to the first, so the first preview is pair 15.
    EXPECT_EQ(reply.value("preview").toArray()[0].toObject().value("before").toString().toStdString(),
              pairName(kPairs - 1, "new", "mp3"));
    for (const QJsonValue &row : reply.value("rows").toArray())
        EXPECT_EQ(row.toObject().value("status").toString().toStdString(), "Renamed");
    // An uninterrupted undo must restore the names and bytes exactly and leave no locks.
    EXPECT_EQ(listing(work), original);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(whole.applying);

    // Another fixed seed, so the kills fall at other points of the span than in the rename test.
    std::mt19937 random(20261218);
    std::uniform_int_distribution<std::int64_t> moment(0, span.count());
    int killed = 0;
    int leftLocks = 0;
    for (int i = 0; i < 20; ++i) {
        const std::string when = "kill " + std::to_string(i);
        resetWork(afterRename);
        const HelperRun run = runHelper({"undo", records}, std::chrono::microseconds(moment(random)));
        killed += WIFSIGNALED(run.status) ? 1 : 0;
        leftLocks += locksLeft(work) > 0 ? 1 : 0;
        expectEachFileOnce(work, original, when);
        // The same records are used again although some of their moves are already undone. Those
        // rows may come back blocked, while the rest must still be restored.
        expectNoRowOwned(replyOf(runHelper({"undo", records}, std::nullopt)), when);
        expectEachFileOnce(work, original, when + ", second run");
    }
    std::printf("undo killed while applying: %d of 20, %d of them holding locks\n", killed, leftLocks);
    // As in the rename test, rounds in which every helper finished first would show nothing.
    EXPECT_GT(killed, 0);
}

} // namespace
