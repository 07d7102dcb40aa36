// Opening the example bundle and copies of it with one change each. Every
// open, refused or not, must leave the folder's sha256sum listing as it was.
#include "bundle/bundle_opening.h"
#include "bundle/bundle_paths.h"
#include "bundle/cdg_renderer.h"
#include "bundle/file_digest.h"
#include "example_bundle.h"
#include "process.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <ostream>

using namespace tonewright;
using bundletest::editJson;

namespace {

// Opens a bundle folder made afresh for each test and checks the result field by field, or the one
// sentence it is refused with. The fixture makes a good example and a copy of it; a test or a
// table row changes the copy through the JSON and file helpers and then runs openRecordingBundle.
// OneChange serves the rows of both tables: the row's change runs first and returns the path to
// open. Tests that need a cancellation or a change in the middle of a job place it with
// BundleOpenHooks and call openRecordingBundle themselves.
QJsonArray vocalLiftGains() {
    QJsonArray gains;
    for (double g : bundletest::kVocalLift) gains.append(g);
    return gains;
}

QJsonObject eqEvent(double seconds) {
    return QJsonObject{{"timeSeconds", seconds}, {"action", "setParameters"}, {"parameters", QJsonObject{{"gainsDb", vocalLiftGains()}}}};
}

QJsonObject equaliser(const QJsonArray &events) {
    return QJsonObject{{"type", "equalizer"}, {"mode", "automation"}, {"events", events}};
}

// A valid edit plan for the example's three tracks.
QJsonObject plan(const QJsonArray &spans) {
    // The ids have to cover the example's three tracks, since a plan with one missing is refused.
    // Nothing is muted, solo or raised, so a row that alters one field has one cause for its
    // refusal.
    QJsonArray mix;
    for (const char *id : {"karaoke-original", "microphone-dry", "vocal-b"})
        mix.append(QJsonObject{{"id", id}, {"mute", false}, {"solo", false}, {"gainDb", 0.0}});
    return QJsonObject{{"schemaVersion", 1}, {"timeUnit", "milliseconds"}, {"spans", spans}, {"mix", mix}};
}

QJsonArray span(const QJsonValue &start, const QJsonValue &end) { return QJsonArray{QJsonArray{start, end}}; }

// resize() sets the length without writing the content, so on a file system with sparse files a 4
// GiB file takes next to no space or time. Returns false if the file cannot be opened or sized.
bool makeSparse(const QString &path, qint64 size) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.resize(size);
}

// mkpath() also creates the parent, so this adds count + 1 entries: the folders and extra itself.
// An ASSERT leaves just this helper, not the test that called it; OneChange therefore asks
// HasFatalFailure() before it opens the copy.
void makeFolders(const QString &root, int count) {
    for (int i = 0; i < count; ++i) ASSERT_TRUE(QDir().mkpath(QDir(root).filePath(QStringLiteral("extra/%1").arg(i))));
}

void makeFiles(const QString &root, int count) {
    ASSERT_TRUE(QDir().mkpath(QDir(root).filePath("extra")));
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(bundletest::writeBytes(QDir(root).filePath(QStringLiteral("extra/%1.txt").arg(i)), "x"));
}

// Edits one manifest track object by id.
void editTrack(const QString &root, const QString &id, const std::function<void(QJsonObject &)> &edit) {
    // QJsonArray and QJsonObject are values: at() and toObject() give copies, so the edited track
    // goes back into the array and the array back into the manifest, or the edit would be lost. If
    // no track has the id, nothing changes and no failure is raised, so a mistyped id shows up as
    // a bundle that opens as before.
    ASSERT_TRUE(editJson(QDir(root).filePath("manifest.json"), [&](QJsonObject &manifest) {
        QJsonArray tracks = manifest.value("tracks").toArray();
        for (qsizetype i = 0; i < tracks.size(); ++i) {
            QJsonObject track = tracks.at(i).toObject();
            if (track.value("id").toString() != id) continue;
            edit(track);
            tracks.replace(i, track);
        }
        manifest.insert("tracks", tracks);
    }));
}

void editManifest(const QString &root, const std::function<void(QJsonObject &)> &edit) {
    ASSERT_TRUE(editJson(QDir(root).filePath("manifest.json"), edit));
}

void editAutomation(const QString &root, const std::function<void(QJsonObject &)> &edit) {
    ASSERT_TRUE(editJson(QDir(root).filePath("automation/effects.json"), edit));
}

// A socket's path must fit sockaddr_un's 108 bytes, which a temporary folder's
// may not: the socket is bound through a link that sits in a short folder.
void makeSocket(const QString &folder, const char *name) {
    // The short folder and the link are gone when the function returns. The socket stays in the
    // real folder, because bind() follows the link on the way to the name it creates.
    QTemporaryDir shortFolder(QStringLiteral("/tmp/sock-XXXXXX"));
    ASSERT_TRUE(shortFolder.isValid());
    const QString link = shortFolder.filePath(QStringLiteral("f"));
    ASSERT_TRUE(QFile::link(folder, link));
    const QByteArray path = QDir(link).filePath(QLatin1String(name)).toLocal8Bit();
    sockaddr_un address{};
    // Strictly less, so that at least one byte of the zeroed address remains after the path as its
    // terminator.
    ASSERT_LT(static_cast<std::size_t>(path.size()), sizeof(address.sun_path)) << path.constData();
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    // An EXPECT, so that a failed bind still reaches close() and the descriptor is not leaked.
    // Closing does not remove the socket's name from the folder, which is what the test needs.
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0) << std::strerror(errno);
    ::close(fd);
    struct stat made {};
    // Looks through the real folder, not the link, to prove where the socket landed. lstat() does
    // not follow a final link, so it reports the entry itself.
    ASSERT_EQ(::lstat(QDir(folder).filePath(QLatin1String(name)).toLocal8Bit().constData(), &made), 0);
    EXPECT_TRUE(S_ISSOCK(made.st_mode));
}

// ReadWrite does not truncate on opening, so a smaller size keeps the first bytes and a larger one
// extends the file. The rows use this to probe the rule on length: a multiple of 24, above zero
// and within 64 MiB.
void setCdgSize(const QString &root, qint64 size) {
    QFile file(QDir(root).filePath("original-media/backing.cdg"));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.resize(size));
}

