// The container save: title edits in place and as copies of ffmpeg FLAC, M4A
// and Ogg files judged by metaflac, mutagen and ffprobe; the DSDIFF review
// gate; and every refusal, reached at an exact point through the save's test
// hooks, leaving the file as it was and no temporaries behind.
#include "worker/container_save.h"

#include "media/field_model.h"
#include "media/file_opening.h"
#include "worker/elementary_save.h"

#include "dsd_files.h"
#include "media_fixtures.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <ostream>

namespace fs = std::filesystem;
using tonewright::FileResult;
using tonewright::MediaSaveHooks;
using tonewright::MediaSavePoint;
using tonewright::MediaSaveRefusal;
using tonewright::WriteOptions;

namespace {

QString qpath(const fs::path &p) { return QString::fromStdString(p.string()); }

FileResult open(const fs::path &file) { return tonewright::inspectForOpen(qpath(file), tonewright::makeCancelFlag()); }

std::string sha256sum(const fs::path &file) {
    return lyrotest::runProcess("/usr/bin/sha256sum", {file.string()}).out.substr(0, 64);
}

// Every name in the folder, hidden ones included, sorted.
QStringList entries(const fs::path &dir) {
    return QDir(qpath(dir)).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                      QDir::Name);
}

QStringList backupsIn(const fs::path &dir) {
    return QDir(qpath(dir)).entryList({QStringLiteral("*.bak")}, QDir::Files | QDir::Hidden, QDir::Name);
}

std::string metaflacTitle(const fs::path &file) {
    return lyrotest::runProcess("/usr/bin/metaflac", {"--show-tag=TITLE", file.string()}).out;
}

std::string streamTitle(const fs::path &file) {
    return lyrotest::ffprobe({"-show_entries", "stream_tags=title", "-of", "default=nw=1:nk=1", file.string()}).out;
}

std::string formatTagTitle(const fs::path &file) { return lyrotest::probeTag(file, "title"); }

// Debian's mutagen, whichever tag the container carries.
std::string mutagenTitle(const fs::path &file) {
    return lyrotest::python3("import sys\nfrom mutagen import File\nf = File(sys.argv[1])\n"
                             "for key in ('\\xa9nam', 'TIT2', 'Title', 'title'):\n"
                             "    try:\n"
                             "        v = f.tags[key]\n"
                             "    except (KeyError, ValueError):\n"
                             "        continue\n"
                             "    print(v[0] if isinstance(v, list) else v)\n"
                             "    break\n",
                             {file.string()})
        .out;
}

struct Opened {
    fs::path file;
    FileResult opened;
    QVariantMap draft; // the field model with a new title
};

Opened openWithNewTitle(const fs::path &file, const QString &title = QStringLiteral("New Title")) {
    Opened o{file, open(file), {}};
    EXPECT_TRUE(o.opened.ok) << o.opened.message.toStdString();
    o.draft = o.opened.file.fieldModel;
    o.draft.insert(QStringLiteral("title"), title);
    return o;
}

FileResult saveInPlace(const Opened &o, const WriteOptions &options = {}, const MediaSaveHooks &hooks = {},
                       const tonewright::CancelFlag &cancel = tonewright::makeCancelFlag()) {
    return tonewright::saveMediaFile(o.opened.file, o.draft, o.opened.file.path, true, options, cancel, hooks);
}

FileResult saveCopy(const Opened &o, const fs::path &target, const MediaSaveHooks &hooks = {}) {
    return tonewright::saveMediaFile(o.opened.file, o.draft, qpath(target), false, WriteOptions{},
                                     tonewright::makeCancelFlag(), hooks);
}

const QRegularExpression kBackupName(QStringLiteral(R"(^song\.(\w+)\.tonewright-backup-(\d{8}-\d{6}-\d{3})-[0-9a-f]{8}\.bak$)"));

// ---------------------------------------------------------------- edits in place

struct Format {
    const char *name;
    const char *file;
    std::vector<std::string> encode;
    std::function<std::string(const fs::path &)> title; // the format's own reader
    // Where ffprobe shows the title: Ogg tags are stream tags, and for WAV it
    // prefers the RIFF INFO list to the ID3 chunk, so there it is no judge.
    enum class Probe { FormatTags, StreamTags, None } probe;
};
// A test's name shows the case's name, not the bytes of the case.
void PrintTo(const Format &c, std::ostream *os) { *os << c.name; }

