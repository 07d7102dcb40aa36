// The rename review over real files: ffmpeg songs whose tags ffprobe reads,
// random bytes under audio names, links, hard links, linked folders, sparse
// files past 4 GiB, and changes or a cancel at exact points of a read. Every
// identity is judged by sha256sum, and every case proves that nothing on disk
// moved.
#include "worker/rename_checks.h"
#include "worker/rename_preview.h"

#include "media/tag_calls.h"

#include "media_fixtures.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;
using tonewright::RenameOperation;
using tonewright::RenameResult;
using tonewright::RenameRow;

namespace {

// The size limit is inclusive. A file of exactly this many bytes is expected to be read in full,
// and one byte more to be refused, so two sparse-file tests sit on either side of the boundary.
constexpr std::uintmax_t k4GiB = 4294967296;

// These sentences are compared whole with the messages and errors the review returns, so rewording
// one in the worker means changing it here too. A refusal that comes from the paired CD+G file is
// expected as the same sentence behind "CDG: ".
const std::string kReadySentence = "Extension and complete file bytes preserved.";
const std::string kUnique = "Choose unique supported audio files.";
const std::string kSymlink = "Choose a regular local file; symbolic links are refused.";
const std::string kHardLink = "Hard-linked files or unreadable link identities cannot be renamed.";
const std::string kLinkedFolder = "Open the file from its real folder, without symbolic-link folders.";
const std::string kTaken = "Destination already exists. Nothing is overwritten.";
const std::string kCollision = "Two selected files share a source or destination name. Adjust the rules or scope.";
// Expected for both ends of the range: an empty list and a list of 129 paths.
const std::string kTooMany = "Choose between 1 and 128 audio files.";
const std::string kCancelled = "Preview cancelled. No files renamed.";
const std::string kMultipleCdg = "Multiple paired CDG candidates. Resolve the pair individually first.";
const std::string kBroken = "Paired CDG will stay at its old name (pairing will be broken).";

QString q(const fs::path &p) { return QString::fromStdString(p.string()); }
// A key that is missing from a view gives an invalid QVariant, which turns into an empty string.
// Expecting "" therefore accepts both an absent value and an empty one.
std::string s(const QVariant &v) { return v.toString().toStdString(); }

// JSON that does not parse gives an empty map, not a failure, so a typing slip in a case's rules
// would run the preview with no rules at all.
QVariantMap rulesOf(const std::string &json) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(json)).object().toVariantMap();
}

// Bytes that differ from name to name and are the same on every run.
fs::path noise(const fs::path &p, std::size_t bytes = 4096) {
    // The seed comes from the file name alone, without its folder. a.mp3 and a.cdg get different
    // bytes, so an identity taken from the wrong one of a pair does not match sha256sum.
    std::mt19937 random(static_cast<std::mt19937::result_type>(std::hash<std::string>{}(p.filename().string())));
    lyrotest::Bytes data(bytes);
    for (auto &b : data) b = static_cast<std::uint8_t>(random());
    lyrotest::writeFile(p, data);
    return p;
}

// Creates an empty file first because resize_file needs an existing one, then extends it. The
// added range reads as zeros and, where the file system supports holes, takes almost no disk
// space, which makes 4 GiB cases affordable.
fs::path sparse(const fs::path &p, std::uintmax_t size) {
    std::ofstream(p, std::ios::binary).close();
    fs::resize_file(p, size);
    return p;
}

std::string sha256sum(const QString &path) {
    // The tool prints the digest as 64 hex digits, two for each of its 32 bytes, followed by the
    // file name, which is cut off here.
    return lyrotest::runProcess("/usr/bin/sha256sum", {path.toStdString()}).out.substr(0, 64);
}

// Everything under `root` as the file system shows it, links not followed.
using Listing = std::map<std::string, std::tuple<int, std::uintmax_t, fs::file_time_type>>;
// Size and time are taken for regular files only. file_size follows links and would throw on the
// dangling link of one case, so links and folders are recorded by type and path alone. Contents
// are not compared; a rewrite of the same length shows through its modification time.
Listing listing(const fs::path &root) {
    Listing entries;
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        const fs::file_status status = entry.symlink_status();
        const bool regular = fs::is_regular_file(status);
        entries[fs::relative(entry.path(), root).string()] = {
            static_cast<int>(status.type()), regular ? entry.file_size() : 0,
            regular ? entry.last_write_time() : fs::file_time_type{}};
    }
    return entries;
}

// What a case hands the preview besides its rules.
struct Arrangement {
    // The order of the paths fixes the order of the expected rows: row i is checked against path
    // i.
    QStringList paths;
    tonewright::StableReadHooks hooks;
    // Copies of this flag share one state, so a hook that captured a copy can cancel the preview
    // while it is running.
    tonewright::CancelFlag cancel = tonewright::makeCancelFlag();
    // Switches off the comparison of the folder before and after the preview, which the hook's own
    // write would make fail.
    bool changesFiles = false;     // a hook rewrites a file on purpose
    // Runs after the rows have been checked. It may stay empty, and is tested for that before the
    // call.
    std::function<void()> verify;  // further checks after the preview
};

// What one row must show. The number of operations tells how far the review got: 0 when the file
// was refused before it had a new name or needs none, 1 for the song's move alone, 2 when the CD+G
// file moves along. A row blocked after naming keeps its operation, so "Blocked" with 1 is normal.
struct ExpectedRow {
    std::string before;
    std::string status;
    std::string message;
    std::string after; // empty: the name stays
    std::string sidecar;
    int operations = 0;
};