// One folder per test: the example, and the copy that a case changes.
class BundleOpenTest : public ::testing::Test {
protected:
    // A failed ASSERT here makes GoogleTest skip the test body, so the tests can take both folders
    // as present. The copy is the one they change; the example stays good and serves as the source
    // for further copies.
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        example = temp.filePath("Example.lyro");
        ASSERT_TRUE(bundletest::makeExampleBundle(example));
        copy = temp.filePath("Case.lyro");
        ASSERT_TRUE(bundletest::copyFolder(example, copy));
    }

    // Opens `path` and checks that the open changed nothing in `folder`.
    BundleJobResult openUnchanged(const QString &path, const QString &folder, const BundleOpenHooks &hooks = {}) {
        // The listings are compared whether the bundle opened or was refused. The check is an
        // EXPECT since an ASSERT needs a function that returns void.
        const QStringList before = bundletest::folderListing(folder);
        BundleJobResult result = openRecordingBundle(path, {}, hooks);
        EXPECT_EQ(bundletest::folderListing(folder), before) << "the open changed the folder";
        return result;
    }

    QTemporaryDir temp;
    QString example;
    QString copy;
};

} // namespace

using Change = std::function<QString(const QString &copy, const QString &temp)>; // returns the path to open

// A copy of the example with one change: it opens with these warnings, or it
// is refused with this sentence.
struct CopyCase {
    // The third argument decides what the row expects: a list of warnings means the bundle must
    // open, a sentence means it must be refused. OneChange tells the two apart by sentence being
    // null, so an empty list still means success.
    CopyCase(const char *n, Change c, QStringList w) : name(n), change(std::move(c)), warnings(std::move(w)) {}
    CopyCase(const char *n, Change c, const char *s) : name(n), change(std::move(c)), sentence(s) {}
    const char *name;
    Change change;
    QStringList warnings;
    const char *sentence = nullptr;
};

void PrintTo(const CopyCase &c, std::ostream *out) { *out << c.name; }

// BundleOpenTest already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base. The TEST_F cases share the
// fixture but have no row, so GetParam() must not be called in them.
class BundleOpen : public BundleOpenTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_F(BundleOpen, ExampleOpensWithItsTracksDigestsAndGraphics) {
    const BundleJobResult result = openUnchanged(example, example);
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    // An open yields a bundle and nothing else: message and text stay empty and the audio part of
    // the result is not ok.
    EXPECT_TRUE(result.message.isEmpty());
    EXPECT_TRUE(result.text.isEmpty());
    EXPECT_FALSE(result.audio.ok);
    const RecordingBundle &b = result.bundle;
    EXPECT_EQ(b.rootPath, QDir(example).canonicalPath());
    EXPECT_EQ(b.cdgPath, "original-media/backing.cdg");
    EXPECT_EQ(b.effectsPath, "automation/effects.json");
    EXPECT_EQ(b.manifest.value("futureField").toString(), "retain me");
    EXPECT_EQ(b.automation.value("futureField").toString(), "retain me too");

    ASSERT_EQ(b.tracks.size(), 3);
    const struct {
        const char *id, *name;
        int channel;
    } expected[] = {{"karaoke-original", "Backing track", -1}, {"microphone-dry", "Vocal A", 0}, {"vocal-b", "Vocal B", 1}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].id);
        const BundleTrack &t = b.tracks.at(i);
        EXPECT_EQ(t.id, expected[i].id);
        EXPECT_EQ(t.name, expected[i].name);
        EXPECT_EQ(t.channel, expected[i].channel);
        EXPECT_TRUE(t.available);
        EXPECT_TRUE(t.eqModeled);
        EXPECT_EQ(t.peaks.size(), 2048);
        // An ffmpeg decode counts 6 s; ffprobe's container figure for the MP3 is longer.
        EXPECT_EQ(t.durationMs, 6000);
    }
    EXPECT_EQ(b.tracks.at(0).path, "original-media/backing.mp3");
    EXPECT_EQ(b.tracks.at(1).path, "capture/multitrack-dry.flac");
    EXPECT_EQ(b.sourceDurationMs, 6000);

    ASSERT_EQ(b.tracks.at(1).eqPoints.size(), 1);
    EXPECT_EQ(b.tracks.at(1).eqPoints.at(0).timeMs, 1500);
    EXPECT_EQ(b.tracks.at(1).eqPoints.at(0).gainsDb, bundletest::kVocalLift);
    EXPECT_TRUE(b.tracks.at(0).eqPoints.isEmpty());
    EXPECT_TRUE(b.warnings.isEmpty()) << b.warnings.join('\n').toStdString();

    // The manifest, the automation document, the MP3, the CDG and the FLAC; folders are not
    // listed. Digests are compared with those of a separate helper and sizes with the file system,
    // so the opener is not checked against itself.
    ASSERT_EQ(b.files.size(), 5);
    for (const BundleFile &file : b.files) {
        SCOPED_TRACE(file.path.toStdString());
        const QString absolute = QDir(example).filePath(file.path);
        EXPECT_EQ(file.sha256, bundletest::sha256sum(absolute));
        EXPECT_EQ(file.size, QFileInfo(absolute).size());
    }

    ASSERT_TRUE(b.cdg);
    EXPECT_TRUE(b.cdg->loaded());
    // CD+G runs at 300 packets of 24 bytes a second, so 6 s of graphics make 1,800 packets.
    EXPECT_EQ(b.cdg->packetCount(), 1800u);
    EXPECT_EQ(b.mix, defaultBundleMix(b));
    EXPECT_EQ(b.mix.spans, (EditList{{0, 6000}}));
    EXPECT_TRUE(fingerprintBundle(b, {}));
}

