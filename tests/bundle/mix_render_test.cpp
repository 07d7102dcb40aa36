// The bundle mix render on the example bundle: the graph it builds, the WAV
// it publishes (judged by ffprobe and by ffmpeg's own decodes of the same
// sources) and the refusals, after each of which nothing is published and no
// working file is left.
#include "bundle/mix_render.h"

#include "bundle/bundle_job_probe.h"

#include "fake_tools.h"
#include "media_fixtures.h"
#include "example_mix_fixture.h"
#include "mix_fixtures.h"
#include "process.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cmath>
#include <sys/stat.h>
#include <functional>
#include <optional>
#include <ostream>

using namespace tonewright;
using namespace mixtest;

namespace {

// Declared ahead because a row's function takes the fixture, whose base class in turn takes the
// row type.
class BundleRender;

// A refusal: what it changes before the render (returning the destination),
// its sentence, and, for a stand-in ffmpeg, the tools the render finds.
struct Refusal {
    const char *name;
    // The flag and the cancel flag are passed by reference: what a row stores in them is what the
    // test then hands to the render.
    std::function<fs::path(BundleRender &, bool &allowUnsupported, CancelFlag &cancel)> prepare;
    const char *message;
    bool fakeTools = false;      // PATH holds only ffprobe and the script below
    const char *ffmpegScript = nullptr; // none: no ffmpeg at all
};
// A test's name shows the case's name, not the bytes of the case.
void PrintTo(const Refusal &c, std::ostream *os) { *os << c.name; }

// SetUp leaves an opened bundle and its mix as plain members. A test changes them first and then
// calls render, which passes on their state at that moment.
class BundleRender : public ExampleMixFixture<Refusal> {
public:
    AudioJobResult render(const fs::path &destination, bool allowUnsupported = false, const CancelFlag &cancel = {}) {
        return renderBundleMix(bundle, mix, qpath(destination), allowUnsupported, cancel);
    }