class TitleInPlace : public ::testing::TestWithParam<Format> {};

TEST_P(TitleInPlace, TheJudgeReadsTheNewTitleTheAudioIsUntouchedAndTheBackupIsTheOriginal) {
    const Format &format = GetParam();
    lyrotest::TempDir dir;
    std::vector<std::string> encode = format.encode;
    encode.insert(encode.end(), {"-metadata", "title=Old Title"});
    const fs::path file = lyrotest::makeAudio(dir / format.file, encode);
    fs::permissions(file, fs::perms(0640));
    const std::string before = sha256sum(file);
    const std::string audio = lyrotest::audioMd5(file);
    const Opened o = openWithNewTitle(file);

    const FileResult r = saveInPlace(o);
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_TRUE(r.written);
    EXPECT_FALSE(r.cancelled);
    EXPECT_TRUE(r.message.isEmpty());
    EXPECT_EQ(r.file.path, QFileInfo(qpath(file)).canonicalFilePath());
    EXPECT_EQ(r.file.fieldModel.value("title").toString(), "New Title");
    EXPECT_EQ(r.file.sha256.toHex().toStdString(), sha256sum(file));

    EXPECT_NE(format.title(file).find("New Title"), std::string::npos) << format.title(file);
    if (format.probe != Format::Probe::None) {
        const std::string probed =
            format.probe == Format::Probe::StreamTags ? streamTitle(file) : lyrotest::probeTag(file, "title");
        EXPECT_NE(probed.find("New Title"), std::string::npos) << probed;
    }
    EXPECT_EQ(lyrotest::audioMd5(file), audio);
    EXPECT_TRUE(lyrotest::decodesCleanly(file));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0640));

    const QStringList backups = backupsIn(dir.path());
    ASSERT_EQ(backups.size(), 1);
    EXPECT_TRUE(kBackupName.match(backups.first()).hasMatch()) << backups.first().toStdString();
    EXPECT_EQ(r.backupPath, qpath(dir / backups.first().toStdString()));
    EXPECT_EQ(sha256sum(dir / backups.first().toStdString()), before);
    // The file and its backup, and nothing else: no lock, staging copy or backup temporary.
    EXPECT_EQ(entries(dir.path()), (QStringList{QString::fromLatin1(format.file), backups.first()}));
}

INSTANTIATE_TEST_SUITE_P(
    ContainerSave, TitleInPlace,
    ::testing::Values(Format{"Flac", "song.flac", {}, metaflacTitle, Format::Probe::FormatTags},
                      Format{"M4a", "song.m4a", {"-c:a", "aac"}, mutagenTitle, Format::Probe::FormatTags},
                      Format{"OggVorbis", "song.ogg", {"-c:a", "libvorbis"}, mutagenTitle, Format::Probe::StreamTags},
                      Format{"Wav", "song.wav", {}, mutagenTitle, Format::Probe::None},
                      Format{"Aiff", "song.aiff", {}, mutagenTitle, Format::Probe::FormatTags},
                      Format{"Wma", "song.wma", {}, mutagenTitle, Format::Probe::FormatTags},
                      Format{"Caf", "song.caf", {}, formatTagTitle, Format::Probe::FormatTags}),
    [](const auto &param) { return std::string(param.param.name); });

