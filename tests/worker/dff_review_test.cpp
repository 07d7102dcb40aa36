// The DSDIFF native-text review on files built by the test: the reviewed
// digest that the container save must reproduce, the policy and staging
// refusals, a source that changed since opening, and the save's review gate.
#include "worker/dff_review.h"

#include "media/file_opening.h"
#include "worker/container_save.h"

#include "dsd_files.h"
#include "media_fixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using lyrotest::Bytes;
using tonewright::FileResult;

namespace {

QString qpath(const fs::path &p) { return QString::fromStdString(p.string()); }

// The digest comes from the system's sha256sum, so the expected value does not pass through the
// code under test. Its output line begins with 64 hex digits followed by the file name, and the
// cut at 64 keeps just the digest.
std::string sha256sum(const fs::path &file) {
    return lyrotest::runProcess("/usr/bin/sha256sum", {file.string()}).out.substr(0, 64);
}

// An ID3v2.4 tag with a UTF-8 TIT2 frame.
Bytes titleTag(const std::string &title) {
    // The tag body is a 10-byte frame header, one encoding byte and the title: for "Tag title"
    // that is 10 + 1 + 9 = 20. ID3v2.4 sizes carry seven bits per byte and just the last size byte
    // is filled here, so body must stay below 128, which allows titles of up to 116 bytes.
    const std::size_t body = 10 + 1 + title.size();
    Bytes tag{'I', 'D', '3', 4, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(body)};
    for (char c : std::string("TIT2")) tag.push_back(static_cast<std::uint8_t>(c));
    const std::size_t frame = 1 + title.size();
    tag.insert(tag.end(), {0, 0, 0, static_cast<std::uint8_t>(frame), 0, 0, 3});
    tag.insert(tag.end(), title.begin(), title.end());
    return tag;
}

std::string mutagenTitle(const fs::path &file) {
    return lyrotest::python3("import sys\nfrom mutagen.dsdiff import DSDIFF\nprint(DSDIFF(sys.argv[1]).tags['TIT2'])",
                             {file.string()})
        .out;
}

// Review copies go to the system temporary folder; each test points it at a
// folder of its own, so it can tell that none is left behind.
class DffReview : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder is made and TMPDIR set before the file is opened, so the open and the later
        // calls see the new setting. The song itself lies one level up, outside the folder that
        // TearDown expects to be empty.
        fs::create_directory(dir_ / "tmp");
        // A null value here means the variable was unset, which differs from set but empty;
        // TearDown relies on the difference to choose between unsetting and restoring.
        previousTmp_ = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(qpath(dir_ / "tmp")));
        lyrotest::DffSpec spec;
        spec.title = "Native title";
        spec.artist = "Native artist";
        spec.id3Place = lyrotest::Id3Place::Root;
        spec.id3 = titleTag("Tag title");
        file_ = dir_ / "song.dff";
        lyrotest::writeFile(file_, lyrotest::buildDff(spec));
        opened_ = tonewright::inspectForOpen(qpath(file_), tonewright::makeCancelFlag());
        ASSERT_TRUE(opened_.ok) << opened_.message.toStdString();
        ASSERT_EQ(opened_.file.format, "Dff");
    }
    void TearDown() override {
        // Hidden entries are listed as well, since a temporary file may have a name starting with
        // a dot. This is an EXPECT, so a leftover is reported and the environment is still
        // restored on the next line.
        EXPECT_TRUE(QDir(qpath(dir_ / "tmp")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
        if (previousTmp_.isNull()) qunsetenv("TMPDIR"); else qputenv("TMPDIR", previousTmp_);
    }

    // Reviews run on the snapshot taken in SetUp, not on a fresh open, so a test can change the
    // file on disk and see whether the review notices. The default argument is evaluated at each
    // call and gives that call its own uncancelled flag.
    FileResult review(const QVariantMap &draft, const QString &policy,
                      const tonewright::CancelFlag &cancel = tonewright::makeCancelFlag()) {
        return tonewright::previewDffNative(opened_.file, draft, policy, cancel);
    }
    FileResult saveInPlace(const QVariantMap &draft) {
        return tonewright::saveMediaFile(opened_.file, draft, opened_.file.path, true, tonewright::WriteOptions{},
                                         tonewright::makeCancelFlag());
    }
    // The draft with an accepted review staged, as the document stages it.
    static QVariantMap staged(QVariantMap draft, const QString &policy, const QString &hash) {
        // The policy and the digest travel inside the draft under two reserved keys and belong
        // together: the save refuses a digest that comes without a policy. The draft is taken by
        // value, so the caller's map stays unstaged.
        draft.insert(QStringLiteral("__dff"), QVariantMap{{QStringLiteral("native"), policy}});
        draft.insert(QStringLiteral("__dffExpected"), hash);
        return draft;
    }

    lyrotest::TempDir dir_;
    QByteArray previousTmp_;
    fs::path file_;
    FileResult opened_;
};

// The digest runs from the review through the staged draft into the save, and sha256sum of the
// saved file must equal it. That shows it covers the complete file and not just the text chunks.
TEST_F(DffReview, PreservingAnUnchangedDraftGivesTheDigestTheSaveReproduces) {
    const std::string before = sha256sum(file_);
    const FileResult r = review(opened_.file.fieldModel, QStringLiteral("preserve"));
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    const QVariantMap &rv = r.review;
    EXPECT_TRUE(rv.value("ready").toBool());
    EXPECT_EQ(rv.value("action").toString(), "preserve");
    const QString hash = rv.value("approvedHash").toString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(hash).hasMatch()) << hash.toStdString();
    EXPECT_TRUE(rv.value("target").toMap().contains("nativeDff"));
    EXPECT_EQ(rv.value("sourceNative"), opened_.file.raw.value("nativeDff"));
    EXPECT_TRUE(r.file.path.isEmpty());
    EXPECT_EQ(sha256sum(file_), before); // the review only reads the source

    const FileResult saved = saveInPlace(staged(opened_.file.fieldModel, "preserve", hash));
    ASSERT_TRUE(saved.ok) << saved.message.toStdString();
    EXPECT_EQ(sha256sum(file_), hash.toStdString());
    EXPECT_EQ(QString::fromLatin1(saved.file.sha256.toHex()), hash);
}

