// Audio export judged by ffprobe: what is written, what is refused, and that
// the folder and the source are as they were after every refusal.
#include "media/audio_export.h"

#include "media/audio_measurement.h"
#include "audio_fixtures.h"
#include "fake_tools.h"
#include "process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

using mediatest::PathGuard;
using mediatest::sha256Of;
using tonewright::AudioJobResult;
using tonewright::EditEffects;
using tonewright::EditList;
using tonewright::FileSnapshot;

namespace {

// Two one-second regions in milliseconds. Applied to the three-second tone they drop the middle
// second, so the edit lasts 2000 ms.
const EditList kTwoSpans{{0, 1000}, {2000, 3000}};
// The first member is a gain in decibels. At -6 it halves the amplitude, so the tone of 0.5 peaks
// near 0.25 and the clip check stays out of the way.
const EditEffects kEffects{-6.0, 500, 250};
// One message answers four cases: the target exists, is a dangling link, lies in a missing folder,
// or is the source itself.
const QString kBadTarget =
    QStringLiteral("Choose a new filename in an existing folder. Originals and existing files are protected.");
const QString kOutOfBounds = QStringLiteral("Unsupported channel/rate or invalid analysis range.");
const QString kDurationFailed = QStringLiteral("Export duration verification failed. Original preserved.");

// The year is expected back as the tag "date", and albumArtist is there to be left out of the
// file. The map is built on the first call and shared after that.
const QVariantMap &songFields() {
    static const QVariantMap fields{{QStringLiteral("title"), QStringLiteral("T")},
                                    {QStringLiteral("artist"), QStringLiteral("A")},
                                    {QStringLiteral("year"), QStringLiteral("2024")},
                                    {QStringLiteral("albumArtist"), QStringLiteral("X")}};
    return fields;
}

// What ffprobe says of a file: the stream's codec, rate and channels, the
// format's duration text and its tags.
struct Probe {
    QString codec;
    int sampleRate = 0;
    int channels = 0;
    // Kept as text, so the tests can match ffprobe's six decimals exactly.
    QString duration;
    QVariantMap tags;
};

// Runs the real ffprobe by its full path, so it works even while a test has put fake tools on the
// PATH. If ffprobe cannot read the file, the missing JSON members turn into empty text and zeros,
// and the caller's comparisons fail.
Probe probe(const QString &path) {
    const auto run = lyrotest::runProcess(
        "/usr/bin/ffprobe", {"-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels:format=duration:format_tags",
                             "-of", "json", path.toStdString()});
    const QJsonObject top = QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).object();
    const QJsonObject stream = top.value(QStringLiteral("streams")).toArray().first().toObject();
    const QJsonObject format = top.value(QStringLiteral("format")).toObject();
    Probe result;
    result.codec = stream.value(QStringLiteral("codec_name")).toString();
    // ffprobe writes the sample rate as a JSON string but the channel count as a number, hence the
    // two ways of reading them.
    result.sampleRate = stream.value(QStringLiteral("sample_rate")).toString().toInt();
    result.channels = stream.value(QStringLiteral("channels")).toInt();
    result.duration = format.value(QStringLiteral("duration")).toString();
    // Tag names are compared in lower case: containers spell them differently.
    const QVariantMap tags = format.value(QStringLiteral("tags")).toObject().toVariantMap();
    for (auto tag = tags.cbegin(); tag != tags.cend(); ++tag) result.tags.insert(tag.key().toLower(), tag.value());
    return result;
}

// Gives each test its own temporary folder. Sources, fake tools and marker files sit at its top,
// while exports go to a subfolder, so a listing of that subfolder shows exactly what an export
// left behind.
class AudioExport : public ::testing::Test {
protected:
    void SetUp() override {
        // The umask is fixed after this check because one test expects the mode 0644, which is
        // 0666 without the bits of 022; the mask inherited from the shell could differ.
        ASSERT_TRUE(dir_.isValid());
        ::umask(022);
        out_ = dir_.filePath(QStringLiteral("out"));
        ASSERT_TRUE(QDir().mkpath(out_));
    }