TEST(ContainerSave, TheBackupIsNamedInLocalTime) {
    // Five hours east of UTC, so a UTC name cannot pass for a local one.
    const QByteArray zone = qgetenv("TZ");
    qputenv("TZ", "XYZ-5");
    tzset();
    lyrotest::TempDir dir;
    const Opened o = openWithNewTitle(lyrotest::makeAudio(dir / "song.flac"));
    const FileResult r = saveInPlace(o);
    const QDateTime now = QDateTime::currentDateTime();
    if (zone.isNull()) qunsetenv("TZ"); else qputenv("TZ", zone);
    tzset();
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    const auto match = kBackupName.match(QFileInfo(r.backupPath).fileName());
    ASSERT_TRUE(match.hasMatch()) << r.backupPath.toStdString();
    const QDateTime named = QDateTime::fromString(match.captured(2), QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    ASSERT_TRUE(named.isValid());
    EXPECT_LT(std::abs(named.secsTo(QDateTime(now.date(), now.time()))), 3600);
}

TEST(ContainerSave, WithoutBackupNoneIsMadeAndTheModifiedTimeCanBeKept) {
    lyrotest::TempDir dir;
    const fs::path file = lyrotest::makeAudio(dir / "song.flac");
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(240);
    fs::last_write_time(file, old);
    const Opened o = openWithNewTitle(file);
    WriteOptions options;
    options.backupBeforeWrite = false;
    options.preserveModifiedTime = true;
    const FileResult r = saveInPlace(o, options);
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_TRUE(r.backupPath.isEmpty());
    EXPECT_EQ(entries(dir.path()), QStringList{"song.flac"});
    // Kept to the millisecond, the precision the save carries it in.
    EXPECT_LT(std::chrono::abs(fs::last_write_time(file) - old), std::chrono::milliseconds(1));
    EXPECT_NE(metaflacTitle(file).find("New Title"), std::string::npos);
}

// DSF keeps its ID3 tag after the audio, behind a pointer in its header.
TEST(ContainerSave, ADsfBuiltByTheTestIsEditedInPlace) {
    lyrotest::TempDir dir;
    const fs::path file = dir / "song.dsf";
    lyrotest::writeFile(file, lyrotest::buildDsf());
    const std::string before = sha256sum(file);
    const Opened o = openWithNewTitle(file);
    const FileResult r = saveInPlace(o);
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(mutagenTitle(file), "New Title\n");
    EXPECT_EQ(sha256sum(r.backupPath.toStdString()), before);
}

// ---------------------------------------------------------------- save copy

TEST(ContainerSave, ACopyIsANewFileWithTheSourcesPermissionsAndTheSourceStaysAsItWas) {
    lyrotest::TempDir dir;
    const fs::path file = lyrotest::makeAudio(dir / "song.flac", {"-metadata", "title=Old Title"});
    fs::permissions(file, fs::perms(0640));
    const std::string before = sha256sum(file);
    const Opened o = openWithNewTitle(file);
    fs::create_directory(dir / "out");
    const fs::path copy = dir / "out" / "copy.flac";

    const FileResult r = saveCopy(o, copy);
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_FALSE(r.written);
    EXPECT_TRUE(r.backupPath.isEmpty());
    EXPECT_EQ(r.file.path, QFileInfo(qpath(copy)).canonicalFilePath());
    EXPECT_EQ(r.file.sha256.toHex().toStdString(), sha256sum(copy));
    EXPECT_NE(metaflacTitle(copy).find("New Title"), std::string::npos);
    EXPECT_EQ(lyrotest::audioMd5(copy), lyrotest::audioMd5(file));
    EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all, fs::perms(0640));
    EXPECT_EQ(sha256sum(file), before);
    EXPECT_EQ(entries(dir.path()), (QStringList{"out", "song.flac"}));
    EXPECT_EQ(entries(dir / "out"), QStringList{"copy.flac"});
}

TEST(ContainerSave, ACopyTargetIsRefusedBeforeAnyFileIsCreatedUnlessItDiffersOnlyInSuffixCase) {
    lyrotest::TempDir dir;
    const fs::path file = lyrotest::makeAudio(dir / "song.m4a", {"-c:a", "aac"});
    const Opened o = openWithNewTitle(file);
    lyrotest::writeText(dir / "taken.m4a", "occupied");
    fs::create_symlink(dir / "nowhere.m4a", dir / "link.m4a");
    const QStringList before = entries(dir.path());
    struct Case {
        const char *target;
        const char *message;
    };
    for (const Case &c : {Case{"taken.m4a", "Choose a new filename; existing files are protected."},
                          Case{"link.m4a", "Choose a new filename; existing files are protected."},
                          Case{"song.m4a", "Choose a new filename; existing files are protected."},
                          Case{"copy.mp4", "Keep the original file extension; saving does not convert audio."},
                          Case{"copy", "Keep the original file extension; saving does not convert audio."}}) {
        const FileResult r = saveCopy(o, dir / c.target);
        EXPECT_FALSE(r.ok) << c.target;
        EXPECT_EQ(r.message.toStdString(), c.message) << c.target;
        EXPECT_EQ(entries(dir.path()), before) << c.target;
    }
    const FileResult upper = saveCopy(o, dir / "copy.M4A");
    ASSERT_TRUE(upper.ok) << upper.message.toStdString();
    EXPECT_NE(mutagenTitle(dir / "copy.M4A").find("New Title"), std::string::npos);
}