// One line of the table that the parameterised test runs. `build` makes the files in a fresh
// folder and fills in the Arrangement. `error` belongs to the whole list, while refusals of single
// files stand in `rows`, which may be shorter than the list of paths when the preview stops early.
struct Case {
    std::string name;
    std::function<void(const fs::path &root, Arrangement &setup)> build;
    std::string rules;
    bool pairCdg;
    std::string error;
    std::vector<ExpectedRow> rows;
};

void add(Arrangement &setup, const fs::path &p) { setup.paths.append(q(p)); }

// A hook that runs `change` once, when `name` has been read `atBytes` far
// (0: at its end).
tonewright::StableReadHooks onceAt(const std::string &name, qint64 atBytes,
                                   std::function<void(const QString &)> change) {
    // Held through a shared pointer because std::function copies its target: all copies of the
    // hook must see that the change has already happened. Without it a second read of the file
    // could fire again, and flipping the same byte twice would restore the original contents.
    auto done = std::make_shared<bool>(false);
    return {[=](const QString &path, qint64 read) {
        if (*done || QFileInfo(path).fileName().toStdString() != name) return;
        // The count must match exactly, so `atBytes` has to be a point where a read piece ends.
        // With 1 MiB pieces, 1048576 fires after the first piece, while 1000000 would not fire at
        // all. For 0 the file's current size is looked up at each call.
        if (read != (atBytes == 0 ? QFileInfo(path).size() : atBytes)) return;
        *done = true;
        change(path);
    }};
}