    // Only `id` is heard.
    void soloOnly(const QString &id) { mix.tracks[trackIndex(bundle, id)].solo = true; }
};

TEST_F(BundleRender, GoldenGraphForTheExampleRendersInFfmpeg) {
    // A gain unlike the others' 0 dB shows in the graph text which branch belongs to which track.
    mix.tracks[trackIndex(bundle, QStringLiteral("microphone-dry"))].gainDb = -3.5;
    QStringList inputs;
    QString error;
    const QString graph = bundleMixArguments(bundle, mix, {}, inputs, error);
    // %1 is the gain and %2 the track index. Padding with silence and then cutting at 6 s makes
    // each branch exactly as long as the timeline, whether its source is shorter or longer.
    const QString branch = QStringLiteral(
        "aresample=48000,aformat=sample_fmts=flt:channel_layouts=stereo,asetpts=PTS-STARTPTS,volume=%1dB,apad,"
        "atrim=duration=6.000[t%2]");
    // Input 0, the capture, is split for tracks 1 and 2, and each copies its own channel to both
    // sides; input 1, the backing, feeds track 0. The labels carry track indexes, not input
    // numbers, so the order t1, t2, t0 is right. normalize=0 makes amix add the tracks at full
    // level instead of scaling them down by their number.
    EXPECT_EQ(graph.toStdString(),
              (QStringLiteral("[0:a:0]asplit=2[source1][source2];") +
               QStringLiteral("[source1]pan=stereo|c0=c0|c1=c0,") + branch.arg(QStringLiteral("-3.5")).arg(1) +
               QStringLiteral(";[source2]pan=stereo|c0=c1|c1=c1,") + branch.arg(QStringLiteral("0")).arg(2) +
               QStringLiteral(";[1:a:0]asplit=1[source0];[source0]") + branch.arg(QStringLiteral("0")).arg(0) +
               QStringLiteral(";[t1][t2][t0]amix=inputs=3:normalize=0:duration=longest:dropout_transition=0[mix];"
                              "[mix]atrim=start=0.000:end=6.000,asetpts=PTS-STARTPTS[a0];"
                              "[a0]anull,volume=0.000000dB:precision=double[out]"))
                  .toStdString());
    const QString capture = QDir(bundle.rootPath).filePath(QStringLiteral("capture/multitrack-dry.flac"));
    const QString backing = QDir(bundle.rootPath).filePath(QStringLiteral("original-media/backing.mp3"));
    // The capture is listed once though two tracks use it. The whitelist stands before each -i
    // because ffmpeg applies an option to the input that follows it.
    EXPECT_EQ(inputs, (QStringList{"-protocol_whitelist", "file", "-i", capture, "-protocol_whitelist", "file", "-i",
                                   backing}));

    // Matching text does not prove that ffmpeg accepts the graph, so it is run with the same
    // inputs and its output thrown away.
    std::vector<std::string> args{"-hide_banner", "-nostdin", "-v", "error"};
    for (const QString &input : inputs) args.push_back(input.toStdString());
    args.insert(args.end(), {"-filter_complex", graph.toStdString(), "-map", "[out]", "-f", "null", "-"});
    const auto run = lyrotest::runProcess("/usr/bin/ffmpeg", args);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
}

TEST_F(BundleRender, EqStageEntersAsRawInputWithoutSecondPan) {
    const int mic = trackIndex(bundle, QStringLiteral("microphone-dry"));
    QStringList inputs;
    QString error;
    const QString stage = qpath(dir / "out/track-1.f32");
    // The map gives the microphone track a raw file to read in place of the capture. This test
    // does not create that file, since only the arguments are examined.
    const QString graph = bundleMixArguments(bundle, mix, {{mic, stage}}, inputs, error);
    EXPECT_TRUE(inputs.join(' ').contains(QStringLiteral("-f f32le -ar 48000 -ac 2 -protocol_whitelist file -i ") + stage));
    // The raw input is already stereo, so its branch goes straight to aresample. A second pan
    // would copy the left side over the right.
    EXPECT_TRUE(graph.contains(QStringLiteral("[source%1]aresample=48000").arg(mic))) << graph.toStdString();
    // A track without such a file still picks its channel from the capture.
    EXPECT_TRUE(graph.contains(QStringLiteral("[source%1]pan=stereo|c0=c1|c1=c1,").arg(trackIndex(bundle, "vocal-b"))));

    for (TrackMix &track : mix.tracks) track.mute = true;
    // Filled beforehand to show that a refused graph also clears the list, so a caller cannot run
    // with inputs left from an earlier call.
    inputs = QStringList{QStringLiteral("stale")};
    EXPECT_TRUE(bundleMixArguments(bundle, mix, {}, inputs, error).isEmpty());
    EXPECT_EQ(error, QStringLiteral("Unmute an available audio track."));
    EXPECT_TRUE(inputs.isEmpty());
}

TEST_F(BundleRender, TwoSpansGiveTwoSecondsOfFloatStereo) {
    ::umask(022);
    // 0 to 1 s and 2 to 3 s are joined, so the result lasts 2 s although the last span ends at 3
    // s.
    mix.spans = EditList{{0, 1000}, {2000, 3000}};
    const fs::path out = dir / "out/mix.wav";
    const AudioJobResult result = render(out);
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    EXPECT_EQ(result.durationMs, 2000);
    EXPECT_EQ(result.path, qpath(out));
    EXPECT_TRUE(QFileInfo(result.path).isAbsolute());
    // The lower bound rules out a silent file; the upper one is full scale plus one part per
    // million.
    EXPECT_GT(result.peak, 0.2);
    EXPECT_LE(result.peak, 1.000001);
    EXPECT_EQ(probeEntry(out, "stream", "codec_name"), "pcm_f32le");
    EXPECT_EQ(probeEntry(out, "stream", "channels"), "2");
    EXPECT_EQ(probeEntry(out, "stream", "sample_rate"), "48000");
    EXPECT_EQ(probeEntry(out, "format", "duration"), "2.000000");
    EXPECT_EQ(entriesStartingWith(dir / "out", ".tonewright-"), std::vector<std::string>{});
    // What a new file gets, not the private mode of the temporary it was.
    EXPECT_EQ(fs::status(out).permissions(), fs::perms(0644));
}

TEST_F(BundleRender, BackingAloneEqualsFfmpegsOwnDecode) {
    soloOnly(QStringLiteral("karaoke-original"));
    // One second in stereo: 48000 frames * 2 channels = 96000 floats.
    mix.spans = EditList{{2000, 3000}};
    const fs::path out = dir / "out/mix.wav";
    ASSERT_TRUE(render(out).ok);
    // The cut comes after resampling, as in the mix graph. Cutting first would start the resampler
    // at 2 s without the samples before it, and the results could differ at the edges.
    const auto expected = decodeFloats(root / "original-media/backing.mp3",
                                       "aresample=48000,aformat=sample_fmts=flt:channel_layouts=stereo,atrim=start=2:end=3,"
                                       "asetpts=PTS-STARTPTS");
    const auto rendered = decodeFloats(out);
    ASSERT_EQ(rendered.size(), 96000u);
    // With one track at 0 dB and no equalizer nothing may alter the samples, so they must be
    // equal, not just close.
    EXPECT_TRUE(rendered == expected);
}

TEST_F(BundleRender, CaptureTrackPansToFullLevelOnBothSides) {
    soloOnly(QStringLiteral("vocal-b"));
    mix.tracks[trackIndex(bundle, QStringLiteral("vocal-b"))].gainDb = -6.0;
    const fs::path out = dir / "out/mix.wav";
    ASSERT_TRUE(render(out).ok);
    // One channel goes to both sides with factor 1, not lowered as a centred pan often is. The
    // gain is worked out in doubles and rounded to float once, which exact equality depends on.
    const auto expected = decodeFloats(root / "capture/multitrack-dry.flac",
                                       "pan=stereo|c0=c1|c1=c1,aformat=sample_fmts=dbl,volume=-6dB");
    const auto rendered = decodeFloats(out);
    // No spans are set here, so the whole 6 s is rendered: 6 * 48000 frames * 2 channels = 576000
    // floats.
    ASSERT_EQ(rendered.size(), 6u * 96000u);
    EXPECT_TRUE(rendered == expected);
}

TEST_F(BundleRender, EqPointAtZeroMatchesFfmpegsEqualizerAfterAFlatStart) {
    const int mic = trackIndex(bundle, QStringLiteral("microphone-dry"));
    soloOnly(QStringLiteral("microphone-dry"));
    // A single point at 0 ms: the gains are the same for the whole track, apart from the ramp at
    // its start.
    mix.tracks[mic].eqPoints = {EqPoint{0, vocalLiftGains()}};
    const fs::path out = dir / "out/mix.wav";
    const AudioJobResult result = render(out);
    ASSERT_TRUE(result.ok) << result.message.toStdString();

    const double frequencies[15] = {31.5, 50, 80, 125, 200, 315, 500, 800, 1250, 2000, 3150, 5000, 8000, 12500, 16000};
    // The reference is fifteen of ffmpeg's equalizer filters in a row, one for each band, working
    // in doubles so that its own rounding stays far below the tolerance.
    std::string chain = "pan=stereo|c0=c0|c1=c0,aformat=sample_fmts=dbl";
    for (int band = 0; band < 15; ++band) {
        // The fixed text is 37 characters and %g prints at most 13 for each number, 63 in all, so
        // 96 is enough.
        char text[96];
        std::snprintf(text, sizeof text, ",equalizer=f=%g:t=q:w=1.2:g=%g:a=di:r=f64", frequencies[band],
                      vocalLiftGains()[band]);
        chain += text;
    }
    const auto filtered = decodeFloats(root / "capture/multitrack-dry.flac", chain);
    const auto dry = decodeFloats(root / "capture/multitrack-dry.flac", "pan=stereo|c0=c0|c1=c0");
    const auto rendered = decodeFloats(out);
    ASSERT_EQ(rendered.size(), filtered.size());
    ASSERT_EQ(rendered.size(), dry.size());
    double settled = 0.0;
    // Samples are interleaved, so this starts at frame 24000, half a second in. By then the ramp
    // is long over and what it left in the filters' memory has died away.
    for (std::size_t i = 2 * 24000; i < rendered.size(); ++i)
        settled = std::max(settled, std::fabs(double(rendered[i]) - double(filtered[i])));
    EXPECT_LT(settled, 2e-6);
    // The gains ramp in from flat over 480 frames: the first frames are nearly
    // the dry input, while the settled output clearly is not.
    double start = 0.0;
    // The first 24 of the 480 ramp frames, where the gains have moved at most about a twentieth of
    // the way.
    for (std::size_t i = 0; i < 2 * 24; ++i) start = std::max(start, std::fabs(double(rendered[i]) - double(dry[i])));
    double later = 0.0;
    // From frame 480, 10 ms in, the gains have reached their full values.
    for (std::size_t i = 2 * 480; i < rendered.size(); ++i)
        later = std::max(later, std::fabs(double(rendered[i]) - double(dry[i])));
    // The two bounds work together: a start close to dry proves the ramp only if the later output
    // is far from dry, since a render without any equalizer would pass the first check too.
    EXPECT_LT(start, 1e-3);
    EXPECT_GT(later, 1e-2);
}

// Five rows share this sentence: three destinations inside the bundle, spelled directly, through a
// link and through "..", one that exists already and one whose folder does not.
const char kOutside[] = "Choose a new mix file outside the bundle.";

// Stand-in ffmpeg runs need a mix without EQ, so that the mixdown is the first run.
fs::path withoutEq(BundleRender &t, bool &, CancelFlag &) {
    for (TrackMix &track : t.mix.tracks) track.eqPoints.clear();
    return t.dir / "out/mix.wav";
}

// Each row spoils one condition of a render that would otherwise succeed. Several differ only in
// when the trouble comes, before the start or just before publication, and the sentence tells
// those apart.
const Refusal kRefusals[] = {
    {"Clipping",
     [](BundleRender &t, bool &, CancelFlag &) {
         fs::create_directories(t.dir / "loud");
         // Built in its own folder because SetUp has already made an Example.lyro in the test's
         // folder. Root, bundle and mix are all replaced together, as they must describe the same
         // bundle.
         t.root = makeExampleBundle(t.dir / "loud", true);
         t.bundle = openBundle(t.root);
         t.mix = t.bundle.mix;
         t.soloOnly(QStringLiteral("microphone-dry"));
         // +12 dB is a factor of about 3.98, so a full-scale sine peaks near 4, far over the limit
         // of 1.
         t.mix.tracks[trackIndex(t.bundle, QStringLiteral("microphone-dry"))].gainDb = 12.0;
         // Nothing reads these two; they only fill the reference parameters of withoutEq.
         bool allow = false;
         CancelFlag none;
         return withoutEq(t, allow, none);
     },
     "Mix would clip. Lower track gains or EQ boosts before playback/export."},
    {"AllMuted",
     [](BundleRender &t, bool &, CancelFlag &) {
         // The mute stops the job while the graph is being built, so this is the same sentence
         // that bundleMixArguments gives.
         for (TrackMix &track : t.mix.tracks) track.mute = true;
         return t.dir / "out/mix.wav";
     },
     "Unmute an available audio track."},
    {"InsideBundle", [](BundleRender &t, bool &, CancelFlag &) { return t.root / "capture/mix.wav"; }, kOutside},
    {"InsideThroughLinkedFolder",
     [](BundleRender &t, bool &, CancelFlag &) {
         // The destination looks like one in "out" but leads into the bundle's capture folder.
         fs::create_directory_symlink(t.root / "capture", t.dir / "out/linked");
         return t.dir / "out/linked/mix.wav";
     },
     kOutside},
    {"BundleFolderSpelledOtherwise",
     [](BundleRender &t, bool &, CancelFlag &) { return t.dir / "out/../Example.lyro/mix.wav"; }, kOutside},
    {"ExistingFile",
     [](BundleRender &t, bool &, CancelFlag &) {
         // An existing file is refused even outside the bundle, and the test checks that it is
         // still there afterwards.
         lyrotest::writeText(t.dir / "out/mix.wav", "keep");
         return t.dir / "out/mix.wav";
     },
     kOutside},
    {"MissingFolder", [](BundleRender &t, bool &, CancelFlag &) { return t.dir / "out/missing/mix.wav"; }, kOutside},
    {"UnappliedEffect",
     [](BundleRender &t, bool &allow, CancelFlag &) {
         t.bundle.warnings << QStringLiteral("ghost: equalizer is preserved but not applied by the mix preview.");
         allow = false;
         return t.dir / "out/mix.wav";
     },
     "Review the unapplied effects and enable Preview without those effects first."},
    {"CancelledBeforeStart",
     [](BundleRender &t, bool &, CancelFlag &cancel) {
         // Replaces the caller's empty flag with one that is already set, so the render is
         // cancelled from its first check.
         cancel = makeCancelFlag();
         cancel->store(true);
         return t.dir / "out/mix.wav";
     },
     "Bundle changed or render cancelled. Reopen it."},
    {"BundleChanged",
     [](BundleRender &t, bool &, CancelFlag &) {
         // SetUp has already opened the bundle, so the folder no longer matches what was recorded
         // then.
         lyrotest::writeText(t.root / "notes.txt", "added after opening");
         return t.dir / "out/mix.wav";
     },
     "Bundle changed or render cancelled. Reopen it."},
    {"ChangedBeforePublication",
     [](BundleRender &t, bool &, CancelFlag &) {
         const fs::path added = t.root / "notes.txt";
         // The bundle is unchanged when the render starts and while it mixes; the file appears
         // only at the last point. The sentence therefore differs from the one in the row above.
         setBundleJobProbe([added](BundleJobPoint point, const QString &) {
             if (point == BundleJobPoint::MixBeforePublication) lyrotest::writeText(added, "added");
         });
         return t.dir / "out/mix.wav";
     },
     "Bundle changed before mix publication."},
    {"NoisyDiagnostics", withoutEq, "Bundle rendering cancelled or exceeded its bounds.", true,
     "/usr/bin/head -c 40000 /dev/zero | /usr/bin/tr '\\000' x >&2\nexit 0"},
    {"FailingRun", withoutEq, "Bundle mix failed: no such filter\n", true, "echo 'no such filter' >&2\nexit 1"},
    {"NoFfmpeg", withoutEq, "FFmpeg is required for bundle playback.", true, nullptr},
};

// The row's name ends the test's name, as in BundleRender.RefusalPublishesNothing/Clipping, so
// names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(, BundleRender, ::testing::ValuesIn(kRefusals),
                         [](const auto &row) { return std::string(row.param.name); });