// ---------------------------------------------------------------- the review gate

TEST(ContainerSave, NativeDffReviewKeysAreRefusedForAnyOtherFormat) {
    lyrotest::TempDir dir;
    const fs::path file = lyrotest::makeAudio(dir / "song.flac");
    const std::string before = sha256sum(file);
    Opened o = openWithNewTitle(file);
    for (const char *key : {"__dffExpected", "__dff"}) {
        Opened withKey = o;
        withKey.draft.insert(QString::fromLatin1(key), QString(64, QLatin1Char('a')));
        const FileResult r = saveInPlace(withKey);
        EXPECT_EQ(r.message.toStdString(), "Native DFF review cannot be applied to another format.") << key;
        EXPECT_FALSE(r.cancelled);
    }
    EXPECT_EQ(sha256sum(file), before);
    EXPECT_EQ(entries(dir.path()), QStringList{"song.flac"});
}

// ---------------------------------------------------------------- refusals

struct Refusal {
    const char *name;
    const char *message;            // the whole sentence; "<backup>" stands for the backup's path
    bool cancelled = false;
    bool backupKept = false;        // a complete backup of the original stays beside it
    bool replaced = false;          // the file was replaced before the failure (read-back)
    std::function<void(Opened &, WriteOptions &, MediaSaveHooks &, const tonewright::CancelFlag &)> arrange;
    bool changesOriginal = false;   // the case itself alters the original during the save
};
// A test's name shows the case's name, not the bytes of the case.
void PrintTo(const Refusal &c, std::ostream *os) { *os << c.name; }

void at(MediaSaveHooks &hooks, MediaSavePoint point, std::function<void(const QString &)> action) {
    hooks.reached = [point, action](MediaSavePoint p, const QString &staging) {
        if (p == point) action(staging);
    };
}

void refuse(MediaSaveHooks &hooks, MediaSaveRefusal what) {
    hooks.refuse = [what](MediaSaveRefusal w) { return w == what; };
}

// The same size, other bytes: one byte in the middle of the audio flipped.
void flipMiddleByte(const fs::path &file) {
    lyrotest::Bytes bytes = lyrotest::readFile(file);
    bytes[bytes.size() / 2] ^= 0x55;
    lyrotest::writeFile(file, bytes);
}

void flipMiddleByte(const QString &file) { flipMiddleByte(fs::path(file.toStdString())); }

class Refusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refusals, LeaveTheFileAsItWasAndNoTemporaries) {
    const Refusal &c = GetParam();
    lyrotest::TempDir dir;
    const fs::path file = lyrotest::makeAudio(dir / "song.flac", {"-metadata", "title=Old Title"});
    const std::string before = sha256sum(file);
    Opened o = openWithNewTitle(file);
    WriteOptions options;
    MediaSaveHooks hooks;
    const tonewright::CancelFlag cancel = tonewright::makeCancelFlag();
    c.arrange(o, options, hooks, cancel);
    std::optional<std::string> arranged; // the file as the case left it before the save
    if (fs::exists(file) && !fs::is_symlink(file)) arranged = sha256sum(file);

    const FileResult r = saveInPlace(o, options, hooks, cancel);
    EXPECT_FALSE(r.ok);
    std::string expected = c.message;
    if (const auto mark = expected.find("<backup>"); mark != std::string::npos)
        expected.replace(mark, 8, r.backupPath.toStdString());
    EXPECT_EQ(r.message.toStdString(), expected);
    EXPECT_EQ(r.cancelled, c.cancelled);
    EXPECT_EQ(r.written, c.replaced);