TEST_F(DffReview, AReviewedTitleEditIsSavedAsReviewedAndReadByMutagen) {
    QVariantMap draft = opened_.file.fieldModel;
    draft.insert(QStringLiteral("title"), QStringLiteral("Reviewed title"));
    const FileResult r = review(draft, QStringLiteral("sync"));
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    const QString hash = r.review.value("approvedHash").toString();

    const FileResult saved = saveInPlace(staged(draft, "sync", hash));
    ASSERT_TRUE(saved.ok) << saved.message.toStdString();
    EXPECT_EQ(sha256sum(file_), hash.toStdString());
    EXPECT_EQ(mutagenTitle(file_), "Reviewed title\n");
}

// Two stages refuse here with different sentences. A well-formed digest under another draft gets
// as far as comparing the staged bytes; a malformed or missing review is stopped by the gate
// before that.
TEST_F(DffReview, TheSaveRefusesBytesOtherThanTheReviewedOnes) {
    const std::string before = sha256sum(file_);
    QVariantMap draft = opened_.file.fieldModel;
    draft.insert(QStringLiteral("title"), QStringLiteral("Reviewed title"));
    const FileResult r = review(draft, QStringLiteral("preserve"));
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    const QString hash = r.review.value("approvedHash").toString();

    // Another draft than the reviewed one, under the reviewed digest.
    QVariantMap other = draft;
    other.insert(QStringLiteral("title"), QStringLiteral("Edited after the review"));
    FileResult saved = saveInPlace(staged(other, "preserve", hash));
    EXPECT_EQ(saved.message.toStdString(), "DFF staged bytes differ from the reviewed result. Original preserved.");

    struct Case {
        const char *name;
        QVariantMap draft;
    };
    QVariantMap edited = opened_.file.fieldModel;
    edited.insert(QStringLiteral("title"), QStringLiteral("Unreviewed"));
    QVariantMap expectedOnly = opened_.file.fieldModel;
    expectedOnly.insert(QStringLiteral("__dffExpected"), hash);
    // The value ending in a space has 63 + 1 = 64 characters, so it passes a length check and must
    // fail on its characters. The digest without a policy belongs to an unedited draft, yet a
    // staged digest alone is refused.
    for (const Case &c : {Case{"upper-case digest", staged(draft, "preserve", hash.toUpper())},
                          Case{"short digest", staged(draft, "preserve", hash.left(63))},
                          Case{"digest with a space", staged(draft, "preserve", hash.left(63) + QLatin1Char(' '))},
                          Case{"digest that is not text", [&] {
                                   QVariantMap d = staged(draft, "preserve", hash);
                                   d.insert(QStringLiteral("__dffExpected"), QVariantList{hash});
                                   return d;
                               }()},
                          Case{"an edit without review", edited},
                          Case{"a digest without a policy", expectedOnly}}) {
        saved = saveInPlace(c.draft);
        EXPECT_EQ(saved.message.toStdString(), "Review and apply native DFF text choices before saving metadata.")
            << c.name;
    }
    EXPECT_EQ(sha256sum(file_), before);
    EXPECT_EQ(QDir(qpath(dir_.path())).entryList({"*.bak", ".tonewright*"}, QDir::Files | QDir::Hidden).size(), 0);
}

TEST_F(DffReview, AnUnreviewedButUnchangedFileCanBeCopied) {
    // No policy and no digest are staged. The gate lets this through because the draft equals the
    // opened field model, and the copy comes out identical byte for byte.
    const FileResult copy = tonewright::saveMediaFile(opened_.file, opened_.file.fieldModel,
                                                      qpath(dir_ / "copy.dff"), false, tonewright::WriteOptions{},
                                                      tonewright::makeCancelFlag());
    ASSERT_TRUE(copy.ok) << copy.message.toStdString();
    EXPECT_EQ(sha256sum(dir_ / "copy.dff"), sha256sum(file_));
}

