// The batch review against real files: rows with the exact before and after
// read back from a staged copy, every refusal and block sentence, the
// metadata budget and a cancel at a fixed moment. The sources are judged by
// sha256sum (never written), the private TMPDIR must end empty, and written
// results by metaflac.
#include "batch_fixtures.h"
#include "dsd_files.h"
#include "id3_bytes.h"
#include "media/field_model.h"

#include <future>

using namespace batchtest;
using tonewright::BatchResult;
using tonewright::reviewBatch;
using tonewright::validateBatchOperations;

namespace {

// Answers three kinds of mistake: a key outside the standard set, an action the batch does not
// accept, and an operation that is not a map. The action word is matched by case, so "Set" gets
// this sentence while "set" goes on to the value check.
const QString kFieldsOnly = QStringLiteral("Batch edits support the seven standard fields only.");
// Answers a set whose value is missing, blank, not text, holds a NUL or runs past 4,096 UTF-16
// units. The value's type counts too: the number 5 is refused although QVariant could turn it into
// text.
const QString kEnterValue = QStringLiteral("Enter a value of at most 4,096 characters, or choose Clear explicitly.");
// Answers a wrong number of entries, both for an empty map and for one with more than seven.
const QString kChooseField = QStringLiteral("Choose at least one field to change.");
const QString kReady = QStringLiteral("Audio and unselected metadata preserved.");

// Passes a new cancel flag that nobody else holds, so a review started here cannot be cancelled.
// The cancel test calls reviewBatch itself because it has to keep the flag.
BatchResult review(const QStringList &paths, const QVariantMap &operations,
                   const tonewright::WriteOptions &options = {}) {
    return reviewBatch(paths, operations, options, tonewright::makeCancelFlag());
}

// The hashes are taken before the review, which gives the later comparison its baseline.
// PrivateTemp comes after the fixtures, so its folder holds nothing from making them, and it is
// declared after dir, so TMPDIR is restored before dir is destroyed.
TEST(BatchReview, ThreeMp3sGetReadyRowsAndStayUntouched) {
    lyrotest::TempDir dir;
    const fs::path a = makeMp3(dir / "a.mp3"), b = makeMp3(dir / "b.mp3"), c = makeMp3(dir / "c.mp3");
    lyrotest::writeText(dir / "b.CDG", "graphics");
    const std::string sums[] = {sha256sum(a), sha256sum(b), sha256sum(c)};
    PrivateTemp temp(dir);

    const BatchResult result = review(qpaths({a, b, c}), genreRock());
    EXPECT_TRUE(result.error.isEmpty());
    // A review reports through entries and leaves fileResults empty.
    EXPECT_TRUE(result.fileResults.isEmpty());
    ASSERT_EQ(result.entries.size(), 3);
    const fs::path files[] = {a, b, c};
    for (int i = 0; i < 3; ++i) {
        const tonewright::BatchEntry &entry = result.entries[i];
        SCOPED_TRACE(files[i].filename().string());
        EXPECT_TRUE(entry.ready);
        EXPECT_EQ(entry.row.value("status").toString(), "Ready");
        EXPECT_EQ(entry.row.value("message").toString(), kReady);
        EXPECT_EQ(entry.row.value("changes").toList(),
                  QVariantList{change("genre", {"Pop"}, {"Rock"})});
        // Only b.mp3 has a file of the same stem beside it, at index 1. Its extension is written
        // in capitals, so this also holds the lookup to accepting ".CDG".
        EXPECT_EQ(entry.row.value("cdg").toBool(), i == 1);
        EXPECT_EQ(entry.row.value("path").toString(), qpath(files[i]));
        EXPECT_EQ(entry.row.value("name").toString(), qpath(files[i].filename()));
        EXPECT_EQ(entry.row.value("folder").toString(), qpath(dir.path()));
        // For a field with one current value the plan holds the new text directly under the
        // field's key. A field with several values is planned under "__values" instead, as
        // SetOnTwoArtistsPlansValuesAndWritesOne shows.
        EXPECT_EQ(entry.plan.value("genre").toString(), "Rock");
        EXPECT_EQ(entry.snapshot.path, qpath(files[i]));
        EXPECT_EQ(sha256sum(files[i]), sums[i]);
    }
    // Checked while the guard is still alive: the staged copies must be gone by the time the
    // review returns, not at some later cleanup.
    EXPECT_TRUE(temp.empty());
}

// ---------------------------------------------------------------- operations

struct OperationCase {
    const char *name;
    QVariantMap operations;
    QString refusal; // empty: accepted
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// OperationCase. Without it a failing case would be printed as raw bytes instead of its name.
void PrintTo(const OperationCase &c, std::ostream *os) { *os << c.name; }

class BatchReviewOperations : public ::testing::TestWithParam<OperationCase> {};

// Each case pairs a map with the exact sentence it must get. Limits come in pairs around the edge:
// seven entries pass and eight fail, 4,096 characters pass and 4,097 fail. QVariantMap keeps its
// keys sorted, so "album" is checked before "title" whatever order the initializer uses.
std::vector<OperationCase> operationCases() {
    QVariantMap allSeven;
    for (const QString &key : tonewright::standardFieldKeys()) allSeven.insert(key, clear());
    QVariantMap eight = allSeven;
    // The eighth entry is also an unsupported key, yet the expected answer is kChooseField. That
    // fixes the order of the checks: the number of entries is judged before any key is looked at.
    eight.insert("albumArtist", clear());
    const QString limit(4096, QChar('x'));
    return {
        {"Empty", {}, kChooseField},
        {"EightEntries", eight, kChooseField},
        {"AllSevenStandard", allSeven, {}},
        {"ExtendedKey", {{"albumArtist", set("A")}}, kFieldsOnly},
        {"ActionKeep", {{"genre", QVariantMap{{"action", "keep"}}}}, kFieldsOnly},
        {"ActionCaseDiffers", {{"genre", QVariantMap{{"action", "Set"}, {"value", "Rock"}}}}, kFieldsOnly},
        {"ActionNotText", {{"genre", QVariantMap{{"action", QVariantList{"set"}}}}}, kFieldsOnly},
        {"OperationNotAMap", {{"genre", "set"}}, kFieldsOnly},
        {"SetOnlySpaces", {{"genre", set("   ")}}, kEnterValue},
        {"SetMissingValue", {{"genre", QVariantMap{{"action", "set"}}}}, kEnterValue},
        {"SetNumberValue", {{"genre", QVariantMap{{"action", "set"}, {"value", 5}}}}, kEnterValue},
        {"SetListValue", {{"genre", QVariantMap{{"action", "set"}, {"value", QStringList{"Rock"}}}}}, kEnterValue},
        {"SetNul", {{"genre", set(QStringLiteral("Ro") + QChar(0) + "ck")}}, kEnterValue},
        {"Set4096", {{"genre", set(limit)}}, {}},
        {"Set4097", {{"genre", set(limit + "x")}}, kEnterValue},
        // 4,096 UTF-16 units: 2,048 characters outside the basic plane.
        {"Set4097Utf16Units", {{"genre", set(QString::fromUtf8(QByteArray(2048, 'x').replace("x", "\xF0\x9F\x8E\xA4")) + "x")}},
         kEnterValue},
        {"ClearAndCleanIgnoreValue", {{"genre", QVariantMap{{"action", "clear"}, {"value", 5}}}, {"title", clean()}}, {}},
        // The first failing entry in key order decides.
        {"FirstInKeyOrder", {{"album", set(" ")}, {"title", QVariantMap{{"action", "keep"}}}}, kEnterValue},
    };
}

// Runs the same map through the validator alone and through a whole review, so the two cannot
// drift apart in what they refuse or in how they word it.
TEST_P(BatchReviewOperations, ValidationAndReviewAgree) {
    const OperationCase &c = GetParam();
    EXPECT_EQ(validateBatchOperations(c.operations), c.refusal);
    // Accepted maps stop here; what a review does with valid operations is covered by the file
    // cases. Only refusals need an MP3 fixture.
    if (c.refusal.isEmpty()) return;
    lyrotest::TempDir dir;
    const fs::path file = makeMp3(dir / "a.mp3");
    // The file itself is a valid one, so the refusal can only come from the operations. It applies
    // to the batch as a whole: one error sentence and no rows.
    const BatchResult result = review(qpaths({file}), c.operations);
    EXPECT_EQ(result.error, c.refusal);
    EXPECT_TRUE(result.entries.isEmpty());
}

// The generator turns each case name into part of the test name. GoogleTest requires these to be
// unique and made of letters, digits or underscores, so a new case name may not contain spaces or
// hyphens.
INSTANTIATE_TEST_SUITE_P(BatchReview, BatchReviewOperations, ::testing::ValuesIn(operationCases()),
                         [](const auto &param) { return std::string(param.param.name); });

// ---------------------------------------------------------------- the path list

TEST(BatchReview, PathListOutsideOneTo128IsRefused) {
    lyrotest::TempDir dir;
    const fs::path file = makeMp3(dir / "a.mp3");
    QStringList many;
    // The same path 129 times is enough, because the count is refused before the paths are
    // compared. Were repeats judged first, there would be rows for them, and the test expects
    // none.
    for (int i = 0; i < 129; ++i) many.append(qpath(file));
    for (const QStringList &paths : {QStringList(), many}) {
        const BatchResult result = review(paths, genreRock());
        EXPECT_EQ(result.error, "Choose between 1 and 128 files for one batch.");
        EXPECT_TRUE(result.entries.isEmpty());
    }
}

// One bad path does not refuse the batch: each input keeps a row in its own place. The first use
// of a file stays Ready and only the later ones are blocked, so the order of the list decides
// which row survives.
TEST(BatchReview, RelativeAndRepeatedPathsAreBlockedAfterTheFirst) {
    lyrotest::TempDir dir;
    const fs::path a = makeMp3(dir / "a.mp3");
    const std::string before = sha256sum(a);
    // Differs from a as text but names the same file, so comparing the raw strings would let it
    // through and the file would be in the batch twice.
    const QString dotted = qpath(dir.path()) + "/./a.mp3";
    const BatchResult result = review({qpath(a), QStringLiteral("a.mp3"), qpath(a), dotted}, genreRock());
    ASSERT_EQ(result.entries.size(), 4);
    EXPECT_EQ(result.entries[0].row.value("status").toString(), "Ready");
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(rowText(result.entries[i].row), "Blocked | Choose unique absolute local file paths.") << i;
        EXPECT_FALSE(result.entries[i].ready);
        EXPECT_TRUE(result.entries[i].plan.isEmpty());
        EXPECT_TRUE(result.entries[i].snapshot.path.isEmpty());
        EXPECT_TRUE(result.entries[i].row.value("changes").toList().isEmpty());
        // The key is missing altogether rather than false. Code that reads a blocked row must not
        // expect it.
        EXPECT_FALSE(result.entries[i].row.contains("cdg"));
    }
    EXPECT_EQ(sha256sum(a), before);
}

TEST(BatchReview, UnusableTemporaryLocationRefusesTheBatch) {
    lyrotest::TempDir dir;
    const fs::path file = makeMp3(dir / "a.mp3");
    lyrotest::writeText(dir / "plain", "not a folder");
    for (const fs::path &tmp : {dir / "plain", dir / "missing"}) {
        // The guard lives for one pass of the loop, so TMPDIR is restored before the next location
        // is tried. The MP3 was made earlier, under the normal TMPDIR.
        EnvGuard guard("TMPDIR", QByteArray::fromStdString(tmp.string()));
        const BatchResult result = review(qpaths({file}), genreRock());
        EXPECT_EQ(result.error, "Unable to create batch review staging.") << tmp;
        EXPECT_TRUE(result.entries.isEmpty());
    }
    // A location that does not exist is refused, not created.
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

// ---------------------------------------------------------------- one file each

// A fixture maker per case: makes the file in `dir` and answers its path.
using Maker = std::function<fs::path(const lyrotest::TempDir &)>;

// metaflac's --set-tag adds a comment without replacing one of the same name, so the two options
// leave two separate ARTIST values instead of the last one.
fs::path twoArtistFlac(const lyrotest::TempDir &dir) {
    const fs::path file = makeFlac(dir / "two.flac");
    lyrotest::runProcess("/usr/bin/metaflac", {"--set-tag=ARTIST=One", "--set-tag=ARTIST=Two", file.string()});
    return file;
}

// The counterpart of twoArtistFlac for a field that is treated differently: setting "One" over One
// and Two is blocked for comment but Ready for artist.
fs::path twoCommentFlac(const lyrotest::TempDir &dir) {
    const fs::path file = makeFlac(dir / "comments.flac");
    lyrotest::runProcess("/usr/bin/metaflac", {"--set-tag=COMMENT=One", "--set-tag=COMMENT=Two", file.string()});
    return file;
}

fs::path mp3With(const lyrotest::TempDir &dir, const std::string &key, const std::string &value) {
    return lyrotest::makeAudio(dir / "tagged.mp3", {"-id3v2_version", "3", "-metadata", key + "=" + value});
}

// Builds a value list of a chosen shape to meet one limit at a time. 64 values of one letter are
// tiny but reach the count limit; 5 values of 4,000 letters are few and each below 4,096, but
// together make 20,000 characters, past 16,384. The letter repeats after 26 values, so the 64
// contain duplicates, and these still count.
fs::path flacWithArtists(const lyrotest::TempDir &dir, int count, int length) {
    const fs::path file = makeFlac(dir / "many.flac");
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) args.push_back("--set-tag=ARTIST=" + std::string(std::size_t(length), char('a' + i % 26)));
    args.push_back(file.string());
    lyrotest::runProcess("/usr/bin/metaflac", args);
    return file;
}

struct FileCase {
    const char *name;
    // May answer a path where no file exists, as MissingFile does, so RowMatches checks for
    // existence before hashing.
    Maker make;
    QVariantMap operations;
    QString status;
    QString message;
    // Stays empty for Blocked and Unchanged rows; a Ready case lists the full value lists before
    // and after.
    QVariantList changes = {};
    // On by default. ClearLastFieldUnguarded turns it off to show that the same clear on the same
    // kind of file then becomes Ready.
    bool preventEmptyWrite = true;
};

void PrintTo(const FileCase &c, std::ostream *os) { *os << c.name; }

class BatchReviewFile : public ::testing::TestWithParam<FileCase> {};

// The sentences that start with a colon are completed by the cases with the field's key in front,
// such as "genre" + kCafCommas. The two below them that start with a capital are whole messages
// and name no field.
const QString kCleanSeparately = QStringLiteral(": clean separate values individually in Meta → Values.");
const QString kTooLarge =
    QStringLiteral(": the complete existing value exceeds batch review limits; use individual Meta review.");
const QString kCafCommas = QStringLiteral(": CAF comma-separated values require individual Values editing.");
const QString kWholeList =
    QStringLiteral(": replacing the complete value list requires individual Values or Compatibility review.");
const QString kProtected = QStringLiteral("Protected metadata requires individual review in Meta.");
const QString kNotRepresented = QStringLiteral("The requested edit could not be represented without additional review.");

std::vector<FileCase> fileCases() {
    // Spaces outside and inside tell the two kinds of cleaning apart. A cleaned title becomes "Two
    // words", with the inner run collapsed; a cleaned comment becomes "Two   words", with only the
    // ends trimmed.
    const QString spaced = QStringLiteral("  Two   words  ");
    return {
        {"MissingFile", [](const lyrotest::TempDir &d) { return d / "gone.mp3"; }, genreRock(), "Blocked",
         "Choose a regular audio file, not a shortcut or symbolic link."},
        {"Dsdiff",
         [](const lyrotest::TempDir &d) {
             lyrotest::writeFile(d / "a.dff", lyrotest::buildDff({}));
             return d / "a.dff";
         },
         genreRock(), "Blocked", "DFF requires an individual native-text review in Meta before writing."},
        {"Id3v22",
         [](const lyrotest::TempDir &d) {
             const fs::path f = makeMp3(d / "old.mp3");
             // An ID3v2.2 frame has a three-letter id and a three-byte size. The size of 6 covers
             // the encoding byte and the five letters of "Hello", so a change to the text needs a
             // change to that number too.
             lyrotest::spliceLeadingTag(
                 f, id3test::tag(2, id3test::cat({id3test::S("TT2"), id3test::B({0, 0, 6, 0}), id3test::S("Hello")})));
             return f;
         },
         genreRock(), "Blocked", kProtected},
        {"CafComma", [](const lyrotest::TempDir &d) { return lyrotest::makeAudio(d / "a.caf", {"-metadata", "genre=Pop"}); },
         {{"genre", set("Rock, Pop")}}, "Blocked", "genre" + kCafCommas},
        {"CafWithoutComma", [](const lyrotest::TempDir &d) { return lyrotest::makeAudio(d / "a.caf", {"-metadata", "genre=Pop"}); },
         {{"genre", set("Rock")}}, "Ready", kReady, {change("genre", {"Pop"}, {"Rock"})}},
        // The first blocking field in key order names the message.
        {"FirstBlockingKeyNamesTheFile",
         [](const lyrotest::TempDir &d) { return lyrotest::makeAudio(d / "a.caf", {"-metadata", "genre=Pop"}); },
         {{"title", set("x,y")}, {"album", set("a,b")}}, "Blocked", "album" + kCafCommas},
        {"CleanTwoValues", twoArtistFlac, {{"artist", clean()}}, "Blocked", "artist" + kCleanSeparately},
        {"SetSameOnTwoValuesNotMultiWritable", twoCommentFlac, {{"comment", set("One")}}, "Blocked",
         "comment" + kWholeList},
        {"SetOtherOnTwoValuesNotMultiWritable", twoCommentFlac, {{"comment", set("Three")}}, "Ready", kReady,
         {change("comment", {"One", "Two"}, {"Three"})}},
        {"SetSameOnTwoValuesMultiWritable", twoArtistFlac, {{"artist", set("One")}}, "Ready", kReady,
         {change("artist", {"One", "Two"}, {"One"})}},
        {"CleanTitleSimplifies", [=](const lyrotest::TempDir &d) { return mp3With(d, "title", spaced.toStdString()); },
         {{"title", clean()}}, "Ready", kReady, {change("title", {spaced}, {"Two words"})}},
        {"CleanCommentOnlyTrims",
         [=](const lyrotest::TempDir &d) {
             const fs::path f = makeFlac(d / "a.flac");
             // No shell is involved in the way the argument is written here: the value is one
             // element of the list, so its spaces need no quoting.
             lyrotest::runProcess("/usr/bin/metaflac", {"--set-tag=COMMENT=" + spaced.toStdString(), f.string()});
             return f;
         },
         {{"comment", clean()}}, "Ready", kReady, {change("comment", {spaced}, {"Two   words"})}},
        {"CleanAlreadyClean", [](const lyrotest::TempDir &d) { return makeMp3(d / "a.mp3"); }, {{"genre", clean()}},
         "Unchanged", "No changes needed."},
        {"SetEqualToCurrent", [](const lyrotest::TempDir &d) { return makeMp3(d / "a.mp3"); }, {{"genre", set("Pop")}},
         "Unchanged", "No changes needed."},
        {"SetIsNotTrimmed", [](const lyrotest::TempDir &d) { return makeFlac(d / "a.flac"); },
         {{"genre", set(" Rock ")}}, "Ready", kReady, {change("genre", {"Pop"}, {" Rock "})}},
        {"ClearLastFieldGuarded", [](const lyrotest::TempDir &d) { return makeMp3(d / "a.mp3"); }, {{"genre", clear()}},
         "Blocked", "Clearing every descriptive field is blocked in Settings."},
        {"ClearLastFieldUnguarded", [](const lyrotest::TempDir &d) { return makeMp3(d / "a.mp3"); },
         {{"genre", clear()}}, "Ready", kReady, {change("genre", {"Pop"}, {})}, false},
        {"ClearWithAnExtendedFieldLeft",
         [](const lyrotest::TempDir &d) {
             // The composer is not part of the request and remains after the genre is cleared. The
             // file therefore keeps a descriptive field and the guard lets the edit pass, unlike
             // ClearLastFieldGuarded, where the genre was the only one.
             return lyrotest::makeAudio(d / "a.mp3",
                                        {"-id3v2_version", "3", "-metadata", "genre=Pop", "-metadata", "composer=C"});
         },
         {{"genre", clear()}}, "Ready", kReady, {change("genre", {"Pop"}, {})}},
        {"ExistingValueOf4096", [](const lyrotest::TempDir &d) { return mp3With(d, "title", std::string(4096, 't')); },
         {{"title", set("New")}}, "Blocked", "title" + kTooLarge},
        {"ExistingValueOf4095", [](const lyrotest::TempDir &d) { return mp3With(d, "title", std::string(4095, 't')); },
         {{"title", set("New")}}, "Ready", kReady, {change("title", {QString(4095, 't')}, {"New"})}},
        {"SixtyFourValues", [](const lyrotest::TempDir &d) { return flacWithArtists(d, 64, 1); },
         {{"artist", set("New")}}, "Blocked", "artist" + kTooLarge},
        {"JoinedPast16384", [](const lyrotest::TempDir &d) { return flacWithArtists(d, 5, 4000); },
         {{"artist", set("New")}}, "Blocked", "artist" + kTooLarge},
        // ID3 strips the outer spaces on reading, so the copy reads back what the file holds.
        {"EditLostInTheCopy", [](const lyrotest::TempDir &d) { return mp3With(d, "title", "x"); },
         {{"title", set(" x ")}}, "Blocked", kNotRepresented},
        {"TrackTotalLostInTheCopy", [](const lyrotest::TempDir &d) { return lyrotest::makeAudio(d / "a.flac", {"-metadata", "track=3"}); },
         {{"track", set("3/10")}}, "Blocked", kNotRepresented},
    };
}

// Judges one case from every side: the row's text, the plan, the source's hash and the folder
// around it. A blocked file is an answer in its row, so the batch error must stay empty even then.
TEST_P(BatchReviewFile, RowMatches) {
    const FileCase &c = GetParam();
    lyrotest::TempDir dir;
    const fs::path file = c.make(dir);
    const std::string before = fs::exists(file) ? sha256sum(file) : "";
    // Taken before PrivateTemp creates "tmp" in the same folder, which is why that name is removed
    // from the later listing before the two are compared.
    const auto names = listing(dir.path());
    PrivateTemp temp(dir);
    tonewright::WriteOptions options;
    options.preventEmptyWrite = c.preventEmptyWrite;

    const BatchResult result = review(qpaths({file}), c.operations, options);
    EXPECT_TRUE(result.error.isEmpty());
    ASSERT_EQ(result.entries.size(), 1);
    const tonewright::BatchEntry &entry = result.entries[0];
    EXPECT_EQ(entry.row.value("status").toString(), c.status) << rowText(entry.row);
    EXPECT_EQ(entry.row.value("message").toString(), c.message);
    EXPECT_EQ(entry.row.value("changes").toList(), c.changes);
    EXPECT_EQ(entry.ready, c.status == "Ready");
    // An Unchanged row has no plan either, so only Ready entries carry something to write.
    EXPECT_EQ(entry.plan.isEmpty(), c.status != "Ready");
    // The key exists only on Ready rows; its presence is tested here, and its value in
    // ThreeMp3sGetReadyRowsAndStayUntouched.
    EXPECT_EQ(entry.row.contains("cdg"), c.status == "Ready");
    if (fs::exists(file)) {
        EXPECT_EQ(sha256sum(file), before);
    }
    auto after = listing(dir.path());
    after.erase("tmp");
    EXPECT_EQ(after, names);
    EXPECT_TRUE(temp.empty());
}

INSTANTIATE_TEST_SUITE_P(BatchReview, BatchReviewFile, ::testing::ValuesIn(fileCases()),
                         [](const auto &param) { return std::string(param.param.name); });

// ---------------------------------------------------------------- values, budget, cancel

TEST(BatchReview, SetOnTwoArtistsPlansValuesAndWritesOne) {
    // Follows one edit from review to disk. Replacing two values with one has to travel as a list,
    // since the writer must drop the second value as well as change the first.
    lyrotest::TempDir dir;
    const fs::path file = twoArtistFlac(dir);
    const BatchResult result = review(qpaths({file}), {{"artist", set("Solo")}});
    ASSERT_EQ(result.entries.size(), 1);
    const tonewright::BatchEntry &entry = result.entries[0];
    ASSERT_TRUE(entry.ready) << rowText(entry.row);
    EXPECT_EQ(entry.plan.value("__values").toMap(), (QVariantMap{{"artist", QVariantList{"Solo"}}}));
    EXPECT_EQ(entry.row.value("changes").toList(), QVariantList{change("artist", {"One", "Two"}, {"Solo"})});

    // Takes the entries exactly as the review returned them, with a cancel flag of its own, so the
    // plan checked above is the one that gets written.
    const BatchResult written = tonewright::applyBatch(result.entries, {false, false, true, true},
                                                       tonewright::makeCancelFlag());
    EXPECT_EQ(rowText(written.entries[0].row), "Written | Metadata verified.");
    // metaflac prints one line per value, so a single line shows that neither One nor Two is left.
    EXPECT_EQ(lyrotest::runProcess("/usr/bin/metaflac", {"--show-tag=ARTIST", file.string()}).out, "ARTIST=Solo\n");
}

// The order of the files matters. The first large file fits the budget, the second passes it, and
// the small one after it is still Ready, so going over blocks one row and does not end the review.
// The two pictures make only 30 MiB, so the budget counts more than one copy of the picture bytes.
TEST(BatchReview, MetadataPast64MiBBlocksThatFileOnly) {
    lyrotest::TempDir dir;
    const fs::path png = lyrotest::makePng(dir / "cover.png");
    std::vector<fs::path> big;
    for (const char *name : {"big1.mp3", "big2.mp3"}) {
        big.push_back(makeMp3(dir / name));
        // A 15 MiB picture: a real PNG followed by noise that nothing decodes.
        const auto added = lyrotest::python3(
            "import os, sys\n"
            "from mutagen.id3 import ID3, APIC\n"
            "t = ID3(sys.argv[1])\n"
            "data = open(sys.argv[2], 'rb').read()\n"
            "data += os.urandom(15 * 1024 * 1024 - len(data))\n"
            "t.add(APIC(encoding=3, mime='image/png', type=3, desc='', data=data))\n"
            "t.save(v2_version=3)\n",
            {big.back().string(), png.string()});
        // Stops here if Python or mutagen fails; otherwise the files would stay small and the
        // failure would look like a fault in the budget.
        ASSERT_EQ(added.exitCode, 0) << added.err;
    }
    const fs::path small = makeMp3(dir / "small.mp3");
    const BatchResult result = review(qpaths({big[0], big[1], small}), genreRock());
    ASSERT_EQ(result.entries.size(), 3);
    EXPECT_EQ(rowText(result.entries[0].row), "Ready | " + kReady.toStdString());
    EXPECT_EQ(rowText(result.entries[1].row), "Blocked | Batch review metadata exceeds 64 MiB. Use a smaller batch.");
    EXPECT_EQ(rowText(result.entries[2].row), "Ready | " + kReady.toStdString());
    // The snapshot keeps the file's leading tag in memory. The picture alone is 15,728,640 bytes,
    // and the tag around it makes the total larger.
    EXPECT_EQ(result.entries[0].snapshot.leadingBytes.size() > 15 * 1024 * 1024, true);
}

// The held ffprobe call makes the moment of the cancel certain: songs 1 and 2 are finished, song 3
// is being inspected, and 4 and 5 have not begun. Without it the result would depend on how fast
// the machine is.
TEST(BatchReview, CancelDuringTheThirdOfFiveKeepsThreeEntries) {
    lyrotest::TempDir dir;
    QStringList paths;
    for (int i = 1; i <= 5; ++i) paths.append(qpath(makeMp3(dir / ("song" + std::to_string(i) + ".mp3"))));
    PrivateTemp temp(dir);
    HeldProbe probe(dir, "song3.mp3");
    // Armed after the fixtures exist and before the review starts, so the first ffprobe call that
    // names song3.mp3 is the one held.
    probe.arm();
    const tonewright::CancelFlag cancel = tonewright::makeCancelFlag();
    // The review needs its own thread because it blocks until this one releases the probe.
    // std::launch::async forces that; a deferred job would not start before get(), and
    // waitReached() would time out.
    auto job = std::async(std::launch::async, [&] { return reviewBatch(paths, genreRock(), {}, cancel); });
    ASSERT_TRUE(probe.waitReached());
    // Must come before release(). The other way round, the inspection of song 3 could finish and
    // the review move on before the flag is seen.
    cancel->store(true);
    probe.release();
    const BatchResult result = job.get();

    EXPECT_EQ(result.error, "Batch review cancelled. No files were written.");
    // Files not yet begun get no row at all, so the number of entries tells how far the review
    // came.
    ASSERT_EQ(result.entries.size(), 3);
    EXPECT_EQ(result.entries[0].row.value("status").toString(), "Ready");
    EXPECT_EQ(result.entries[1].row.value("status").toString(), "Ready");
    // The third carries what its inspection answered when it stopped.
    EXPECT_EQ(rowText(result.entries[2].row), "Blocked | Cancelled.");
    // A cancelled review has to remove its staging just like a completed one.
    EXPECT_TRUE(temp.empty());
}

} // namespace