    const QStringList backups = backupsIn(dir.path());
    if (c.backupKept) {
        ASSERT_EQ(backups.size(), 1);
        EXPECT_EQ(r.backupPath, qpath(dir / backups.first().toStdString()));
        EXPECT_EQ(sha256sum(dir / backups.first().toStdString()), before);
    } else {
        EXPECT_TRUE(backups.isEmpty());
        EXPECT_TRUE(r.backupPath.isEmpty());
    }
    if (!c.replaced && arranged) {
        if (!c.changesOriginal) {
            EXPECT_EQ(sha256sum(file), *arranged);
        }
        EXPECT_NE(metaflacTitle(file).find("Old Title"), std::string::npos);
    }
    for (const QString &name : entries(dir.path()))
        EXPECT_FALSE(name.startsWith(QLatin1String(".tonewright")) || name.endsWith(QLatin1String(".lock")))
            << name.toStdString();
}

const Refusal kRefusals[] = {
    {"CancelledAtTheStart", "Cancelled.", true, false, false,
     [](Opened &, WriteOptions &, MediaSaveHooks &, const tonewright::CancelFlag &cancel) { *cancel = true; }},
    {"SourceBecameALink", "The source is no longer a readable regular file.", false, false, false,
     [](Opened &o, WriteOptions &, MediaSaveHooks &, const tonewright::CancelFlag &) {
         fs::rename(o.file, o.file.parent_path() / "real.flac");
         fs::create_symlink(o.file.parent_path() / "real.flac", o.file);
     }},
    {"SourceGone", "The source is no longer a readable regular file.", false, false, false,
     [](Opened &o, WriteOptions &, MediaSaveHooks &, const tonewright::CancelFlag &) { fs::remove(o.file); }},
    {"ReadOnly", "The current file is read-only.", false, false, false,
     [](Opened &, WriteOptions &, MediaSaveHooks &hooks, const tonewright::CancelFlag &) {
         refuse(hooks, MediaSaveRefusal::Writable);
     }},
    {"EveryFieldBlank", "Clearing every standard field is blocked in Settings.", false, false, false,
     [](Opened &o, WriteOptions &, MediaSaveHooks &, const tonewright::CancelFlag &) {
         for (const QString &key : tonewright::metadataFieldKeys())
             o.draft.insert(key, QStringLiteral("  "));
     }},
    {"LockCannotBeCreated", "Cannot create the write lock beside this file. Original preserved.", false, false, false,
     [](Opened &, WriteOptions &, MediaSaveHooks &hooks, const tonewright::CancelFlag &) {
         refuse(hooks, MediaSaveRefusal::Lock);
     }},
    {"GrewByOneByte", "The source changed. Open it again.", false, false, false,
     [](Opened &o, WriteOptions &, MediaSaveHooks &, const tonewright::CancelFlag &) {
         lyrotest::Bytes bytes = lyrotest::readFile(o.file);
         bytes.push_back(0);
         lyrotest::writeFile(o.file, bytes);
     }},
    {"SameSizeOtherBytes", "The source changed or staging failed. Original preserved.", false, false, false,
     [](Opened &o, WriteOptions &, MediaSaveHooks &, const tonewright::CancelFlag &) { flipMiddleByte(o.file); }},
    {"TagLibraryRefusesThePlan", "Unknown metadata field", false, false, false,
     [](Opened &o, WriteOptions &, MediaSaveHooks &, const tonewright::CancelFlag &) {
         o.draft.insert(QStringLiteral("__unknown"), 1);
     }},
    {"StagedAudioChanged", "Audio preservation check failed. Original preserved.", false, false, false,
     [](Opened &, WriteOptions &, MediaSaveHooks &hooks, const tonewright::CancelFlag &) {
         at(hooks, MediaSavePoint::StagedEdit, [](const QString &staging) { flipMiddleByte(staging); });
     }},
    {"CancelledBeforeTheReadBack", "Cancelled.", true, false, false,
     [](Opened &, WriteOptions &, MediaSaveHooks &hooks, const tonewright::CancelFlag &cancel) {
         at(hooks, MediaSavePoint::StagedEdit, [cancel](const QString &) { *cancel = true; });
     }},
    {"StagedTitleIsNotTheDraft", "The format did not preserve the requested title. Original preserved.", false, false,
     false,
     [](Opened &, WriteOptions &, MediaSaveHooks &hooks, const tonewright::CancelFlag &) {
         at(hooks, MediaSavePoint::StagedEdit, [](const QString &staging) {
             lyrotest::runProcess("/usr/bin/metaflac", {"--remove-tag=TITLE", "--set-tag=TITLE=Other",
                                                        staging.toStdString()});
         });
     }},
    {"ReadOnlySourceWouldChange", "Read-only metadata copy changed source bytes. Original preserved.", false, false,
     false,
     [](Opened &o, WriteOptions &, MediaSaveHooks &, const tonewright::CancelFlag &) {
         o.opened.file.raw.insert(QStringLiteral("sourceReadOnly"), true);
     }},
    {"OriginalChangedBeforeTheBackup", "A complete backup could not be created. Original preserved.", false, false,
     false,
     [](Opened &o, WriteOptions &, MediaSaveHooks &hooks, const tonewright::CancelFlag &) {
         const fs::path file = o.file;
         at(hooks, MediaSavePoint::Proven, [file](const QString &) { flipMiddleByte(file); });
     },
     true},
    {"BackupCannotBeCreated", "A complete backup could not be created. Original preserved.", false, false, false,
     [](Opened &, WriteOptions &, MediaSaveHooks &hooks, const tonewright::CancelFlag &) {
         refuse(hooks, MediaSaveRefusal::BackupCreate);
     }},
    {"BackupCannotBePublished", "Cannot publish the backup. Original preserved.", false, false, false,
     [](Opened &, WriteOptions &, MediaSaveHooks &hooks, const tonewright::CancelFlag &) {
         refuse(hooks, MediaSaveRefusal::BackupPublish);
     }},
    {"StagingChangedBeforeTheTransfer", "Cannot stage atomic replacement. Backup retained: <backup>", false, true,
     false,
     [](Opened &, WriteOptions &, MediaSaveHooks &hooks, const tonewright::CancelFlag &) {
         at(hooks, MediaSavePoint::BackupPublished, [](const QString &staging) { flipMiddleByte(staging); });
     }},
    {"ReplacementWithoutBackup", "Cannot stage atomic replacement.", false, false, false,
     [](Opened &, WriteOptions &options, MediaSaveHooks &hooks, const tonewright::CancelFlag &) {
         options.backupBeforeWrite = false;
         refuse(hooks, MediaSaveRefusal::ReplacementOpen);
     }},
    {"ModifiedTimeCannotBeKept", "Cannot preserve the original modification time.", false, true, false,
     [](Opened &, WriteOptions &options, MediaSaveHooks &hooks, const tonewright::CancelFlag &) {
         options.preserveModifiedTime = true;
         refuse(hooks, MediaSaveRefusal::ModifiedTime);
     }},
    {"OriginalChangedBeforePublication", "The original changed before publication. Backup retained: <backup>", false,
     true, false,
     [](Opened &o, WriteOptions &, MediaSaveHooks &hooks, const tonewright::CancelFlag &) {
         const fs::path file = o.file;
         at(hooks, MediaSavePoint::ReplacementStaged, [file](const QString &) { flipMiddleByte(file); });
     },
     true},
    {"CancelledAfterTheBackup", "Cancelled.", true, true, false,
     [](Opened &, WriteOptions &, MediaSaveHooks &hooks, const tonewright::CancelFlag &cancel) {
         at(hooks, MediaSavePoint::ReplacementStaged, [cancel](const QString &) { *cancel = true; });
     }},
    {"CommitFails", "Cannot publish metadata output. Backup retained: <backup>", false, true, false,
     [](Opened &, WriteOptions &, MediaSaveHooks &hooks, const tonewright::CancelFlag &) {
         refuse(hooks, MediaSaveRefusal::Publish);
     }},
    {"CommitFailsWithoutBackup", "Cannot publish metadata output.", false, false, false,
     [](Opened &, WriteOptions &options, MediaSaveHooks &hooks, const tonewright::CancelFlag &) {
         options.backupBeforeWrite = false;
         refuse(hooks, MediaSaveRefusal::Publish);
     }},
    {"ChangedRightAfterTheCommit",
     "Metadata was written, but post-write verification failed. Backup retained: <backup>", false, true, true,
     [](Opened &o, WriteOptions &, MediaSaveHooks &hooks, const tonewright::CancelFlag &) {
         const fs::path file = o.file;
         at(hooks, MediaSavePoint::Published, [file](const QString &) { flipMiddleByte(file); });
     }},
};