    // A source as the open inspection records it: path, digest and the
    // technical channels and rate.
    FileSnapshot makeSource(const QString &name, const std::string &lavfi, int channels, int rate,
                            const std::string &codec = "pcm_s16le") {
        FileSnapshot source;
        source.path = dir_.filePath(name);
        mediatest::makeLavfiAudio(source.path, lavfi, codec);
        // Taken after the file is written, since an export is refused when the digest does not
        // match the file.
        source.sha256 = sha256Of(source.path);
        // The caller states channels and rate; nothing is probed here. They must agree with the
        // lavfi expression, because the exported file is held against them.
        source.technical.insert(QStringLiteral("channels"), qint64{channels});
        source.technical.insert(QStringLiteral("sampleRate"), qint64{rate});
        return source;
    }

    // Three seconds of a 440 Hz stereo tone at half of full scale, long enough for both spans of
    // kTwoSpans.
    FileSnapshot tone() {
        return makeSource(QStringLiteral("tone.wav"), "aevalsrc=0.5*sin(2*PI*440*t):s=44100:d=3:c=stereo", 2, 44'100);
    }

    QString target(const QString &name) const { return out_ + QLatin1Char('/') + name; }

    QStringList outEntries() const {
        // Hidden entries are included because staged files start with a dot, and System because Qt
        // leaves dangling links out without it. Sorting by name makes two listings comparable.
        return QDir(out_).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }

    // A folder with these executables ("ffmpeg", "ffprobe") as shell bodies;
    // a tool without a body is the real one.
    QString fakeTools(const QString &ffmpegBody, const QString &ffprobeBody = {}) {
        const QString folder = dir_.filePath(QStringLiteral("fake"));
        // Starts from an empty folder on every call, so a body from an earlier call in the same
        // test cannot linger.
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        const auto place = [&](const QString &name, const QString &body) {
            if (body.isEmpty()) {
                // The link is needed because PathGuard makes this folder stand in for the usual
                // search path; without it the tool would not be found at all.
                QFile::link(QStringLiteral("/usr/bin/") + name, folder + QLatin1Char('/') + name);
                return;
            }
            mediatest::writeScript(std::filesystem::path(folder.toStdString()) / name.toStdString(), body.toStdString());
        };
        place(QStringLiteral("ffmpeg"), ffmpegBody);
        place(QStringLiteral("ffprobe"), ffprobeBody);
        return folder;
    }

    // Shell text that runs `action` only for the export's encode (the one
    // run that drops the source's metadata), before the real ffmpeg.
    static QString onEncode(const QString &action) {
        // The arguments are padded with spaces so that the option matches as a whole word. Other
        // ffmpeg runs, such as the peak measurement, go straight through. The real tool is named
        // by its full path, since a bare name would find this script again, and exec makes it take
        // the script's place, so exit status and signals are its own.
        return QStringLiteral("case \" $* \" in *' -map_metadata '*) %1 ;; esac\nexec /usr/bin/ffmpeg \"$@\"").arg(action);
    }

    QTemporaryDir dir_;
    QString out_;
};

TEST_F(AudioExport, RendersTheEditIntoEachFormat) {
    const FileSnapshot source = tone();
    struct Case {
        const char *name;
        const char *codec;
        const char *duration;
    };
    // The capital extension shows that the format is chosen regardless of case. MP3 holds whole
    // frames of 1152 samples: 78 * 1152 / 44100 = 2.037551 seconds, a little more than the planned
    // two.
    const Case cases[] = {{"out.FLAC", "flac", "2.000000"}, {"out.wav", "pcm_s24le", "2.000000"},
                          {"out.mp3", "mp3", "2.037551"}};
    for (const Case &c : cases) {
        const QString path = target(QLatin1String(c.name));
        // The empty fifth argument is the cancel flag, so nothing can cancel this export.
        const AudioJobResult result = tonewright::exportAudio(source, songFields(), kTwoSpans, path, {}, kEffects);
        ASSERT_TRUE(result.ok) << c.name << ": " << result.message.toStdString();
        EXPECT_EQ(result.path, path) << c.name;
        EXPECT_TRUE(QFileInfo(result.path).isAbsolute());
        // MP3 gets the wider tolerance because of its whole frames; its 2.037551 seconds would
        // fail the 5 ms allowed to the others.
        EXPECT_NEAR(static_cast<double>(result.durationMs), 2000.0, c.codec == QLatin1String("mp3") ? 100.0 : 5.0);

        const Probe written = probe(path);
        EXPECT_EQ(written.codec, QLatin1String(c.codec)) << c.name;
        EXPECT_EQ(written.sampleRate, 44'100) << c.name;
        EXPECT_EQ(written.channels, 2) << c.name;
        EXPECT_EQ(written.duration, QLatin1String(c.duration)) << c.name;

        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
        // The published file must have the mode of an ordinary new file, not the owner-only mode
        // that temporary files often get.
        EXPECT_EQ(info.st_mode & 0777, 0644U) << c.name;
    }
    // The full listing also shows that no staged file stayed behind.
    EXPECT_EQ(outEntries(), (QStringList{QStringLiteral("out.FLAC"), QStringLiteral("out.mp3"), QStringLiteral("out.wav")}));
    EXPECT_EQ(sha256Of(source.path), source.sha256);

    const Probe flac = probe(target(QStringLiteral("out.FLAC")));
    EXPECT_EQ(flac.tags.value(QStringLiteral("title")).toString(), QStringLiteral("T"));
    EXPECT_EQ(flac.tags.value(QStringLiteral("artist")).toString(), QStringLiteral("A"));
    EXPECT_EQ(flac.tags.value(QStringLiteral("date")).toString(), QStringLiteral("2024"));
    // Both spellings are checked since containers name this tag differently; probe() has already
    // lowered the case.
    EXPECT_FALSE(flac.tags.contains(QStringLiteral("album_artist")));
    EXPECT_FALSE(flac.tags.contains(QStringLiteral("albumartist")));
}

TEST_F(AudioExport, EncoderArgumentsAreExactAndValuesStayOneArgumentEach) {
    const FileSnapshot source = tone();
    const QString record = dir_.filePath(QStringLiteral("arguments.txt"));
    // Writes each argument followed by a line of three dashes. A plain line per argument would not
    // do, because the title contains a line break and would look like two arguments.
    const PathGuard path(fakeTools(onEncode(
        QStringLiteral("for argument in \"$@\"; do printf '%s\\n---\\n' \"$argument\" >> '%1'; done").arg(record))).toStdString());
    // The values would go wrong if they were split or parsed: an equals sign and a line break in
    // the title, an artist that looks like an option, and an empty comment that must still be
    // passed. QVariantMap sorts by key, so the tags are expected in the order artist, comment,
    // title, year.
    const QVariantMap fields{{QStringLiteral("title"), QStringLiteral("a=b\nc")},
                             {QStringLiteral("artist"), QStringLiteral("-y")},
                             {QStringLiteral("comment"), QString()},
                             {QStringLiteral("year"), QStringLiteral("2024")},
                             {QStringLiteral("albumArtist"), QStringLiteral("X")}};
    const QString out = target(QStringLiteral("song.Mp3"));
    const AudioJobResult result = tonewright::exportAudio(source, fields, kTwoSpans, out, {}, kEffects);
    ASSERT_TRUE(result.ok) << result.message.toStdString();

    QFile file(record);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QStringList arguments = QString::fromUtf8(file.readAll()).split(QStringLiteral("\n---\n"));
    // The text ends with a separator, so the split leaves one empty piece after the last argument.
    arguments.removeLast();
    ASSERT_FALSE(arguments.isEmpty());
    // ffmpeg takes its output file last. It is a hidden name in the target's own folder, so
    // publishing stays within one file system. Its .tmp ending tells ffmpeg nothing about the
    // container, which is why the format must be given with -f.
    const QString staged = arguments.last();
    EXPECT_TRUE(QFileInfo(staged).fileName().startsWith(QStringLiteral(".tonewright-audio-"))) << staged.toStdString();
    EXPECT_TRUE(staged.endsWith(QStringLiteral(".tmp")));
    EXPECT_EQ(QFileInfo(staged).absolutePath(), out_);
    const QStringList expected{
        QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
        QStringLiteral("-protocol_whitelist"), QStringLiteral("file"), QStringLiteral("-i"), source.path,
        QStringLiteral("-filter_complex"), tonewright::buildEditFilterGraph(kTwoSpans, kEffects), QStringLiteral("-map"),
        QStringLiteral("[out]"), QStringLiteral("-map_metadata"), QStringLiteral("-1"), QStringLiteral("-metadata"),
        QStringLiteral("artist=-y"), QStringLiteral("-metadata"), QStringLiteral("comment="), QStringLiteral("-metadata"),
        QStringLiteral("title=a=b\nc"), QStringLiteral("-metadata"), QStringLiteral("date=2024"), QStringLiteral("-c:a"),
        QStringLiteral("libmp3lame"), QStringLiteral("-q:a"), QStringLiteral("2"), QStringLiteral("-f"),
        QStringLiteral("mp3"), staged};
    // Compares the whole list, so an added, missing or moved argument fails as well. The filter
    // graph comes from the function under use, so its text is not pinned here.
    EXPECT_EQ(arguments, expected);

    const Probe written = probe(out);
    EXPECT_EQ(written.tags.value(QStringLiteral("title")).toString(), QStringLiteral("a=b\nc"));
    EXPECT_EQ(written.tags.value(QStringLiteral("artist")).toString(), QStringLiteral("-y"));
    EXPECT_EQ(outEntries(), QStringList{QStringLiteral("song.Mp3")});
}

TEST_F(AudioExport, ClipCheckUsesTheMeasuredPeakWithItsGain) {
    // A sine at full scale, so that any gain above zero goes past the limit.
    const FileSnapshot full =
        makeSource(QStringLiteral("full.wav"), "aevalsrc=sin(2*PI*440*t):s=44100:d=1", 1, 44'100);
    const EditList list{{0, 1000}};
    const AudioJobResult louder = tonewright::measureAudio(full, list, {1.0, 0, 0}, {}, 0, -1, -1, false);
    ASSERT_TRUE(louder.ok);
    // One decibel is a factor of 10^(1/20) = 1.122 on a peak of 1.
    EXPECT_NEAR(louder.peak, 1.122, 0.001);

    EXPECT_EQ(tonewright::exportAudio(full, {}, list, target(QStringLiteral("loud.wav")), {}, {1.0, 0, 0}).message,
              QStringLiteral("Export would clip. Lower Gain or use Peak Normalize. Original preserved."));
    EXPECT_TRUE(outEntries().isEmpty());
    // The same source without gain is accepted: reaching full scale is not clipping, going beyond
    // it is.
    EXPECT_TRUE(tonewright::exportAudio(full, {}, list, target(QStringLiteral("full.wav")), {}, {}).ok);
}

TEST_F(AudioExport, StagedFileMustKeepTheSourcesRateAndChannels) {
    const FileSnapshot highRate = makeSource(QStringLiteral("96k.wav"), "aevalsrc=0.5*sin(2*PI*440*t):s=96000:d=1", 1, 96'000);
    const FileSnapshot quad = makeSource(QStringLiteral("quad.wav"), "aevalsrc=0.1|0.2|0.3|0.4:s=44100:d=1", 4, 44'100);
    const EditList list{{0, 1000}};
    struct Case {
        const char *name;
        // A reference, so the snapshots above must outlive the table.
        const FileSnapshot &source;
        const char *target;
        QString message; // empty: exported
    };
    // MP3 stops at 48 kHz and two channels, and the encoder converts without failing. The mismatch
    // therefore shows only when the staged file is compared with the source.
    const Case cases[] = {
        {"96 kHz to MP3 comes back at 48 kHz", highRate, "high.mp3",
         QStringLiteral("This export codec cannot preserve the source sample rate. Choose WAV or FLAC.")},
        {"96 kHz to WAV", highRate, "high.wav", {}},
        {"four channels to MP3 come back as two", quad, "quad.mp3", QStringLiteral("Export channel verification failed.")},
    };
    for (const Case &c : cases) {
        const AudioJobResult result =
            tonewright::exportAudio(c.source, {}, list, target(QLatin1String(c.target)), {}, {});
        EXPECT_EQ(result.ok, c.message.isEmpty()) << c.name;
        EXPECT_EQ(result.message, c.message) << c.name;
        EXPECT_EQ(QFileInfo::exists(target(QLatin1String(c.target))), c.message.isEmpty()) << c.name;
    }
    // Neither refusal left a target or a staged file; the WAV is the one export that went through.
    EXPECT_EQ(outEntries(), QStringList{QStringLiteral("high.wav")});
}

TEST_F(AudioExport, DurationToleranceDependsOnTheFormat) {
    const FileSnapshot source = tone();
    struct Case {
        const char *target;
        const char *codec;
        const char *duration; // what the fake ffprobe says of the staged file
        bool published;
    };
    // The plan is 2000 ms. MP3 may be off by 100 ms either way with the limit included: 2.100 and
    // 1.900 pass, 2.101 fails. WAV and FLAC get 5 ms, so 2.005 passes, while 2.006 and 1.994 are 6
    // ms off and fail.
    const Case cases[] = {
        {"a.mp3", "mp3", "2.100000", true},  {"b.mp3", "mp3", "2.101000", false},
        {"c.mp3", "mp3", "1.900000", true},  {"d.wav", "pcm_s24le", "2.005000", true},
        {"e.wav", "pcm_s24le", "2.006000", false}, {"f.flac", "flac", "1.994000", false},
    };
    for (const Case &c : cases) {
        // Only the staged file is misreported; the source is probed for real.
        const QString json = QStringLiteral(
            "{\"streams\":[{\"codec_name\":\"%1\",\"sample_rate\":\"44100\",\"channels\":2,\"duration\":\"%2\"}],"
            "\"format\":{\"duration\":\"%2\"}}").arg(QLatin1String(c.codec), QLatin1String(c.duration));
        // The empty shell loop leaves the last argument in the variable, which is the file being
        // probed. Staged files are recognised by their .tmp ending.
        const QString probeBody = QStringLiteral("for last; do :; done\ncase \"$last\" in *.tmp) printf '%s' '%1' ;; "
                                                 "*) exec /usr/bin/ffprobe \"$@\" ;; esac")
                                      .arg(json);
        // The guard lives for one turn of the loop, so the path is restored before the next case
        // replaces the fake folder. The ffmpeg body is empty, which makes the encodes real.
        const PathGuard path(fakeTools({}, probeBody).toStdString());
        const AudioJobResult result =
            tonewright::exportAudio(source, {}, kTwoSpans, target(QLatin1String(c.target)), {}, kEffects);
        EXPECT_EQ(result.ok, c.published) << c.target << ": " << result.message.toStdString();
        if (!c.published) {
            EXPECT_EQ(result.message, kDurationFailed) << c.target;
        }
        EXPECT_EQ(QFileInfo::exists(target(QLatin1String(c.target))), c.published) << c.target;
    }
    // Staged files have dotted names, so this catches any left over from the published and the
    // refused cases alike.
    for (const QString &entry : outEntries()) EXPECT_FALSE(entry.startsWith(QLatin1Char('.'))) << entry.toStdString();
}

TEST_F(AudioExport, RefusalsLeaveTheFolderAsItWas) {
    const FileSnapshot source = tone();
    // An existing file and a dangling link already in the folder.
    QFile existing(target(QStringLiteral("taken.wav")));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("mine");
    existing.close();
    // The link points to a file that does not exist. An existence check that follows links would
    // call this name free, yet something is there.
    ASSERT_TRUE(QFile::link(target(QStringLiteral("nowhere.wav")), target(QStringLiteral("dangling.wav"))));
    // Recorded after the file and the link are in place, as the state each refusal must leave.
    const QStringList before = outEntries();

    EditList many;
    // 65 spans of 20 ms end at 2580 ms, inside the tone, and keep 1300 ms. The number of regions
    // is thus the one rule they break.
    for (int i = 0; i < 65; ++i) many.append({i * 40, i * 40 + 20});
    FileSnapshot changed = source;
    // Flipping one bit of the recorded digest has the same effect as a file that changed after it
    // was opened, and leaves the real source untouched for the other cases.
    changed.sha256[0] = static_cast<char>(changed.sha256[0] ^ 1);
    FileSnapshot junk = source;
    junk.path = dir_.filePath(QStringLiteral("junk.wav"));
    QFile junkFile(junk.path);
    ASSERT_TRUE(junkFile.open(QIODevice::WriteOnly));
    junkFile.write(QByteArray(4096, 'x'));
    junkFile.close();
    // The digest is taken after closing, when the bytes are on disk. It has to be right, or the
    // case would be refused as a changed source before any decoding is tried.
    junk.sha256 = sha256Of(junk.path);
    const QString keep = QStringLiteral("Keep at least 10 ms of audio, in no more than 64 regions.");
    struct Case {
        const char *name;
        const FileSnapshot &source;
        EditList list;
        QString target;
        QString message;
    };
    // The cases fail at different stages. Asking for 5000 ms of a 3000 ms tone is noticed when the
    // staged file's duration is verified, after the encode. The /proc folder exists, so the target
    // passes the first check, but no file can be created there and staging fails.
    const Case cases[] = {
        {"existing target", source, kTwoSpans, target(QStringLiteral("taken.wav")), kBadTarget},
        {"dangling link", source, kTwoSpans, target(QStringLiteral("dangling.wav")), kBadTarget},
        {"missing folder", source, kTwoSpans, target(QStringLiteral("missing/new.wav")), kBadTarget},
        {"the source itself", source, kTwoSpans, source.path, kBadTarget},
        {"65 spans", source, many, target(QStringLiteral("many.wav")), keep},
        {"9 ms", source, {{0, 9}}, target(QStringLiteral("short.wav")), keep},
        {"source changed since opening", changed, kTwoSpans, target(QStringLiteral("changed.wav")),
         QStringLiteral("Source changed or export cancelled. Reopen the file.")},
        {"source that does not decode", junk, kTwoSpans, target(QStringLiteral("junk.wav")), kOutOfBounds},
        {"source shorter than the plan", source, {{0, 5000}}, target(QStringLiteral("long.wav")), kDurationFailed},
        {"folder that cannot hold a staged file", source, kTwoSpans, QStringLiteral("/proc/tonewright-export.wav"),
         QStringLiteral("Cannot stage the audio export.")},
    };
    for (const Case &c : cases) {
        const AudioJobResult result = tonewright::exportAudio(c.source, songFields(), c.list, c.target, {}, kEffects);
        EXPECT_FALSE(result.ok) << c.name;
        EXPECT_EQ(result.message, c.message) << c.name;
        EXPECT_TRUE(result.path.isEmpty()) << c.name;
        // Checked after each case and not once at the end, so a leftover is blamed on the case
        // that caused it.
        EXPECT_EQ(outEntries(), before) << c.name;
    }
    EXPECT_EQ(sha256Of(source.path), source.sha256);
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    // The content matters as well as the name: a truncated or rewritten file would look the same
    // in the listing.
    EXPECT_EQ(existing.readAll(), QByteArray("mine"));
}

TEST_F(AudioExport, RefusalsBeforeAnyToolRuns) {
    const FileSnapshot source = tone();
    const QString started = dir_.filePath(QStringLiteral("started"));
    {
        // This ffmpeg leaves a marker whenever it is started, so the missing marker proves that
        // the extension was refused before any run. The enclosing block ends the guard before the
        // next one is set up.
        const PathGuard path(fakeTools(QStringLiteral(": > '%1'\nexec /usr/bin/ffmpeg \"$@\"").arg(started)).toStdString());
        EXPECT_EQ(tonewright::exportAudio(source, {}, kTwoSpans, target(QStringLiteral("song.ogg")), {}, kEffects).message,
                  QStringLiteral("Export with a .wav, .flac or .mp3 extension."));
        EXPECT_FALSE(QFile::exists(started));
    }
    // The folder does not exist, so the search for ffmpeg finds nothing.
    const PathGuard empty(dir_.filePath(QStringLiteral("nothing-here")).toStdString());
    EXPECT_EQ(tonewright::exportAudio(source, {}, kTwoSpans, target(QStringLiteral("song.wav")), {}, kEffects).message,
              QStringLiteral("FFmpeg is required for audio export."));
    EXPECT_TRUE(outEntries().isEmpty());
}

TEST_F(AudioExport, CancelDuringTheEncodeRemovesTheStagedFile) {
    const FileSnapshot source = tone();
    const QString running = dir_.filePath(QStringLiteral("running"));
    // The marker tells the canceller that the encode has begun. With exec the sleep takes the
    // shell's place, so ending the process ends the sleep too and leaves no child behind for a
    // minute.
    const PathGuard path(fakeTools(onEncode(QStringLiteral(": > '%1'; exec /bin/sleep 60").arg(running))).toStdString());
    const tonewright::CancelFlag cancel = tonewright::makeCancelFlag();
    // The lambda bounds the canceller's life to the export call: the jthread is joined on the way
    // out, before the result is checked.
    const AudioJobResult result = [&] {
        const std::jthread canceller = mediatest::cancelOnceExists(cancel, running);
        return tonewright::exportAudio(source, {}, kTwoSpans, target(QStringLiteral("song.wav")), cancel, kEffects);
    }();
    EXPECT_EQ(result.message, QStringLiteral("Audio export cancelled or exceeded its bounds. Original preserved."));
    // The encode had been started on a staged file, so an empty folder shows that cancelling
    // cleans up.
    EXPECT_TRUE(outEntries().isEmpty());
}

TEST_F(AudioExport, TargetCreatedDuringTheEncodeIsNeverReplaced) {
    const FileSnapshot source = tone();
    const QString song = target(QStringLiteral("song.flac"));
    // The file appears after the first check of the target has passed and before publishing, the
    // gap that check cannot cover. Publishing itself must therefore refuse an existing name.
    const PathGuard path(fakeTools(onEncode(QStringLiteral("printf mine > '%1'").arg(song))).toStdString());
    const AudioJobResult result = tonewright::exportAudio(source, {}, kTwoSpans, song, {}, kEffects);
    EXPECT_EQ(result.message, QStringLiteral("Cannot publish the export without overwriting an existing file."));
    // The other program's file is there and the staged one is gone; the content check below shows
    // that it was not overwritten.
    EXPECT_EQ(outEntries(), QStringList{QStringLiteral("song.flac")});
    QFile file(song);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("mine"));
}

} // namespace