// Changes the contents but keeps the length, so a comparison of sizes alone cannot notice it.
// Opening for both reading and writing keeps the existing bytes instead of truncating. The file
// must not be empty.
void flipLastByte(const QString &path) {
    std::fstream f(path.toStdString(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(-1, std::ios::end);
    const char last = static_cast<char>(f.get());
    // Reading the byte moved the position to the end of the file. Without seeking back, the put
    // would append a byte instead of replacing the last one; a stream also needs a seek between
    // reading and writing.
    f.seekp(-1, std::ios::end);
    f.put(static_cast<char>(~last));
}

// Each tag is a "name=value" string and gets its own -metadata option, for example "artist=Ann"
// followed by "title=Song".
fs::path song(const fs::path &p, const std::vector<std::string> &tags) {
    std::vector<std::string> extra{"-id3v2_version", "3"};
    for (const std::string &tag : tags) extra.insert(extra.end(), {"-metadata", tag});
    return lyrotest::makeAudio(p, extra);
}

// The paired CD+G file, collisions and names already taken.
std::vector<Case> pairingCases() {
    return {
        {"SidecarFollowsTheSong",
         [](const fs::path &d, Arrangement &t) { add(t, noise(d / "01_First.mp3")); noise(d / "01_First.cdg"); },
         R"({"removeFirst": 3})", true, "",
         {{"01_First.mp3", "Ready", kReadySentence, "First.mp3", "01_First.cdg → First.cdg", 2}}},
        {"PairingOffLeavesTheSidecar",
         [](const fs::path &d, Arrangement &t) { add(t, noise(d / "01_First.mp3")); noise(d / "01_First.cdg"); },
         R"({"removeFirst": 3})", false, "", {{"01_First.mp3", "Ready", kReadySentence, "First.mp3", kBroken, 1}}},
        {"SidecarNewNameTaken",
         [](const fs::path &d, Arrangement &t) {
             // First.mp3 is free and only First.cdg is taken, yet the whole row must be blocked: a
             // song is not renamed without its CD+G file while pairing is on. The row keeps the
             // song's operation alone and shows no sidecar text.
             add(t, noise(d / "01_First.mp3"));
             noise(d / "01_First.cdg");
             noise(d / "First.cdg");
         },
         R"({"removeFirst": 3})", true, "", {{"01_First.mp3", "Blocked", "CDG: " + kTaken, "First.mp3", "", 1}}},
        {"CleanSpacingMakesTwoNamesCollide",
         [](const fs::path &d, Arrangement &t) {
             // The second name has two spaces. Replacing "Track" gives "Song 030" and "Song  030",
             // and cleaning the spacing makes both "Song 030.mp3". Both rows are blocked; the
             // first one does not win.
             add(t, noise(d / "Track 030.mp3"));
             add(t, noise(d / "Track  030.mp3"));
         },
         R"({"find": "Track", "replace": "Song", "cleanSpacing": true})", true, "",
         {{"Track 030.mp3", "Blocked", kCollision, "Song 030.mp3", "", 1},
          {"Track  030.mp3", "Blocked", kCollision, "Song 030.mp3", "", 1}}},
        {"TakenNameAndAnUnchangedName",
         [](const fs::path &d, Arrangement &t) { add(t, noise(d / "01_Song.mp3")); add(t, noise(d / "Song.mp3")); },
         R"({"find": "01_", "replace": ""})", true, "",
         {{"01_Song.mp3", "Blocked", kTaken, "Song.mp3", "", 1},
          {"Song.mp3", "Unchanged", "No rename needed.", "", "", 0}}},
        {"CdgInTwoLetterCasesPairingOn",
         [](const fs::path &d, Arrangement &t) { add(t, noise(d / "a.mp3")); noise(d / "a.cdg"); noise(d / "a.CDG"); },
         R"({"prefix": "x"})", true, "", {{"a.mp3", "Blocked", kMultipleCdg, "xa.mp3", "", 1}}},
        {"CdgInTwoLetterCasesPairingOff",
         [](const fs::path &d, Arrangement &t) { add(t, noise(d / "a.mp3")); noise(d / "a.cdg"); noise(d / "a.CDG"); },
         R"({"prefix": "x"})", false, "", {{"a.mp3", "Blocked", kMultipleCdg, "xa.mp3", "", 1}}},
        {"CdgSpellingsThatNameOneFile",
         [](const fs::path &d, Arrangement &t) {
             // Two spellings that are hard links to one file do not count as two candidates. The
             // row is refused for the hard link instead of with the sentence about multiple
             // candidates, which shows that candidates are told apart by file and not by name.
             add(t, noise(d / "a.mp3"));
             noise(d / "a.cDg");
             fs::create_hard_link(d / "a.cDg", d / "a.CDG");
         },
         R"({"prefix": "x"})", true, "", {{"a.mp3", "Blocked", "CDG: " + kHardLink, "xa.mp3", "", 1}}},
        {"UpperCaseCdgKeepsItsSpelling",
         [](const fs::path &d, Arrangement &t) { add(t, noise(d / "a.mp3")); noise(d / "a.CdG"); },
         R"({"prefix": "x"})", true, "", {{"a.mp3", "Ready", kReadySentence, "xa.mp3", "a.CdG → xa.CdG", 2}}},
    };
}

// Links, hard links and linked folders, for songs and for their CD+G files.
std::vector<Case> linkCases() {
    return {
        {"HardLinkedSong",
         [](const fs::path &d, Arrangement &t) {
             add(t, noise(d / "a.mp3"));
             // The second name does not look like audio and is not in the list, so only the file's
             // own link count can give it away.
             fs::create_hard_link(d / "a.mp3", d / "b.bin");
         },
         R"({"prefix": "x"})", true, "", {{"a.mp3", "Blocked", kHardLink, "", "", 0}}},
        {"SymbolicLinkSong",
         [](const fs::path &d, Arrangement &t) {
             noise(d / "real.mp3");
             fs::create_symlink(d / "real.mp3", d / "a.mp3");
             // Only the link is handed to the preview. Its target is an ordinary song that would
             // be accepted under its own path.
             add(t, d / "a.mp3");
         },
         R"({"prefix": "x"})", true, "", {{"a.mp3", "Blocked", kSymlink, "", "", 0}}},
        {"SongInALinkedFolder",
         [](const fs::path &d, Arrangement &t) {
             fs::create_directory(d / "real");
             noise(d / "real" / "a.mp3");
             fs::create_directory_symlink(d / "real", d / "linked");
             // The song itself is a regular file; the link is one level up, in the folder part of
             // its path.
             add(t, d / "linked" / "a.mp3");
         },
         R"({"prefix": "x"})", true, "", {{"a.mp3", "Blocked", kLinkedFolder, "", "", 0}}},
        {"HardLinkedSidecar",
         [](const fs::path &d, Arrangement &t) {
             add(t, noise(d / "a.mp3"));
             noise(d / "a.cdg");
             fs::create_hard_link(d / "a.cdg", d / "keep.bin");
         },
         R"({"prefix": "x"})", true, "", {{"a.mp3", "Blocked", "CDG: " + kHardLink, "xa.mp3", "", 1}}},
        {"SymbolicLinkSidecar",
         [](const fs::path &d, Arrangement &t) {
             add(t, noise(d / "a.mp3"));
             noise(d / "graphics.bin");
             // The song is still given its new name before the sidecar is refused, so `after` is
             // xa.mp3 and one operation remains, unlike a linked song, which ends with none.
             fs::create_symlink(d / "graphics.bin", d / "a.cdg");
         },
         R"({"prefix": "x"})", true, "", {{"a.mp3", "Blocked", "CDG: " + kSymlink, "xa.mp3", "", 1}}},
        {"DanglingLinkSidecar",
         [](const fs::path &d, Arrangement &t) {
             add(t, noise(d / "a.mp3"));
             // The link's target does not exist, so an existence check that follows links would
             // report no sidecar at all. The row must still be refused because the link itself
             // occupies the name.
             fs::create_symlink(d / "gone.cdg", d / "a.cdg");
         },
         R"({"prefix": "x"})", true, "", {{"a.mp3", "Blocked", "CDG: " + kSymlink, "xa.mp3", "", 1}}},
    };
}

// Letter case, Unicode normalisation, repeats and files that are not audio.
std::vector<Case> spellingCases() {
    return {
        {"NamesThatDifferOnlyInCase",
         [](const fs::path &d, Arrangement &t) { add(t, noise(d / "Song.mp3")); add(t, noise(d / "song.mp3")); },
         R"({"case": "lower"})", true, "",
         {{"Song.mp3", "Blocked", kTaken, "song.mp3", "", 1}, {"song.mp3", "Blocked", kUnique, "", "", 0}}},
        {"CaseOnlyRenameOfALoneFile",
         [](const fs::path &d, Arrangement &t) { add(t, noise(d / "song.mp3")); },
         R"({"case": "title"})", true, "", {{"song.mp3", "Ready", kReadySentence, "Song.mp3", "", 1}}},
        {"NamesThatDifferOnlyInNormalisation",
         [](const fs::path &d, Arrangement &t) {
             // On a file system that compares names byte by byte these are two separate files, but
             // they are equal once normalised. The second is therefore refused as a repeat, while
             // the first keeps its rename.
             add(t, noise(d / "Caf\xC3\xA9.mp3"));   // composed é
             add(t, noise(d / "Cafe\xCC\x81.mp3"));  // e and a combining acute
         },
         R"({"prefix": "x "})", true, "",
         {{"Caf\xC3\xA9.mp3", "Ready", kReadySentence, "x Caf\xC3\xA9.mp3", "", 1},
          {"Cafe\xCC\x81.mp3", "Blocked", kUnique, "", "", 0}}},
        {"RepeatedPathAndTextFileAndFolder",
         [](const fs::path &d, Arrangement &t) {
             add(t, noise(d / "a.mp3"));
             // Of two equal paths the earlier row stays ready and only the later one is refused.
             add(t, d / "a.mp3");
             add(t, noise(d / "notes.txt"));
             // The folder carries an audio extension, so it is refused for not being a regular
             // file, whereas notes.txt is refused for its name.
             fs::create_directory(d / "folder.mp3");
             add(t, d / "folder.mp3");
         },
         R"({"prefix": "x"})", true, "",
         {{"a.mp3", "Ready", kReadySentence, "xa.mp3", "", 1},
          {"a.mp3", "Blocked", kUnique, "", "", 0},
          {"notes.txt", "Blocked", kUnique, "", "", 0},
          {"folder.mp3", "Blocked", kSymlink, "", "", 0}}},
    };
}

// Sizes and changes during the identity read.
std::vector<Case> readCases() {
    return {
        {"SparseFileOneBytePast4GiB",
         [](const fs::path &d, Arrangement &t) {
             add(t, sparse(d / "big.mp3", k4GiB + 1));
             // Shared because both the hook and the later check outlive this function and must see
             // the same counter.
             auto reads = std::make_shared<int>(0);
             t.hooks.afterRead = [reads](const QString &, qint64) { ++*reads; };
             // The row's message alone would not show when the file was refused. A count of zero
             // proves that the size was checked before any piece was read.
             t.verify = [reads] { EXPECT_EQ(*reads, 0) << "refused only after reading"; };
         },
         R"({"prefix": "x"})", true, "", {{"big.mp3", "Blocked", "File exceeds the 4 GiB limit.", "", "", 0}}},
        {"FileGrowsWhileRead",
         [](const fs::path &d, Arrangement &t) {
             // Two full pieces and 17 bytes. The hook appends after the first piece, so the file
             // ends up longer than it was when the read began.
             add(t, noise(d / "a.mp3", 2 * 1048576 + 17));
             t.changesFiles = true;
             t.hooks = onceAt("a.mp3", 1048576, [](const QString &p) {
                 std::ofstream(p.toStdString(), std::ios::binary | std::ios::app) << "more";
             });
         },
         R"({"prefix": "x"})", true, "", {{"a.mp3", "Blocked", "File changed while being read.", "", "", 0}}},
        {"FileShrinksWhileRead",
         [](const fs::path &d, Arrangement &t) {
             add(t, noise(d / "a.mp3", 3 * 1048576));
             t.changesFiles = true;
             // Cuts the file to 5 bytes past the first piece, so the next read finds 5 bytes where
             // a full piece was before.
             t.hooks = onceAt("a.mp3", 1048576,
                              [](const QString &p) { fs::resize_file(p.toStdString(), 1048576 + 5); });
         },
         R"({"prefix": "x"})", true, "", {{"a.mp3", "Blocked", "File changed while being read.", "", "", 0}}},
        {"FileShrinksAfterItsLastPiece",
         [](const fs::path &d, Arrangement &t) {
             // All 1048585 bytes have been delivered when the hook cuts the file to 9, so no read
             // comes up short. Only a look at the file after the last piece can notice this
             // change.
             add(t, noise(d / "a.mp3", 1048576 + 9));
             t.changesFiles = true;
             t.hooks = onceAt("a.mp3", 0, [](const QString &p) { fs::resize_file(p.toStdString(), 9); });
         },
         R"({"prefix": "x"})", true, "", {{"a.mp3", "Blocked", "File changed while being read.", "", "", 0}}},
        {"BytesRewrittenAfterTheIdentityRead",
         [](const fs::path &d, Arrangement &t) {
             add(t, noise(d / "a.mp3"));
             t.changesFiles = true;
             // The digest is already taken when the byte flips, and the length stays 4096. The new
             // name is still planned, and the check of the finished operation then finds other
             // contents, which is why this row keeps `after` and one operation while the cases
             // above do not.
             t.hooks = onceAt("a.mp3", 0, flipLastByte);
         },
         R"({"prefix": "x"})", true, "",
         {{"a.mp3", "Blocked", "Source changed since preview. Preview again.", "xa.mp3", "", 1}}},
    };
}

// The length of the list and a cancel at each point.
std::vector<Case> listAndCancelCases() {
    return {
        {"NoPaths", [](const fs::path &, Arrangement &) {}, R"({"prefix": "x"})", true, kTooMany, {}},
        {"OneHundredTwentyNinePaths",
         [](const fs::path &d, Arrangement &t) {
             // None of these files is created. The list is refused for its length and gives no
             // rows, so their absence must not show up in the result.
             for (int i = 0; i < 129; ++i) add(t, d / ("s" + std::to_string(i) + ".mp3"));
         },
         R"({"prefix": "x"})", true, kTooMany, {}},
        {"CancelledBeforeTheFirstFile",
         [](const fs::path &d, Arrangement &t) { add(t, noise(d / "a.mp3")); t.cancel->store(true); },
         R"({"prefix": "x"})", true, kCancelled, {}},
        {"CancelledInsideAReadStopsAtTheNextFile",
         [](const fs::path &d, Arrangement &t) {
             // The flag is set halfway through b.mp3. The row for a.mp3 stays as it was, b.mp3
             // ends as "Cancelled.", and c.mp3 gets no row at all, so three paths give two rows
             // and an error for the list.
             add(t, noise(d / "a.mp3"));
             add(t, noise(d / "b.mp3", 2 * 1048576));
             add(t, noise(d / "c.mp3"));
             auto flag = t.cancel;
             t.hooks = onceAt("b.mp3", 1048576, [flag](const QString &) { flag->store(true); });
         },
         R"({"prefix": "x"})", true, kCancelled,
         {{"a.mp3", "Ready", kReadySentence, "xa.mp3", "", 1}, {"b.mp3", "Blocked", "Cancelled.", "", "", 0}}},
        {"CancelledInsideTheLastFileEndsNormally",
         [](const fs::path &d, Arrangement &t) {
             // The same cancel as in the case before, but no file follows. The cancel is noticed
             // for the whole list only on reaching a next file, so the error stays empty and only
             // the row of b.mp3 tells of it.
             add(t, noise(d / "a.mp3"));
             add(t, noise(d / "b.mp3", 2 * 1048576));
             auto flag = t.cancel;
             t.hooks = onceAt("b.mp3", 1048576, [flag](const QString &) { flag->store(true); });
         },
         R"({"prefix": "x"})", true, "",
         {{"a.mp3", "Ready", kReadySentence, "xa.mp3", "", 1}, {"b.mp3", "Blocked", "Cancelled.", "", "", 0}}},
    };
}

// What the planner refuses, and names from the songs' tags.
std::vector<Case> plannerCases() {
    return {
        {"RuleThePlannerRefuses",
         [](const fs::path &d, Arrangement &t) { add(t, noise(d / "a.mp3")); },
         R"({"shuffle": true})", true, "", {{"a.mp3", "Blocked", "Unknown smart filename rule", "", "", 0}}},
        {"NamePastThePlannersLimit",
         [](const fs::path &d, Arrangement &t) { add(t, noise(d / "a.mp3")); },
         std::string(R"({"prefix": ")") + std::string(240, 'p') + R"("})", true, "",
         {{"a.mp3", "Blocked", "Filename exceeds 240 UTF-8 bytes", "", "", 0}}},
        {"TemplateFromTheSongsTags",
         [](const fs::path &d, Arrangement &t) {
             const fs::path p = song(d / "01.mp3", {"artist=Ann Artist", "title=Song Title"});
             // Confirms with a separate probe that the tags were written, so a wrong name further
             // on points to the preview and not to the test song.
             EXPECT_EQ(lyrotest::probeTag(p, "artist"), "Ann Artist");
             EXPECT_EQ(lyrotest::probeTag(p, "title"), "Song Title");
             add(t, p);
             noise(d / "01.cdg");
         },
         R"({"template": "%a - %t"})", true, "",
         {{"01.mp3", "Ready", kReadySentence, "Ann Artist - Song Title.mp3",
           "01.cdg → Ann Artist - Song Title.cdg", 2}}},
        {"TemplateWithTheKaraokeProvider",
         [](const fs::path &d, Arrangement &t) {
             const fs::path p = song(d / "01.mp3", {"artist=Ann", "title=Song", "KARAOKE_PROVIDER=SC"});
             EXPECT_EQ(lyrotest::probeTag(p, "KARAOKE_PROVIDER"), "SC");
             add(t, p);
         },
         R"({"template": "[%p] %a - %t"})", true, "",
         {{"01.mp3", "Ready", kReadySentence, "[SC] Ann - Song.mp3", "", 1}}},
        {"TemplateBesideLargeCoverArt",
         [](const fs::path &d, Arrangement &t) {
             // The noise picture has 640 x 640 x 3 = 1228800 bytes of raw pixels and hardly
             // compresses, which keeps the PNG large. A plain colour would shrink to almost
             // nothing and would not test the reading of tags beside a big picture.
             const fs::path plain = song(d / "plain.mp3", {"artist=Ann", "title=Song"});
             lyrotest::ffmpeg({"-f", "lavfi", "-i", "nullsrc=s=640x640,geq=random(1)*255:random(2)*255:random(3)*255",
                               "-frames:v", "1", (d / "cover.png").string()});
             // A failed ASSERT leaves only this lambda, not the test. The test body looks for a
             // fatal failure after `build` for this reason.
             ASSERT_GT(fs::file_size(d / "cover.png"), 600000u);
             // Copies the streams without encoding them again: the audio comes from the song and
             // the picture is attached as its cover.
             lyrotest::ffmpeg({"-i", plain.string(), "-i", (d / "cover.png").string(), "-map", "0:a", "-map", "1",
                               "-c", "copy", "-id3v2_version", "3", "-disposition:v", "attached_pic",
                               (d / "covered.mp3").string()});
             fs::remove(plain);
             fs::remove(d / "cover.png");
             add(t, d / "covered.mp3");
         },
         R"({"template": "%a - %t"})", true, "", {{"covered.mp3", "Ready", kReadySentence, "Ann - Song.mp3", "", 1}}},
        {"TemplateInspectsEveryFile",
         [](const fs::path &d, Arrangement &t) { add(t, noise(d / "noise.mp3")); add(t, noise(d / "noise.flac")); },
         R"({"template": "%a - %t"})", true, "",
         {{"noise.mp3", "Blocked", "Fill these fields before saving: artist, title", "", "", 0},
          {"noise.flac", "Blocked", "failed to parse file", "", "", 0}}},
        {"WithoutATemplateNothingIsInspected",
         [](const fs::path &d, Arrangement &t) { add(t, noise(d / "noise.mp3")); },
         R"({"prefix": "Song "})", true, "", {{"noise.mp3", "Ready", kReadySentence, "Song noise.mp3", "", 1}}},
        {"SongRewrittenBeforeItsInspection",
         [](const fs::path &d, Arrangement &t) {
             add(t, song(d / "01.mp3", {"artist=Ann", "title=Song"}));
             t.changesFiles = true;
             // With a template the song's tags are read after its identity. The byte flips between
             // the two, so the row is refused before a name is planned: no operation, and `after`
             // stays at the old name.
             t.hooks = onceAt("01.mp3", 0, flipLastByte);
         },
         R"({"template": "%a - %t"})", true, "", {{"01.mp3", "Blocked", "Source changed during preview.", "", "", 0}}},
    };
}

// Built on the first call and kept for the life of the process.
const std::vector<Case> &cases() {
    static const std::vector<Case> table = [] {
        std::vector<Case> all;
        // A new group of cases runs only once its function is listed here.
        for (auto group : {pairingCases, linkCases, spellingCases, readCases, listAndCancelCases, plannerCases})
            for (Case &c : group()) all.push_back(std::move(c));
        return all;
    }();
    return table;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// The TEST_F tests below use the same fixture but have no parameter, so they must not call
// GetParam.
class RenamePreview : public testing::TestWithParam<Case> {};

// Meant for ready rows, whose source must still hold the reviewed bytes: the digest and size are
// taken again from the disk and compared. Source and target must share one folder, for the
// sidecar's move as well as the song's.
void expectOperationJudged(const RenameOperation &operation) {
    EXPECT_EQ(operation.identity.toHex().toStdString(), sha256sum(operation.source)) << s(operation.source);
    EXPECT_EQ(operation.size, static_cast<qint64>(fs::file_size(operation.source.toStdString())));
    EXPECT_EQ(QFileInfo(operation.target).absolutePath(), QFileInfo(operation.source).absolutePath());
}

TEST_P(RenamePreview, Case) {
    const Case &c = GetParam();
    lyrotest::TempDir temp;
    // The temporary folder may itself be reached through a symbolic link. Without the canonical
    // path, songs in it would then be refused for their linked folder and not for what the case is
    // about.
    const fs::path root = fs::canonical(temp.path());
    Arrangement setup;
    c.build(root, setup);
    if (testing::Test::HasFatalFailure()) return;
    // Taken after the case has made its files and before the preview, so any difference found
    // later comes from the preview.
    const Listing before = listing(root);

    const RenameResult result =
        tonewright::previewRenames(setup.paths, rulesOf(c.rules), c.pairCdg, setup.cancel, setup.hooks);

    EXPECT_EQ(result.error.toStdString(), c.error);
    EXPECT_TRUE(result.undoRecords.isEmpty());
    EXPECT_TRUE(result.renamed.isEmpty());
    // Must be fatal, since the loop indexes the result by the expected rows. It also proves that a
    // cancelled preview adds no rows for the files it did not reach.
    ASSERT_EQ(result.rows.size(), static_cast<qsizetype>(c.rows.size()));
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        const ExpectedRow &want = c.rows[i];
        const RenameRow &row = result.rows[static_cast<qsizetype>(i)];
        const QString path = setup.paths[static_cast<qsizetype>(i)];
        EXPECT_EQ(s(row.view.value("source")), path.toStdString());
        EXPECT_EQ(s(row.view.value("folder")), QFileInfo(path).absolutePath().toStdString());
        EXPECT_EQ(s(row.view.value("before")), want.before);
        EXPECT_EQ(s(row.view.value("after")), want.after.empty() ? want.before : want.after);
        EXPECT_EQ(s(row.view.value("status")), want.status);
        EXPECT_EQ(s(row.view.value("message")), want.message);
        EXPECT_EQ(s(row.view.value("sidecar")), want.sidecar);
        EXPECT_FALSE(row.view.contains("actualPaths"));
        // A row is ready for "Ready" alone. "Unchanged" is no refusal, but there is nothing to
        // apply, so it must not be ready either.
        EXPECT_EQ(row.ready, want.status == "Ready");
        EXPECT_EQ(row.operations.size(), want.operations);
        if (row.ready) {
            for (const RenameOperation &operation : row.operations) expectOperationJudged(operation);
            // The song's move comes first in the list and the sidecar's after it; the view's
            // target is that of the song.
            EXPECT_EQ(s(row.view.value("target")), row.operations.first().target.toStdString());
            EXPECT_EQ(QFileInfo(row.operations.first().target).fileName().toStdString(), want.after);
        }
    }
    if (setup.verify) setup.verify();
    // The review moves, creates and rewrites nothing.
    if (!setup.changesFiles) {
        EXPECT_EQ(listing(root), before);
    }
}

// The prefix is empty, so the case name alone follows the slash in a test's name. GoogleTest
// accepts only letters, digits and underscores there and needs each name to be unique.
INSTANTIATE_TEST_SUITE_P(, RenamePreview, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case> &param) { return param.param.name; });

// The planner's position bound is 127, so the 128th file still gets its name.
TEST_F(RenamePreview, ExactlyOneHundredTwentyEightFilesAreAllReady) {
    lyrotest::TempDir temp;
    const fs::path root = fs::canonical(temp.path());
    QStringList paths;
    for (int i = 0; i < 128; ++i) paths.append(q(noise(root / ("s" + std::to_string(i) + ".mp3"), 64)));
    const RenameResult result = tonewright::previewRenames(
        paths, rulesOf(R"({"numberSide": "prefix", "numberWidth": 3})"), true, tonewright::makeCancelFlag());
    EXPECT_TRUE(result.error.isEmpty());
    ASSERT_EQ(result.rows.size(), 128);
    for (const RenameRow &row : result.rows) EXPECT_TRUE(row.ready) << s(row.view.value("message"));
    EXPECT_EQ(s(result.rows.last().view.value("status")), "Ready");
    // Equal names would mean that the numbering had not been applied, even with all rows ready.
    EXPECT_NE(s(result.rows.first().view.value("after")), s(result.rows.last().view.value("after")));
}

// A move's own check: the planner never gives a name with a folder in it, so
// the folder rule is proven here.
TEST_F(RenamePreview, MoveCheckKeepsRenamesInTheirFolderAndNeverReplaces) {
    lyrotest::TempDir temp;
    const fs::path root = fs::canonical(temp.path());
    fs::create_directory(root / "sub");
    const QString source = q(noise(root / "a.mp3"));
    noise(root / "taken.mp3");
    // A link to nothing still occupies its name, so a move onto it must be refused like a move
    // onto a real file.
    fs::create_symlink(root / "nowhere.mp3", root / "dangling.mp3");
    QByteArray identity;
    qint64 size = 0;
    // An empty string means success here. The identity and size read now are the reviewed values
    // that the moves below are checked against.
    ASSERT_TRUE(tonewright::readStableFile(source, identity, size, {}).isEmpty());
    ASSERT_EQ(identity.toHex().toStdString(), sha256sum(source));

    const std::string folder = "Renames must stay in the same folder.";
    const struct {
        std::string target;
        std::string error;
    } moves[] = {
        {(root / "b.mp3").string(), ""},
        {(root / "a.mp3").string(), ""}, // the source itself
        {(root / "sub" / "b.mp3").string(), folder},
        {(root / "sub" / ".." / "b.mp3").string(), folder},
        {(root / "." / "b.mp3").string(), folder},
        {root.parent_path().string() + "/b.mp3", folder},
        {root.string() + "/", folder},
        {(root / "taken.mp3").string(), kTaken},
        {(root / "dangling.mp3").string(), kTaken},
    };
    for (const auto &move : moves) {
        const RenameOperation operation{source, QString::fromStdString(move.target), identity, size};
        EXPECT_EQ(tonewright::validateRenameRow(operation, tonewright::makeCancelFlag()).toStdString(), move.error)
            << move.target;
    }
    // Has the length of a SHA-256 digest but does not belong to this file, so the move must be
    // refused as stale even though the size is right.
    const RenameOperation stale{source, q(root / "b.mp3"), QByteArray(32, '\0'), size};
    EXPECT_EQ(tonewright::validateRenameRow(stale, {}).toStdString(), "Source changed since preview. Preview again.");
    // The reverse case: the digest is right and the size is one byte off, so both values have to
    // match.
    const RenameOperation shorter{source, q(root / "b.mp3"), identity, size - 1};
    EXPECT_EQ(tonewright::validateRenameRow(shorter, {}).toStdString(), "Source changed since preview. Preview again.");
    const auto cancelled = tonewright::makeCancelFlag();
    cancelled->store(true);
    EXPECT_EQ(tonewright::validateRenameRow({source, q(root / "b.mp3"), identity, size}, cancelled).toStdString(),
              "Cancelled.");
    // The check only answers; even the moves it accepted have not been carried out.
    EXPECT_TRUE(fs::exists(root / "a.mp3"));
    EXPECT_FALSE(fs::exists(root / "b.mp3"));
}

TEST_F(RenamePreview, SameFileIdentityFollowsTheFileSystem) {
    lyrotest::TempDir temp;
    const fs::path root = fs::canonical(temp.path());
    noise(root / "a.mp3");
    noise(root / "b.mp3");
    fs::create_hard_link(root / "a.mp3", root / "hard.mp3");
    fs::create_symlink(root / "a.mp3", root / "soft.mp3");
    // Links are followed, so a soft link counts as the same file as its target. A path that does
    // not exist is the same as nothing, not even as itself.
    const struct {
        fs::path a, b;
        bool same;
    } pairs[] = {
        {root / "a.mp3", root / "a.mp3", true},   {root / "a.mp3", root / "hard.mp3", true},
        {root / "a.mp3", root / "soft.mp3", true}, {root / "a.mp3", root / "b.mp3", false},
        {root / "a.mp3", root / "gone.mp3", false}, {root / "gone.mp3", root / "gone.mp3", false},
    };
    for (const auto &pair : pairs)
        EXPECT_EQ(tonewright::sameFileIdentity(q(pair.a), q(pair.b)), pair.same) << pair.a << " " << pair.b;
}

// Builds a row without touching the disk. The collision check is tested on names alone, so the
// identity is left empty and the size 0. With `ready` false the row stands for a file that keeps
// its name.
RenameRow readyRow(const QString &source, const QString &target, bool ready = true) {
    RenameRow row;
    row.operations.append({source, target, {}, 0});
    row.view = tonewright::renameRowMap(source, target);
    row.view.insert("status", ready ? "Ready" : "Unchanged");
    row.ready = ready;
    return row;
}

// Sources and targets are counted apart, case-insensitively and after
// normalisation, over the ready rows only.
TEST_F(RenamePreview, CollisionCheckCountsSourcesAndTargetsApart) {
    RenameResult result;
    // Rows 0 and 1 share a target once case is ignored. Row 2 has that target too but is not
    // ready, so it neither counts nor changes. Row 3 moves onto row 0's source, and row 5 onto the
    // other spelling of row 4's source; both stay ready because a source and a target do not
    // collide. Rows 7 and 8 share a source.
    result.rows = {readyRow("/m/a.mp3", "/m/x.mp3"),
                   readyRow("/m/b.mp3", "/m/X.MP3"),
                   readyRow("/m/c.mp3", "/m/x.mp3", false),
                   readyRow("/m/d.mp3", "/m/a.mp3"),
                   readyRow("/m/Caf\xC3\xA9.mp3", "/m/e.mp3"),
                   readyRow("/m/f.mp3", "/m/cafe\xCC\x81.mp3"),
                   readyRow("/m/g.mp3", "/m/h.mp3"),
                   readyRow("/m/s.mp3", "/m/t1.mp3"),
                   readyRow("/m/S.MP3", "/m/t2.mp3")};
    // Gives row 0 a second move, as a paired CD+G file would.
    result.rows[0].operations.append({"/m/a.cdg", "/m/x.cdg", {}, 0});
    tonewright::checkRenameCollisions(result);
    const struct {
        bool ready;
        std::string status;
    } want[] = {{false, "Blocked"}, {false, "Blocked"}, {false, "Unchanged"}, {true, "Ready"},
                {true, "Ready"},    {true, "Ready"},    {true, "Ready"},   {false, "Blocked"}, {false, "Blocked"}};
    for (qsizetype i = 0; i < result.rows.size(); ++i) {
        const RenameRow &row = result.rows[i];
        EXPECT_EQ(row.ready, want[i].ready) << i;
        EXPECT_EQ(s(row.view.value("status")), want[i].status) << i;
        // Row 2 is not ready but gets no message either, since the check leaves rows alone that
        // were not ready to begin with.
        EXPECT_EQ(s(row.view.value("message")), want[i].ready || i == 2 ? "" : kCollision) << i;
    }
    // Two targets that differ only in normalisation collide.
    RenameResult composed;
    composed.rows = {readyRow("/m/1.mp3", "/m/Caf\xC3\xA9.mp3"), readyRow("/m/2.mp3", "/m/Cafe\xCC\x81.mp3")};
    tonewright::checkRenameCollisions(composed);
    EXPECT_FALSE(composed.rows[0].ready);
    EXPECT_FALSE(composed.rows[1].ready);
}

// The planner answers through the reply callback; anything but a JSON object
// leaves an empty map, which blocks with the worker layer's usual sentence.
TEST_F(RenamePreview, SmartNameRequestAndReply) {
    // Removing the first three characters, "01_", leaves First.mp3. No tag fields are passed
    // because the rules have no template.
    const QVariantMap planned = tonewright::requestSmartName("01_First.mp3", rulesOf(R"({"removeFirst": 3})"), {}, 0);
    EXPECT_TRUE(tonewright::replySucceeded(planned));
    EXPECT_EQ(s(planned.value("filename")), "First.mp3");
    // The raw string needs the delimiter j because the suffix " (live)" ends in a parenthesis and
    // a quote, which would close a plain raw string early. The template gives "A - T", the suffix
    // follows it, and the extension comes last.
    const QVariantMap withFields = tonewright::requestSmartName(
        "x.flac", rulesOf(R"j({"template": "%a - %t", "suffix": " (live)"})j"), {{"artist", "A"}, {"title", "T"}}, 5);
    EXPECT_EQ(s(withFields.value("filename")), "A - T (live).flac");

    // An array, text that is not JSON, a bare JSON string and no bytes at all: none of them is an
    // object.
    const std::string replies[] = {"[1, 2]", "not json", "\"text\"", ""};
    const std::uint8_t output[] = {1, 2, 3};
    for (const std::string &reply : replies) {
        // Filled beforehand so that the test can tell a map that was cleared from one that was
        // left untouched.
        QVariantMap map{{"stale", true}};
        tonewright::receiveSmartNameReply(reinterpret_cast<const std::uint8_t *>(reply.data()), reply.size(), output,
                                          sizeof output, &map);
        EXPECT_TRUE(map.isEmpty()) << reply;
        EXPECT_EQ(tonewright::replyFailureMessage(map).toStdString(), "The tag library gave no usable reply.");
    }
    QVariantMap map;
    const std::string ok = R"({"ok": true, "filename": "b.mp3"})";
    tonewright::receiveSmartNameReply(reinterpret_cast<const std::uint8_t *>(ok.data()), ok.size(), output,
                                      sizeof output, &map);
    // Compares the whole map, so the output bytes handed over beside the reply must not leave an
    // entry in it.
    EXPECT_EQ(map, (QVariantMap{{"ok", true}, {"filename", "b.mp3"}}));
}

// Exactly 4 GiB is read in full; sha256sum judges the digest.
TEST_F(RenamePreview, StableReadTakesAFileOfExactly4GiB) {
    lyrotest::TempDir temp;
    const fs::path root = fs::canonical(temp.path());
    const QString path = q(sparse(root / "big.mp3", k4GiB));
    QByteArray identity;
    qint64 size = 0;
    // Counted by the hook, which is called once after each piece.
    qint64 pieces = 0;
    const tonewright::StableReadHooks hooks{[&pieces](const QString &, qint64) { ++pieces; }};
    ASSERT_EQ(tonewright::readStableFile(path, identity, size, {}, hooks).toStdString(), "");
    EXPECT_EQ(size, static_cast<qint64>(k4GiB));
    // 4294967296 / 1048576 = 4096, so the file divides evenly and there is no shorter last piece
    // or extra call at the end.
    EXPECT_EQ(pieces, 4096); // 1 MiB pieces
    // coreutils' sha256sum needs half a minute for this; Python's hashlib does not.
    const auto judged = lyrotest::python3(
        "import hashlib, sys\n"
        "h = hashlib.sha256()\n"
        "with open(sys.argv[1], 'rb') as f:\n"
        "    for piece in iter(lambda: f.read(1 << 22), b''): h.update(piece)\n"
        "print(h.hexdigest())\n",
        {path.toStdString()});
    // Python's print ends the digest with a line break, which is added here to match.
    EXPECT_EQ(identity.toHex().toStdString() + "\n", judged.out);
}

} // namespace