INSTANTIATE_TEST_SUITE_P(ContainerSave, Refusals, ::testing::ValuesIn(kRefusals),
                         [](const auto &param) { return std::string(param.param.name); });

TEST(ContainerSave, ALockHeldElsewhereRefusesAtOnce) {
    lyrotest::TempDir dir;
    const fs::path file = lyrotest::makeAudio(dir / "song.flac");
    const std::string before = sha256sum(file);
    const Opened o = openWithNewTitle(file);
    QLockFile other(qpath(file) + QStringLiteral(".tonewright.lock"));
    ASSERT_TRUE(other.tryLock(0));
    const FileResult r = saveInPlace(o);
    EXPECT_EQ(r.message.toStdString(), "Another Tonewright writer holds this file.");
    EXPECT_EQ(sha256sum(file), before);
    other.unlock();
    EXPECT_EQ(entries(dir.path()), QStringList{"song.flac"});
}

// A name that leaves no room for the lock's suffix: the lock fails, but no one holds it.
TEST(ContainerSave, ALockThatCannotBeCreatedIsNotBlamedOnAnotherWriter) {
    lyrotest::TempDir dir;
    const fs::path file = lyrotest::makeAudio(dir / (std::string(240, 'x') + ".flac"));
    const std::string before = sha256sum(file);
    const FileResult r = saveInPlace(openWithNewTitle(file));
    EXPECT_EQ(r.message.toStdString(), "Cannot create the write lock beside this file. Original preserved.");
    EXPECT_EQ(sha256sum(file), before);
    EXPECT_EQ(entries(dir.path()).size(), 1);
}