TEST_F(BundleOpen, SavedEditPlanBecomesTheOpenedMix) {
    editManifest(copy, [](QJsonObject &m) {
        // The mix below lists the tracks in another order than the bundle has them, so a match by
        // position would fail: vocal-b with its mute and -6.5 dB comes first and must end up at
        // index 2. 2000.0 is a whole number and counts as 2,000 ms.
        QJsonObject p = plan(QJsonArray{QJsonArray{0, 1000}, QJsonArray{2000.0, 5000}});
        p.insert("mix", QJsonArray{QJsonObject{{"id", "vocal-b"}, {"mute", true}, {"solo", false}, {"gainDb", -6.5}},
                                   QJsonObject{{"id", "karaoke-original"}, {"mute", false}, {"solo", true}, {"gainDb", 3}},
                                   QJsonObject{{"id", "microphone-dry"}, {"mute", false}, {"solo", false}, {"gainDb", 0}}});
        m.insert("tonewright", p);
    });
    const BundleJobResult result = openUnchanged(copy, copy);
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    const BundleMix &mix = result.bundle.mix;
    EXPECT_EQ(mix.spans, (EditList{{0, 1000}, {2000, 5000}}));
    ASSERT_EQ(mix.tracks.size(), 3);
    EXPECT_TRUE(mix.tracks.at(0).solo);
    EXPECT_EQ(mix.tracks.at(0).gainDb, 3.0);
    EXPECT_TRUE(mix.tracks.at(2).mute);
    EXPECT_EQ(mix.tracks.at(2).gainDb, -6.5);
    // The equaliser comes from the automation document, not the plan.
    EXPECT_EQ(mix.tracks.at(1).eqPoints.size(), 1);
}

// ---------------------------------------------------------------------------
// Copies that open, and the warnings that do not refuse a bundle.


TEST_P(BundleOpen, OneChange) {
    const CopyCase &c = GetParam();
    const QString path = c.change(copy, temp.path());
    // The helpers' ASSERTs return from the helper alone, so a change can fail and still hand back
    // a path. Stopping here avoids judging a copy that was changed by half.
    if (::testing::Test::HasFatalFailure()) return;
    // Picks the folder whose listing must not change: the opened path if it is a real folder, else
    // the copy. isDir() follows links, so a link to a folder needs the second test; a plain file
    // such as Studio.lyro has no listing of its own.
    const BundleJobResult result = openUnchanged(path, QFileInfo(path).isDir() && !QFileInfo(path).isSymLink() ? path : copy);
    if (c.sentence == nullptr) {
        ASSERT_TRUE(result.ok) << result.message.toStdString();
        EXPECT_EQ(result.bundle.warnings, c.warnings);
        return;
    }
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message.toStdString(), c.sentence);
    // A refusal hands back nothing of what it read.
    EXPECT_TRUE(result.bundle.rootPath.isEmpty());
    EXPECT_TRUE(result.bundle.files.isEmpty());
    EXPECT_TRUE(result.bundle.tracks.isEmpty());
    EXPECT_FALSE(result.bundle.cdg);
}

// Several rows sit on a limit and still open; the Refuses table has the partner one step beyond,
// such as 1,025 entries to the 1,024 here.
INSTANTIATE_TEST_SUITE_P(
    Opens, BundleOpen,
    ::testing::Values(
        CopyCase{"SuffixInCapitals",
                  [](const QString &copy, const QString &temp) {
                      // The folder is moved, not copied, so the row returns the new path. The
                      // suffix is matched without regard to case.
                      const QString upper = QDir(temp).filePath("Upper.LYRO");
                      EXPECT_TRUE(QDir().rename(copy, upper));
                      return upper;
                  },
                  QStringList{}},
        CopyCase{"FormerSchema",
                  [](const QString &copy, const QString &) {
                      editManifest(copy, [](QJsonObject &m) { m.insert("schema", "com.quelmor.lyro.recording-bundle"); });
                      return copy;
                  },
                  QStringList{}},
        CopyCase{"Entries1024",
                  [](const QString &copy, const QString &) {
                      // The 8 are the example's five files and the three folders that hold them.
                      makeFolders(copy, 1024 - 8 - 1); // 8 entries, "extra" and its folders
                      return copy;
                  },
                  QStringList{}},
        CopyCase{"Files512",
                  [](const QString &copy, const QString &) {
                      // 507 files beside the example's five. With extra and the three example
                      // folders that is 516 entries, well within 1,024, so the file limit alone is
                      // on trial.
                      makeFiles(copy, 512 - 5);
                      return copy;
                  },
                  QStringList{}},
        CopyCase{"HiddenFileCounts",
                  [](const QString &copy, const QString &) {
                      EXPECT_TRUE(bundletest::writeBytes(QDir(copy).filePath(".hidden"), "h"));
                      return copy;
                  },
                  QStringList{}},
        CopyCase{"Cdg24Bytes",
                  [](const QString &copy, const QString &) {
                      setCdgSize(copy, 24);
                      return copy;
                  },
                  QStringList{}},
        CopyCase{"Cdg67108848Bytes",
                  [](const QString &copy, const QString &) {
                      // 2,796,202 packets of 24 bytes, 16 bytes under 64 MiB (67,108,864). One
                      // more packet gives the refused 67,108,872.
                      setCdgSize(copy, 67'108'848);
                      return copy;
                  },
                  QStringList{}},
        CopyCase{"NoAutomationDocumentNamed",
                  [](const QString &copy, const QString &) {
                      editManifest(copy, [](QJsonObject &m) { m.remove("automation"); });
                      return copy;
                  },
                  QStringList{}},
        CopyCase{"SecondEqualiser",
                  [](const QString &copy, const QString &) {
                      editAutomation(copy, [](QJsonObject &a) {
                          // The entry already has an equaliser, and the preview handles one per
                          // track. A second one does not stop the open but turns the track's
                          // equaliser into data that is kept and not applied.
                          QJsonArray tracks = a.value("tracks").toArray();
                          QJsonObject entry = tracks.at(0).toObject();
                          QJsonArray effects = entry.value("effects").toArray();
                          effects.append(equaliser(QJsonArray{eqEvent(2.0)}));
                          entry.insert("effects", effects);
                          tracks.replace(0, entry);
                          a.insert("tracks", tracks);
                      });
                      return copy;
                  },
                  QStringList{"microphone-dry: existing EQ data is preserved; this preview cannot apply it."}},
        CopyCase{"EqualiserForMissingTrack",
                  [](const QString &copy, const QString &) {
                      // The target ghost is no track of the bundle. That is a warning and not a
                      // refusal, so data for a track that is not there does not block the open.
                      editAutomation(copy, [](QJsonObject &a) {
                          QJsonArray tracks = a.value("tracks").toArray();
                          tracks.append(QJsonObject{{"targetTrackId", "ghost"},
                                                    {"effects", QJsonArray{equaliser(QJsonArray{eqEvent(1.0)})}}});
                          a.insert("tracks", tracks);
                      });
                      return copy;
                  },
                  QStringList{"ghost: equalizer is preserved but not applied by the mix preview."}},
        CopyCase{"GainAutomationWithAnEvent",
                  [](const QString &copy, const QString &) {
                      editAutomation(copy, [](QJsonObject &a) {
                          QJsonArray tracks = a.value("tracks").toArray();
                          tracks.replace(1, QJsonObject{{"targetTrackId", "vocal-b"},
                                                        {"effects", QJsonArray{QJsonObject{
                                                                        {"type", "gain"},
                                                                        {"mode", "automation"},
                                                                        {"events", QJsonArray{QJsonObject{{"timeSeconds", 1}}}}}}}});
                          a.insert("tracks", tracks);
                      });
                      return copy;
                  },
                  QStringList{"vocal-b: gain is preserved but not applied by the mix preview."}},
        CopyCase{"PipeSocketAndDanglingLinkAreNotSeen",
                  [](const QString &copy, const QString &) {
                      // Opening a pipe for reading blocks until something opens it for writing, so
                      // an opener that tried to hash this one would hang the test. The dangling
                      // link has no target; a link to a file that exists is refused in the other
                      // table.
                      const QByteArray fifo = QDir(copy).filePath("pipe").toLocal8Bit();
                      EXPECT_EQ(::mkfifo(fifo.constData(), 0600), 0);
                      EXPECT_TRUE(QFile::link(QDir(copy).filePath("nowhere"), QDir(copy).filePath("dangling")));
                      makeSocket(copy, "sock");
                      return copy;
                  },
                  QStringList{}}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(BundleOpen, SpecialFilesStayOutOfTheFingerprint) {
    const QByteArray fifo = QDir(copy).filePath("pipe").toLocal8Bit();
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    const BundleJobResult result = openRecordingBundle(copy, {});
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    EXPECT_EQ(result.bundle.files.size(), 5);
}

// ---------------------------------------------------------------------------
// Copies that are refused, each with its one sentence.

QString manifestChange(const QString &copy, const std::function<void(QJsonObject &)> &edit) {
    editManifest(copy, edit);
    return copy;
}

QString trackChange(const QString &copy, const char *id, const std::function<void(QJsonObject &)> &edit) {
    editTrack(copy, id, edit);
    return copy;
}

QString automationChange(const QString &copy, const std::function<void(QJsonObject &)> &edit) {
    editAutomation(copy, edit);
    return copy;
}

QString planChange(const QString &copy, const QJsonObject &editPlan) {
    return manifestChange(copy, [&](QJsonObject &m) { m.insert("tonewright", editPlan); });
}

QString shortAudio(const QString &copy) {
    // 5 ms of WAV backing and FLAC capture.
    const QString backing = QDir(copy).filePath("original-media/short.wav");
    // 0.005 s at 48,000 Hz is 240 samples, half of the 10 ms that a mix must keep at least. WAV
    // and FLAC can hold exactly that; an MP3 is made of frames, 1,152 samples or 24 ms at this
    // rate. The exit codes are not checked, so a failed ffmpeg shows up as a different refusal
    // sentence.
    lyrotest::runProcess("/usr/bin/ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=220:d=0.005:r=48000",
                                             "-ac", "2", backing.toStdString()});
    const QString capture = QDir(copy).filePath("capture/short.flac");
    lyrotest::runProcess("/usr/bin/ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                             "aevalsrc=0.25*sin(2*PI*440*t)|0.25*sin(2*PI*660*t):s=48000:d=0.005",
                                             "-c:a", "flac", capture.toStdString()});
    return manifestChange(copy, [](QJsonObject &m) {
        // Points the first asset and the capture at the short files. Both are changed, so no track
        // is left with 6 s of audio. The graphics asset at index 1 is left alone.
        QJsonArray assets = m.value("originalAssets").toArray();
        QJsonObject backingAsset = assets.at(0).toObject();
        backingAsset.insert("bundlePath", "original-media/short.wav");
        assets.replace(0, backingAsset);
        m.insert("originalAssets", assets);
        m.insert("capture", QJsonObject{{"path", "capture/short.flac"}, {"channelCount", 2}});
    });
}