TEST_P(BundleRender, RefusalPublishesNothing) {
    bool allowUnsupported = false;
    CancelFlag cancel;
    // Must come before the hashes are taken: the clipping row replaces `root`, and others add
    // files or links.
    const fs::path destination = GetParam().prepare(*this, allowUnsupported, cancel);
    // True only for the row that puts a file at the destination itself.
    const bool existed = fs::exists(destination);
    auto before = sha256List(root);
    // Optional because only the last three rows change PATH; the others run with the real tools.
    std::optional<mediatest::PathGuard> path;
    if (GetParam().fakeTools) {
        const fs::path tools = mediatest::toolFolder(dir, "tools", {"ffprobe"});
        // PATH holds just this folder during the render, so the scripts call other programs by
        // absolute path or use shell built-ins. A row without a script leaves the folder without
        // ffmpeg, which is how its absence is tested.
        if (GetParam().ffmpegScript) mediatest::writeScript(tools / "ffmpeg", GetParam().ffmpegScript);
        path.emplace(tools);
    }
    const AudioJobResult result = render(destination, allowUnsupported, cancel);
    // Ends the changed PATH as soon as the render is done, so the checks below run in the normal
    // environment.
    path.reset();
    // The only change to the bundle is the one a row makes itself.
    auto after = sha256List(root);
    // One row adds this file before the first list and another during the render. Removing it from
    // both lists covers both cases, and erasing a missing name does nothing.
    before.erase("notes.txt");
    after.erase("notes.txt");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message.toStdString(), GetParam().message);
    EXPECT_EQ(fs::exists(destination), existed);
    EXPECT_EQ(after, before);
    EXPECT_EQ(entriesStartingWith(dir / "out", ".tonewright-"), std::vector<std::string>{});
    // Rows that aim into the capture folder, directly or through the link, would leave their
    // working file here.
    EXPECT_EQ(entriesStartingWith(root / "capture", ".tonewright-"), std::vector<std::string>{});
}