TEST_F(DffReview, RefusesWhatItCannotReview) {
    QVariantMap withPolicy = opened_.file.fieldModel;
    withPolicy.insert(QStringLiteral("__dff"), QVariantMap{{QStringLiteral("native"), QStringLiteral("sync")}});
    QVariantMap withExpected = opened_.file.fieldModel;
    withExpected.insert(QStringLiteral("__dffExpected"), QString(64, QLatin1Char('0')));
    QVariantMap unknownKey = opened_.file.fieldModel;
    unknownKey.insert(QStringLiteral("__unknown"), 1);
    const tonewright::CancelFlag cancelled = tonewright::makeCancelFlag();
    *cancelled = true;
    struct Case {
        const char *name;
        QVariantMap draft;
        QString policy;
        tonewright::CancelFlag cancel;
        const char *message;
    };
    const auto live = tonewright::makeCancelFlag();
    for (const Case &c :
         {Case{"capital Sync", opened_.file.fieldModel, "Sync", live, "Choose a supported native DFF text policy."},
          Case{"empty policy", opened_.file.fieldModel, "", live, "Choose a supported native DFF text policy."},
          Case{"staged policy", withPolicy, "sync", live, "Clear the staged DFF review before changing its choice."},
          Case{"staged digest only", withExpected, "sync", live,
               "Clear the staged DFF review before changing its choice."},
          Case{"plan the library refuses", unknownKey, "sync", live, "Unknown/invalid DFF field"},
          Case{"cancelled", opened_.file.fieldModel, "sync", cancelled, "Cancelled."}}) {
        const FileResult r = review(c.draft, c.policy, c.cancel);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.message.toStdString(), c.message) << c.name;
        // The comparison asks whether the row used the cancelled flag, so cancelled is expected
        // true in the last row and false in the five before it.
        EXPECT_EQ(r.cancelled, c.cancel == cancelled) << c.name;
    }

    // "preserve" is accepted for this same file above; with sourceReadOnly set in a copy of the
    // snapshot it is refused in the words used for an unknown policy.
    tonewright::FileSnapshot readOnly = opened_.file;
    readOnly.raw.insert(QStringLiteral("sourceReadOnly"), true);
    EXPECT_EQ(tonewright::previewDffNative(readOnly, readOnly.fieldModel, "preserve", live).message.toStdString(),
              "Choose a supported native DFF text policy.");

    lyrotest::TempDir other;
    const fs::path flac = lyrotest::makeAudio(other / "song.flac");
    const FileResult flacOpened = tonewright::inspectForOpen(qpath(flac), live);
    ASSERT_TRUE(flacOpened.ok);
    EXPECT_EQ(tonewright::previewDffNative(flacOpened.file, flacOpened.file.fieldModel, "preserve", live)
                  .message.toStdString(),
              "Choose a supported native DFF text policy.");
}

TEST_F(DffReview, ASourceChangedSinceOpeningIsRefused) {
    Bytes bytes = lyrotest::readFile(file_);
    // Three changes are tried against the one snapshot. One extra byte alters the size and a
    // removed file has none, and both give the short sentence.
    Bytes grown = bytes;
    grown.push_back(0);
    lyrotest::writeFile(file_, grown);
    EXPECT_EQ(review(opened_.file.fieldModel, "preserve").message.toStdString(), "The source changed. Open it again.");

    // The base is the original content, so the size matches the snapshot again and the change
    // shows up at a later step with its own sentence. XOR with a nonzero mask is certain to alter
    // the byte.
    bytes[bytes.size() - 100] ^= 0x55;
    lyrotest::writeFile(file_, bytes);
    EXPECT_EQ(review(opened_.file.fieldModel, "preserve").message.toStdString(),
              "DFF source changed or review staging failed. Original preserved.");

    fs::remove(file_);
    EXPECT_EQ(review(opened_.file.fieldModel, "preserve").message.toStdString(), "The source changed. Open it again.");
}

// The copy is held against the audio proof the open took, not against itself.
TEST_F(DffReview, ACopyWhoseAudioProofDiffersFromTheOpenedOneIsRefused) {
    tonewright::FileSnapshot snapshot = opened_.file;
    // The proof is replaced in a copy of the snapshot and the file on disk is left alone, so the
    // mismatch comes from the snapshot's side. The review helper is bypassed because it uses
    // opened_.
    snapshot.audioProof = QByteArray(64, 'f');
    const FileResult r =
        tonewright::previewDffNative(snapshot, snapshot.fieldModel, "preserve", tonewright::makeCancelFlag());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message.toStdString(), "Complete DFF audio/chunk/index preservation failed during review.");
    // No review map comes back with the failure, so there is no approved digest to stage.
    EXPECT_TRUE(r.review.isEmpty());
}

} // namespace