QString eqEvents(const QString &copy, int tracks, int events) {
    // Gives the first tracks, at most the three listed, the same number of events 50 ms apart.
    // Three tracks of 50 make 150 points: none breaks the limit of 64 for a track, but together
    // they pass 128. The last of 50 lies at 2.45 s, inside the source.
    return automationChange(copy, [=](QJsonObject &a) {
        QJsonArray targets;
        const char *ids[] = {"karaoke-original", "microphone-dry", "vocal-b"};
        for (int t = 0; t < tracks; ++t) {
            QJsonArray list;
            for (int e = 0; e < events; ++e) list.append(eqEvent(0.05 * e));
            targets.append(QJsonObject{{"targetTrackId", ids[t]}, {"effects", QJsonArray{equaliser(list)}}});
        }
        a.insert("tracks", targets);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Refuses, BundleOpen,
    ::testing::Values(
        CopyCase{"StudioIsAFile",
                    [](const QString &, const QString &temp) {
                        const QString file = QDir(temp).filePath("Studio.lyro");
                        EXPECT_TRUE(bundletest::writeBytes(file, "{}"));
                        return file;
                    },
                    "Open a .lyro folder bundle."},
        CopyCase{"LinkToTheBundle",
                    [](const QString &copy, const QString &temp) {
                        const QString link = QDir(temp).filePath("Link.lyro");
                        EXPECT_TRUE(QFile::link(copy, link));
                        return link;
                    },
                    "Open a .lyro folder bundle."},
        CopyCase{"FolderWithoutTheSuffix",
                    [](const QString &copy, const QString &temp) {
                        const QString plain = QDir(temp).filePath("Plain.lyr");
                        EXPECT_TRUE(QDir().rename(copy, plain));
                        EXPECT_TRUE(QDir().mkpath(copy)); // keeps the folder the test compares
                        return plain;
                    },
                    "Open a .lyro folder bundle."},
        CopyCase{"NoManifest",
                    [](const QString &copy, const QString &) {
                        EXPECT_TRUE(QFile::remove(QDir(copy).filePath("manifest.json")));
                        return copy;
                    },
                    "Bundle JSON is unreadable or exceeds 1 MiB."},
        CopyCase{"ManifestOf1048577Bytes",
                    [](const QString &copy, const QString &) {
                        const QString path = QDir(copy).filePath("manifest.json");
                        // The manifest stays valid JSON, since trailing spaces are allowed, and is
                        // one byte over 1 MiB.
                        QByteArray bytes = QJsonDocument(bundletest::readJson(path)).toJson(QJsonDocument::Compact);
                        bytes.append(QByteArray(1'048'577 - bytes.size(), ' '));
                        EXPECT_TRUE(bundletest::writeBytes(path, bytes));
                        return copy;
                    },
                    "Bundle JSON is unreadable or exceeds 1 MiB."},
        CopyCase{"EffectsPathThroughParent",
                    [](const QString &copy, const QString &) {
                        // The path starts with automation/ and ends in .json, so it passes the
                        // rule on names, and it leads to a file that exists. The parent step makes
                        // it resolve to nothing, and the read then fails as it does for an empty
                        // path.
                        return manifestChange(copy, [](QJsonObject &m) {
                            m.insert("automation", QJsonObject{{"effectsPath", "automation/../manifest.json"}});
                        });
                    },
                    "Bundle JSON is unreadable or exceeds 1 MiB."},
        CopyCase{"ManifestIsAnArray",
                    [](const QString &copy, const QString &) {
                        EXPECT_TRUE(bundletest::writeBytes(QDir(copy).filePath("manifest.json"), "[]"));
                        return copy;
                    },
                    "Invalid bundle JSON."},
        CopyCase{"SchemaVersionAsString",
                    [](const QString &copy, const QString &) {
                        return manifestChange(copy, [](QJsonObject &m) { m.insert("schemaVersion", "1"); });
                    },
                    "Unsupported Lyro bundle schema."},
        CopyCase{"StatusInCapitals",
                    [](const QString &copy, const QString &) {
                        return manifestChange(copy, [](QJsonObject &m) { m.insert("status", "Saved"); });
                    },
                    "Finish or repair this recording in Lyro before editing it."},
        CopyCase{"LinkToAFileInside",
                    [](const QString &copy, const QString &) {
                        // The link leads to a file inside the bundle and is refused all the same,
                        // unlike the dangling link in the other table.
                        EXPECT_TRUE(QFile::link(QDir(copy).filePath("capture/multitrack-dry.flac"),
                                                QDir(copy).filePath("capture/alias.flac")));
                        return copy;
                    },
                    "Bundle contains links, special files or too many entries."},
        CopyCase{"Entries1025",
                    [](const QString &copy, const QString &) {
                        makeFolders(copy, 1025 - 8 - 1);
                        return copy;
                    },
                    "Bundle contains links, special files or too many entries."},
        CopyCase{"Files513",
                    [](const QString &copy, const QString &) {
                        // 508 files and the example's five are 513, while the entries come to 517,
                        // so the file limit refuses this and not the entry limit.
                        makeFiles(copy, 513 - 5);
                        return copy;
                    },
                    "Bundle exceeds 512 files / 8 GiB bounds."},
        CopyCase{"SparseFileOf4GiBPlusOne",
                    [](const QString &copy, const QString &) {
                        // 4 GiB is 4,294,967,296 bytes, so this is one more. The total is far
                        // below 8 GiB, which shows that a single file has a limit of its own,
                        // reported with the same sentence.
                        EXPECT_TRUE(makeSparse(QDir(copy).filePath("huge.bin"), 4'294'967'297));
                        return copy;
                    },
                    "Bundle exceeds 512 files / 8 GiB bounds."},
        CopyCase{"BackslashInAName",
                    [](const QString &copy, const QString &) {
                        // A backslash is an ordinary character in a Linux file name, so the file
                        // can exist, but bundle paths may not contain one and the file therefore
                        // cannot be recorded.
                        EXPECT_TRUE(bundletest::writeBytes(QDir(copy).filePath("a\\b"), "x"));
                        return copy;
                    },
                    "Bundle source cannot be fingerprinted."},
        CopyCase{"EffectsPathEndingInCapitals",
                    [](const QString &copy, const QString &) {
                        // No such file exists, yet the complaint is about the name: the name is
                        // checked before the file is read, and .JSON does not count as .json.
                        return manifestChange(copy, [](QJsonObject &m) {
                            m.insert("automation", QJsonObject{{"effectsPath", "automation/effects.JSON"}});
                        });
                    },
                    "Automation must be a JSON file inside automation/."},
        CopyCase{"AutomationOfAnotherSchema",
                    [](const QString &copy, const QString &) {
                        return automationChange(copy, [](QJsonObject &a) { a.insert("schemaVersion", 2); });
                    },
                    "Unsupported automation schema."},
        CopyCase{"UnknownRoleWhoseFileIsMissing",
                    [](const QString &copy, const QString &) {
                        return manifestChange(copy, [](QJsonObject &m) {
                            QJsonArray assets = m.value("originalAssets").toArray();
                            assets.append(QJsonObject{{"role", "liner-notes"}, {"bundlePath", "original-media/notes.pdf"}});
                            m.insert("originalAssets", assets);
                        });
                    },
                    "An original asset is missing or outside the package."},
        CopyCase{"TooManyOriginalAssets",
                    [](const QString &copy, const QString &) {
                        return manifestChange(copy, [](QJsonObject &m) {
                            QJsonArray assets = m.value("originalAssets").toArray();
                            // Repeats an asset whose path exists until there are 129, so the count
                            // is the fault and not a missing file.
                            while (assets.size() < 129)
                                assets.append(QJsonObject{{"role", "other"}, {"bundlePath", "manifest.json"}});
                            m.insert("originalAssets", assets);
                        });
                    },
                    "Too many original assets."},
        CopyCase{"SecondCdgAsset",
                    [](const QString &copy, const QString &) {
                        return manifestChange(copy, [](QJsonObject &m) {
                            QJsonArray assets = m.value("originalAssets").toArray();
                            // Index 1 is the graphics asset. Naming the same file twice still
                            // counts as two sources.
                            assets.append(assets.at(1));
                            m.insert("originalAssets", assets);
                        });
                    },
                    "Choose bundles with one CDG display source."},
        CopyCase{"CdgOf0Bytes", [](const QString &copy, const QString &) { setCdgSize(copy, 0); return copy; },
                    "CDG packets are invalid or over 64 MiB."},
        CopyCase{"CdgOf25Bytes", [](const QString &copy, const QString &) { setCdgSize(copy, 25); return copy; },
                    "CDG packets are invalid or over 64 MiB."},
        CopyCase{"CdgOf67108872Bytes",
                    [](const QString &copy, const QString &) {
                        setCdgSize(copy, 67'108'872);
                        return copy;
                    },
                    "CDG packets are invalid or over 64 MiB."},
        CopyCase{"TooManyCaptureTracks",
                    [](const QString &copy, const QString &) {
                        return manifestChange(copy, [](QJsonObject &m) {
                            QJsonArray tracks = m.value("tracks").toArray();
                            // Fills the list up to 33. The spare tracks are not captured and have
                            // ordinals from 10 up, clear of 0 and 1, so neither missing audio nor
                            // a repeated ordinal can be the cause. Uncaptured tracks count towards
                            // this limit.
                            for (int i = 0; tracks.size() < 33; ++i)
                                tracks.append(QJsonObject{{"id", QStringLiteral("spare-%1").arg(i)},
                                                          {"ordinal", 10 + i},
                                                          {"captured", false}});
                            m.insert("tracks", tracks);
                        });
                    },
                    "Too many capture channels."},
        CopyCase{"CaptureFileMissing",
                    [](const QString &copy, const QString &) {
                        // The two voices are marked as captured, so the file is required.
                        // UncapturedTracksAreListedButNotAvailable removes it as well and opens,
                        // since no track needs it there.
                        EXPECT_TRUE(QFile::remove(QDir(copy).filePath("capture/multitrack-dry.flac")));
                        return copy;
                    },
                    "Dry capture is missing."},
        CopyCase{"ChannelCount3",
                    [](const QString &copy, const QString &) {
                        return manifestChange(copy, [](QJsonObject &m) {
                            // The file has two channels, so the manifest's claim of three is
                            // checked against the audio and not taken as given.
                            m.insert("capture", QJsonObject{{"path", "capture/multitrack-dry.flac"}, {"channelCount", 3}});
                        });
                    },
                    "Capture channel facts do not match the audio."},
        CopyCase{"CapturedAsString",
                    [](const QString &copy, const QString &) {
                        return trackChange(copy, "vocal-b", [](QJsonObject &track) { track.insert("captured", "true"); });
                    },
                    "Capture availability must be explicit."},
        CopyCase{"IdentityWithLineFeed",
                    [](const QString &copy, const QString &) {
                        // The JSON text escapes the line feed, so the document is valid and the
                        // identity itself is at fault.
                        return trackChange(copy, "vocal-b", [](QJsonObject &track) { track.insert("id", "vocal\nb"); });
                    },
                    "Invalid track identity."},
        CopyCase{"KaraokeOriginalCaptured",
                    [](const QString &copy, const QString &) {
                        // The backing asset already supplies the track karaoke-original. While the
                        // manifest entry of that name is uncaptured it describes the asset; marked
                        // as captured it would become a second track with the same id.
                        return trackChange(copy, "karaoke-original", [](QJsonObject &track) { track.insert("captured", true); });
                    },
                    "Duplicate track identity."},
        CopyCase{"OrdinalsZeroAndZero",
                    [](const QString &copy, const QString &) {
                        return trackChange(copy, "vocal-b", [](QJsonObject &track) { track.insert("ordinal", 0); });
                    },
                    "Capture channel ordinals are ambiguous."},
        CopyCase{"OrdinalOneAndAHalf",
                    [](const QString &copy, const QString &) {
                        // An ordinal is a channel index from 0, so a fraction and, in the next
                        // row, a negative number are refused with the same sentence as a repeated
                        // one.
                        return trackChange(copy, "vocal-b", [](QJsonObject &track) { track.insert("ordinal", 1.5); });
                    },
                    "Capture channel ordinals are ambiguous."},
        CopyCase{"OrdinalMinusOne",
                    [](const QString &copy, const QString &) {
                        return trackChange(copy, "vocal-b", [](QJsonObject &track) { track.insert("ordinal", -1); });
                    },
                    "Capture channel ordinals are ambiguous."},
        CopyCase{"CapturedOrdinal2",
                    [](const QString &copy, const QString &) {
                        // Whole and not repeated, so it passes the checks above, but a two-channel
                        // capture ends at index 1.
                        return trackChange(copy, "vocal-b", [](QJsonObject &track) { track.insert("ordinal", 2); });
                    },
                    "Capture track points outside its channel layout."},
        CopyCase{"SixteenUncapturedTracksBesideTheAsset",
                    [](const QString &copy, const QString &) {
                        return manifestChange(copy, [](QJsonObject &m) {
                            QJsonArray tracks;
                            // Sixteen listed tracks and the one from the backing asset make 17.
                            // Uncaptured tracks count too, although they have no audio.
                            for (int i = 0; i < 16; ++i)
                                tracks.append(QJsonObject{{"id", QStringLiteral("spare-%1").arg(i)},
                                                          {"ordinal", i},
                                                          {"captured", false}});
                            m.insert("tracks", tracks);
                        });
                    },
                    "Bundle needs 1\u201316 audio tracks."},
        CopyCase{"NoTracksAtAll",
                    [](const QString &copy, const QString &) {
                        return manifestChange(copy, [](QJsonObject &m) {
                            // Both lists have to be emptied, because the backing asset would
                            // otherwise still supply a track.
                            m.insert("tracks", QJsonArray());
                            m.insert("originalAssets", QJsonArray());
                        });
                    },
                    "Bundle needs 1\u201316 audio tracks."},
        CopyCase{"TooManyAutomationTargets",
                    [](const QString &copy, const QString &) {
                        return automationChange(copy, [](QJsonObject &a) {
                            QJsonArray targets;
                            for (int i = 0; i < 129; ++i)
                                targets.append(QJsonObject{{"targetTrackId", QStringLiteral("t%1").arg(i)}, {"effects", QJsonArray()}});
                            a.insert("tracks", targets);
                        });
                    },
                    "Too many automation targets."},
        CopyCase{"RepeatedAutomationTarget",
                    [](const QString &copy, const QString &) {
                        return automationChange(copy, [](QJsonObject &a) {
                            QJsonArray targets = a.value("tracks").toArray();
                            // The example's document has an entry for microphone-dry. A second one
                            // is refused even with no effects, as it would be unclear which entry
                            // belongs to the track.
                            targets.append(QJsonObject{{"targetTrackId", "microphone-dry"}, {"effects", QJsonArray()}});
                            a.insert("tracks", targets);
                        });
                    },
                    "Ambiguous automation track identity."},
        CopyCase{"TooManyEffectTypes",
                    [](const QString &copy, const QString &) {
                        return automationChange(copy, [](QJsonObject &a) {
                            QJsonArray effects;
                            for (int i = 0; i < 33; ++i)
                                effects.append(QJsonObject{{"type", "gain"}, {"mode", "automation"}, {"events", QJsonArray()}});
                            a.insert("tracks", QJsonArray{QJsonObject{{"targetTrackId", "vocal-b"}, {"effects", effects}}});
                        });
                    },
                    "Too many effect types."},
        CopyCase{"AudioOf5Milliseconds", [](const QString &copy, const QString &) { return shortAudio(copy); },
                    "No usable audio within the 12-hour duration limit."},
        CopyCase{"FifthEditPlanKey",
                    [](const QString &copy, const QString &) {
                        // plan() has four keys and tempo is the fifth. The program writes a plan
                        // with just those four, so a setting it does not know would be lost on the
                        // next save.
                        QJsonObject p = plan(span(0, 1000));
                        p.insert("tempo", 120);
                        return planChange(copy, p);
                    },
                    "Unknown Tonewright edit-plan settings are read only in this version."},
        CopyCase{"EditPlanInSeconds",
                    [](const QString &copy, const QString &) {
                        QJsonObject p = plan(span(0, 1000));
                        p.insert("timeUnit", "seconds");
                        return planChange(copy, p);
                    },
                    "Unsupported Tonewright edit plan."},
        CopyCase{"SpanStartHalfAMillisecond",
                    [](const QString &copy, const QString &) { return planChange(copy, plan(span(0.5, 1000))); },
                    "Invalid persisted clip."},
        CopyCase{"SpanStartAsString",
                    [](const QString &copy, const QString &) { return planChange(copy, plan(span("0", 1000))); },
                    "Invalid persisted clip."},
        CopyCase{"MixMissingATrack",
                    [](const QString &copy, const QString &) {
                        QJsonObject p = plan(span(0, 1000));
                        QJsonArray mix = p.value("mix").toArray();
                        mix.removeLast();
                        p.insert("mix", mix);
                        return planChange(copy, p);
                    },
                    "Persisted mix does not match the bundle tracks."},
        CopyCase{"FifthTrackMixKey",
                    [](const QString &copy, const QString &) {
                        QJsonObject p = plan(span(0, 1000));
                        QJsonArray mix = p.value("mix").toArray();
                        QJsonObject entry = mix.at(0).toObject();
                        entry.insert("pan", 0);
                        mix.replace(0, entry);
                        p.insert("mix", mix);
                        return planChange(copy, p);
                    },
                    "Unknown track-mix settings are read only in this version."},
        CopyCase{"GainAsString",
                    [](const QString &copy, const QString &) {
                        QJsonObject p = plan(span(0, 1000));
                        QJsonArray mix = p.value("mix").toArray();
                        QJsonObject entry = mix.at(1).toObject();
                        entry.insert("gainDb", "0");
                        mix.replace(1, entry);
                        p.insert("mix", mix);
                        return planChange(copy, p);
                    },
                    "Invalid persisted track mix."},
        CopyCase{"EmptySpan", [](const QString &copy, const QString &) { return planChange(copy, plan(span(3000, 3000))); },
                    "Keep 10 ms to 12 hours in at most 64 clips."},
        CopyCase{"SpanPastTheSource",
                    [](const QString &copy, const QString &) { return planChange(copy, plan(span(0, 7000))); },
                    "Invalid bundle clip extent."},
        CopyCase{"Gain12Point5",
                    [](const QString &copy, const QString &) {
                        // Read without complaint, as 12.5 is a number, and then stopped by the mix
                        // rules, which allow -60 to 12 dB. A saved plan thus meets the same rules,
                        // with the same sentences, as validateBundleEdits applies to an edited
                        // mix.
                        QJsonObject p = plan(span(0, 1000));
                        QJsonArray mix = p.value("mix").toArray();
                        QJsonObject entry = mix.at(2).toObject();
                        entry.insert("gainDb", 12.5);
                        mix.replace(2, entry);
                        p.insert("mix", mix);
                        return planChange(copy, p);
                    },
                    "Invalid track gain or EQ count."},
        CopyCase{"ThreeTracksOf50EqEvents", [](const QString &copy, const QString &) { return eqEvents(copy, 3, 50); },
                    "EQ requires ordered source times and 15 bands; maximum 128 points."},
        CopyCase{"EqEventAfterTheSource",
                    [](const QString &copy, const QString &) {
                        // 7 s is a valid time for an event in itself, since the reader takes up to
                        // 43,200 s, but the source ends at 6 s. This limit needs the length of the
                        // audio.
                        return automationChange(copy, [](QJsonObject &a) {
                            a.insert("tracks", QJsonArray{QJsonObject{
                                                   {"targetTrackId", "vocal-b"},
                                                   {"effects", QJsonArray{equaliser(QJsonArray{eqEvent(7.0)})}}}});
                        });
                    },
                    "EQ requires ordered source times and 15 bands; maximum 128 points."}),
    [](const auto &row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------
// Cancellation and changes behind the job's back, placed by hooks.

TEST_F(BundleOpen, CancelDuringTheWalkEndsTheJob) {
    // The hook runs inside the walk and raises the flag at entry 3, so the walk has to look at the
    // flag while it goes on. This moment has a sentence of its own; a cancel that comes later is
    // reported as the failure of the step it stops.
    const CancelFlag cancel = makeCancelFlag();
    BundleOpenHooks hooks;
    hooks.walkEntry = [&](int entry) {
        if (entry == 3) cancel->store(true);
    };
    const QStringList before = bundletest::folderListing(copy);
    const BundleJobResult result = openRecordingBundle(copy, cancel, hooks);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "Bundle opening cancelled.");
    EXPECT_EQ(bundletest::folderListing(copy), before);
}

TEST_F(BundleOpen, ChangeAfterTheWalkIsCaught) {
    // The changes run after the files were walked and before the final check, which has to notice
    // a changed byte, an extra file and a missing one alike.
    const struct {
        const char *name;
        std::function<void(const QString &)> change;
    } cases[] = {
        {"a byte changed",
         [](const QString &root) {
             QFile file(QDir(root).filePath("original-media/backing.cdg"));
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             // Overwrites one byte in place. The size stays the same, so comparing sizes would not
             // be enough.
             ASSERT_TRUE(file.seek(100));
             ASSERT_EQ(file.write("\x7f", 1), 1);
         }},
        {"a file added", [](const QString &root) { ASSERT_TRUE(bundletest::writeBytes(QDir(root).filePath("new.txt"), "n")); }},
        {"a file removed",
         [](const QString &root) { ASSERT_TRUE(QFile::remove(QDir(root).filePath("original-media/backing.cdg"))); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A folder of its own for each case, copied from the good example, as the changes would
        // otherwise pile up. Spaces become hyphens: Change-a-byte-changed.lyro.
        const QString folder = temp.filePath(QStringLiteral("Change-%1.lyro").arg(c.name).replace(' ', '-'));
        ASSERT_TRUE(bundletest::copyFolder(example, folder));
        BundleOpenHooks hooks;
        hooks.beforeFinalCheck = [&] { c.change(folder); };
        const BundleJobResult result = openRecordingBundle(folder, {}, hooks);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.message, "Bundle changed while opening. Reopen it.");
    }
}

TEST_F(BundleOpen, FingerprintSeesEveryLaterChange) {
    const BundleJobResult result = openRecordingBundle(copy, {});
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    EXPECT_TRUE(fingerprintBundle(result.bundle, {}));
    // A raised flag gives false although nothing has changed, so false means not confirmed, not
    // that the bundle differs.
    const CancelFlag cancel = makeCancelFlag();
    cancel->store(true);
    EXPECT_FALSE(fingerprintBundle(result.bundle, cancel));
    ASSERT_TRUE(QDir().mkpath(QDir(copy).filePath("empty-folder")));
    EXPECT_TRUE(fingerprintBundle(result.bundle, {})) << "a folder holds no bytes";
    // An empty file with a hidden name adds no bytes, but it adds a path, and that is enough to
    // break the match. Removing it makes the bundle match again, so a failed check leaves no mark
    // on the record.
    ASSERT_TRUE(bundletest::writeBytes(QDir(copy).filePath("empty-folder/.note"), ""));
    EXPECT_FALSE(fingerprintBundle(result.bundle, {}));
    ASSERT_TRUE(QFile::remove(QDir(copy).filePath("empty-folder/.note")));
    EXPECT_TRUE(fingerprintBundle(result.bundle, {}));
    ASSERT_TRUE(QFile::link(QDir(copy).filePath("manifest.json"), QDir(copy).filePath("empty-folder/link")));
    EXPECT_FALSE(fingerprintBundle(result.bundle, {}));
    // A record that was not opened has no root folder and no files, and that must not count as a
    // match.
    EXPECT_FALSE(fingerprintBundle(RecordingBundle{}, {}));
}

TEST_F(BundleOpen, UncapturedTracksAreListedButNotAvailable) {
    // No captured track: the capture file is neither needed nor probed.
    ASSERT_TRUE(QFile::remove(QDir(copy).filePath("capture/multitrack-dry.flac")));
    for (const char *id : {"microphone-dry", "vocal-b"})
        editTrack(copy, id, [](QJsonObject &track) { track.insert("captured", false); });
    editManifest(copy, [](QJsonObject &m) {
        // A second audio asset is numbered after the tracks before it; "karaoke-main" describes the first.
        QJsonArray assets = m.value("originalAssets").toArray();
        // The second asset reuses the MP3, so no new file is needed. It becomes karaoke-original-2
        // and takes its name from fileName.
        assets.append(QJsonObject{{"role", "karaoke-video"}, {"bundlePath", "original-media/backing.mp3"}, {"fileName", "Video"}});
        m.insert("originalAssets", assets);
        QJsonArray tracks = m.value("tracks").toArray();
        tracks.append(QJsonObject{{"id", "karaoke-main"}, {"captured", false}});
        m.insert("tracks", tracks);
    });
    const BundleJobResult result = openUnchanged(copy, copy);
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    const RecordingBundle &b = result.bundle;
    // The two tracks made from assets come first, then the two voices; karaoke-main adds none of
    // its own.
    ASSERT_EQ(b.tracks.size(), 4);
    EXPECT_EQ(b.tracks.at(0).id, "karaoke-original");
    EXPECT_EQ(b.tracks.at(1).id, "karaoke-original-2");
    EXPECT_EQ(b.tracks.at(1).name, "Video");
    for (int i : {2, 3}) {
        const BundleTrack &t = b.tracks.at(i);
        EXPECT_FALSE(t.available);
        EXPECT_TRUE(t.path.isEmpty());
        EXPECT_TRUE(t.peaks.isEmpty());
        EXPECT_EQ(t.durationMs, 0);
    }
    EXPECT_EQ(b.sourceDurationMs, b.tracks.at(0).durationMs);
    // The example's five without the removed capture file; the MP3 is listed once though two
    // assets name it.
    EXPECT_EQ(b.files.size(), 4);
}

TEST_F(BundleOpen, WaveformFailureNamesTheTrack) {
    // The file exists and has a size, so it passes the checks on the package and fails when it is
    // decoded. The text after the track's name comes from that step, so the test asks just that
    // there is some.
    ASSERT_TRUE(bundletest::writeBytes(QDir(copy).filePath("original-media/backing.mp3"), QByteArray(4096, 'z')));
    const BundleJobResult result = openUnchanged(copy, copy);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.message.startsWith("Backing track: ")) << result.message.toStdString();
    EXPECT_GT(result.message.size(), QStringLiteral("Backing track: ").size());
}

TEST_F(BundleOpen, CancelAfterTheWalkSurfacesAsThatStepsFailure) {
    // Past the walk a cancel has no sentence of its own: the step that it interrupts reports its
    // usual failure. A caller that needs to tell a cancel from a real fault has to look at its own
    // flag.
    const struct {
        const char *name;
        bool afterWalk; // else just before the final check
        const char *sentence;
    } cases[] = {
        {"the capture probe", true, "Capture channel facts do not match the audio."},
        {"the final check", false, "Bundle changed while opening. Reopen it."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const CancelFlag cancel = makeCancelFlag();
        // The conditional below picks the hook itself, not a copy, so the assignment sets one of
        // the two and leaves the other empty.
        BundleOpenHooks hooks;
        (c.afterWalk ? hooks.afterWalk : hooks.beforeFinalCheck) = [&] { cancel->store(true); };
        const BundleJobResult result = openRecordingBundle(copy, cancel, hooks);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.message.toStdString(), c.sentence);
    }
}