// The example's microphone track has EQ points, so ffmpeg is first run to decode that track. The
// script answers that run with the bad samples, and the job stops before any mixdown.
TEST_F(BundleRender, NonFiniteEqSourceIsRefused) {
    const fs::path tools = mediatest::toolFolder(dir, "tools", {"ffprobe"});
    // One stereo frame of NaN on standard output.
    mediatest::writeScript(tools / "ffmpeg", "printf '\\000\\000\\300\\177\\000\\000\\300\\177'\nexit 0");
    const fs::path out = dir / "out/mix.wav";
    AudioJobResult result;
    {
        // The inner block ends the changed PATH before the checks, while `result` outlives it.
        const mediatest::PathGuard path(tools);
        result = render(out);
    }
    EXPECT_EQ(result.message, QStringLiteral("Non-finite EQ source."));
    EXPECT_EQ(entriesStartingWith(dir / "out", ".tonewright-"), std::vector<std::string>{});
}

} // namespace

namespace {

// The destination is free when the render checks it at the start, so the file is met only at
// publication. That step must refuse to replace it, with a sentence of its own rather than the one
// for a bad destination.
TEST_F(BundleRender, DestinationThatAppearsBeforePublicationIsKept) {
    const fs::path out = dir / "out/mix.wav";
    // The path is copied into the probe, which stays installed until TearDown clears it.
    setBundleJobProbe([out](BundleJobPoint point, const QString &) {
        if (point == BundleJobPoint::MixBeforePublication) lyrotest::writeText(out, "keep");
    });
    const AudioJobResult result = render(out);
    EXPECT_EQ(result.message, QStringLiteral("Cannot publish the new mix without replacing a file."));
    EXPECT_EQ(lyrotest::readFile(out), lyrotest::bytesOf("keep"));
    EXPECT_EQ(entriesStartingWith(dir / "out", ".tonewright-"), std::vector<std::string>{});
}

} // namespace