TEST(ContainerSave, ACopyRefusedLateLeavesNoFileBehind) {
    lyrotest::TempDir dir;
    const fs::path file = lyrotest::makeAudio(dir / "song.flac");
    const Opened o = openWithNewTitle(file);

    const FileResult missing = saveCopy(o, dir / "missing" / "copy.flac");
    EXPECT_EQ(missing.message.toStdString(), "Cannot create a temporary file in the selected folder.");

    // Another program takes the name while the copy is being proven.
    const fs::path target = dir / "copy.flac";
    MediaSaveHooks hooks;
    at(hooks, MediaSavePoint::ReplacementStaged, [target](const QString &) { lyrotest::writeText(target, "first"); });
    const FileResult late = saveCopy(o, target, hooks);
    EXPECT_EQ(late.message.toStdString(), "Cannot publish metadata output.");
    EXPECT_FALSE(late.written);
    EXPECT_EQ(lyrotest::readFile(target), lyrotest::bytesOf("first"));
    EXPECT_EQ(entries(dir.path()), (QStringList{"copy.flac", "song.flac"}));
}

// The document's saves hand every container file to this one.
TEST(ContainerSave, TheDocumentsSavesRouteContainerFilesHere) {
    lyrotest::TempDir dir;
    const fs::path file = lyrotest::makeAudio(dir / "song.flac", {"-metadata", "title=Old Title"});
    const std::string audio = lyrotest::audioMd5(file);
    const Opened o = openWithNewTitle(file);

    const FileResult copy = tonewright::saveCopy(o.opened.file, o.draft, qpath(dir / "copy.flac"),
                                                 tonewright::makeCancelFlag());
    ASSERT_TRUE(copy.ok) << copy.message.toStdString();
    EXPECT_FALSE(copy.written);
    EXPECT_EQ(copy.file.path, QFileInfo(qpath(dir / "copy.flac")).canonicalFilePath());
    EXPECT_NE(metaflacTitle(dir / "copy.flac").find("New Title"), std::string::npos);

    const FileResult saved = tonewright::saveInPlace(o.opened.file, o.draft, WriteOptions{}, tonewright::makeCancelFlag());
    ASSERT_TRUE(saved.ok) << saved.message.toStdString();
    EXPECT_TRUE(saved.written);
    EXPECT_FALSE(saved.backupPath.isEmpty());
    EXPECT_NE(metaflacTitle(file).find("New Title"), std::string::npos);
    EXPECT_EQ(lyrotest::audioMd5(file), audio);
}

} // namespace