namespace {

// A stand-in ffmpeg whose mixdown writes `seconds` of a constant `level` on
// both channels; every other run (the measurement) is the real ffmpeg.
AudioJobResult renderWithMixdownOf(BundleRender &t, const char *level, const char *seconds) {
    // Level and length together, such as "0.5-2.005", give each call its own tools folder and
    // output file. Two calls in one test would otherwise meet the first one's file and be refused
    // for that.
    const std::string name = std::string(level) + "-" + seconds;
    const fs::path tools = mediatest::toolFolder(t.dir, "tools-" + name, {"ffprobe"});
    // The mixdown is recognised by "amix=" among its arguments. The loop leaves the last argument
    // in `out`, which is the output file, and the script writes the constant signal there. Runs
    // without amix, such as decoding a track for EQ, go unchanged to the real program.
    mediatest::writeScript(tools / "ffmpeg", std::string("case \"$*\" in\n*amix=*) for a; do out=\"$a\"; done\n"
                                                         "  exec /usr/bin/ffmpeg -nostdin -v error -y -f lavfi -i "
                                                         "\"aevalsrc=") +
                                                 level + "|" + level + ":s=48000:d=" + seconds +
                                                 "\" -c:a pcm_f32le -f wav \"$out\";;\n"
                                                 "*) exec /usr/bin/ffmpeg \"$@\";;\nesac");
    // The render expects 2 s from these spans, whatever length the script then writes.
    t.mix.spans = EditList{{0, 1000}, {2000, 3000}};
    const fs::path out = t.dir / "out" / (name + ".wav");
    const mediatest::PathGuard path(tools);
    return t.render(out);
}

// 5 ms is 240 frames at 48 kHz: 2.005 s is 96240 frames and passes, while 2.006 s, 48 frames more,
// is refused.
TEST_F(BundleRender, DurationMayBeFiveMillisecondsOff) {
    const AudioJobResult within = renderWithMixdownOf(*this, "0.5", "2.005");
    EXPECT_TRUE(within.ok) << within.message.toStdString();
    // The reported length is the 2000 ms of the spans, not the 2005 ms of the file.
    EXPECT_EQ(within.durationMs, 2000);
    EXPECT_EQ(renderWithMixdownOf(*this, "0.5", "2.006").message,
              QStringLiteral("Bundle mix properties failed verification."));
    EXPECT_EQ(entriesStartingWith(dir / "out", ".tonewright-"), std::vector<std::string>{});
}

// The limit is 1.000001. The first level, 1.0000005, is above full scale and still accepted; the
// second, 1.00001, is ten parts per million over and refused.
TEST_F(BundleRender, PeakMayExceedFullScaleByOnePartPerMillion) {
    const AudioJobResult within = renderWithMixdownOf(*this, "1.0000005", "2");
    EXPECT_TRUE(within.ok) << within.message.toStdString();
    // A float can hold this level, since its steps just above 1 are about 0.00000012. The peak is
    // also reported as measured, not cut back to 1.
    EXPECT_GT(within.peak, 1.0);
    EXPECT_EQ(renderWithMixdownOf(*this, "1.00001", "2").message,
              QStringLiteral("Mix would clip. Lower track gains or EQ boosts before playback/export."));
    EXPECT_EQ(entriesStartingWith(dir / "out", ".tonewright-"), std::vector<std::string>{});
}

} // namespace

namespace {

// The preview and a later export of the same mix must sound the same, down to
// the bits, however the decoder's output happened to arrive in pieces.
TEST_F(BundleRender, TheSameMixRendersTheSameBytes) {
    // Makes sure that the equalizer takes part. Without EQ points the test would compare two plain
    // mixdowns and miss differences that depend on how the decoded samples were divided.
    ASSERT_FALSE(mix.tracks[trackIndex(bundle, QStringLiteral("microphone-dry"))].eqPoints.isEmpty());
    ASSERT_TRUE(render(dir / "out/first.wav").ok);
    ASSERT_TRUE(render(dir / "out/second.wav").ok);
    // Compares the whole files, so the WAV headers must match as well as the samples.
    EXPECT_TRUE(lyrotest::readFile(dir / "out/first.wav") == lyrotest::readFile(dir / "out/second.wav"));
}

} // namespace
