// The mix export (judged by ffprobe and by ffmpeg decoding the result) and
// the selection analysis (judged against ffmpeg's own decode of the dry
// capture), each withholding its outcome when the bundle changes under it.
#include "bundle/mix_export_analysis.h"

#include "bundle/bundle_job_probe.h"
#include "media_fixtures.h"
#include "example_mix_fixture.h"
#include "mix_fixtures.h"
#include "process.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>

using namespace tonewright;
using namespace mixtest;

namespace {

// Declared ahead because the two types need each other: the row's function takes the fixture, and
// the fixture's base takes the row type as its parameter.
class MixJobTest;

// An export refusal, what the test arranges, and the sentence in `audio`.
struct ExportRefusal {
    const char *name;
    // Runs after SetUp and before the export. It returns the destination and may also install a
    // job probe that acts while the export is running.
    std::function<fs::path(MixJobTest &)> prepare;
    const char *message;
};
// A test's name shows the case's name, not the bytes of the case.
void PrintTo(const ExportRefusal &c, std::ostream *os) { *os << c.name; }

// Both names below stand for this one class, so export and analysis report as separate suites. The
// TEST_F cases have no parameter and must not call GetParam.
class MixJobTest : public ExampleMixFixture<ExportRefusal> {};

using BundleExport = MixJobTest;
using BundleAnalysis = MixJobTest;

TEST_F(BundleExport, FlacInCapitalsIsStagedInLowerCaseAndDecodesCleanly) {
    // Two spans of 1000 ms each, hence the 2.000000 seconds that ffprobe must report below.
    mix.spans = EditList{{0, 1000}, {2000, 3000}};
    QString staged;
    // Looks at the working file at the last moment before it takes its final name. If this point
    // were not reached, `staged` would stay empty and the comparison below would fail.
    setBundleJobProbe([&](BundleJobPoint point, const QString &path) {
        if (point == BundleJobPoint::ExportBeforePublication) staged = QFileInfo(path).fileName();
    });
    const fs::path out = dir / "out/x.FLAC";
    const BundleJobResult result = exportMix(bundle, mix, qpath(out), false, {});
    ASSERT_TRUE(result.audio.ok) << result.audio.message.toStdString();
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.audio.path, qpath(out));
    // Only the working file has the lower-case suffix; the published path keeps the capitals that
    // were asked for.
    EXPECT_EQ(staged, QStringLiteral("export.flac"));
    EXPECT_EQ(probeEntry(out, "stream", "codec_name"), "flac");
    EXPECT_EQ(probeEntry(out, "format", "duration"), "2.000000");
    // Decodes the whole file and throws the samples away. At this log level a damaged frame would
    // leave text on standard error, so both the exit code and the empty text count.
    const auto decode = lyrotest::runProcess("/usr/bin/ffmpeg", {"-v", "error", "-i", out.string(), "-f", "null", "-"});
    EXPECT_EQ(decode.exitCode, 0);
    EXPECT_EQ(decode.err, "");
    EXPECT_EQ(entriesStartingWith(dir / "out", ".tonewright-"), std::vector<std::string>{});
}

TEST_F(BundleExport, Mp3IsReadAsMp3) {
    const fs::path out = dir / "out/x.mp3";
    const BundleJobResult result = exportMix(bundle, mix, qpath(out), false, {});
    ASSERT_TRUE(result.audio.ok) << result.audio.message.toStdString();
    EXPECT_EQ(probeEntry(out, "stream", "codec_name"), "mp3");
    EXPECT_EQ(entriesStartingWith(dir / "out", ".tonewright-"), std::vector<std::string>{});
}

const char kOutside[] = "Choose a new mix file outside the bundle.";

// Each row gives a destination or an event that must stop the export. The sentences show where it
// stops: a bad suffix or place is refused by name, while a change made during the job is reported
// as a failed publication.
const ExportRefusal kExportRefusals[] = {
    {"OggSuffix", [](MixJobTest &t) { return t.dir / "out/x.ogg"; }, "Export with a .wav, .flac or .mp3 extension."},
    {"NoSuffix", [](MixJobTest &t) { return t.dir / "out/x"; }, "Export with a .wav, .flac or .mp3 extension."},
    {"DestinationAppearsDuringJob",
     [](MixJobTest &t) {
         // The path is copied into the probe, which runs after this function has returned. The
         // file does not exist when the export starts, so the refusal has to come from the
         // publication step.
         const fs::path destination = t.dir / "out/x.wav";
         setBundleJobProbe([destination](BundleJobPoint point, const QString &) {
             if (point == BundleJobPoint::ExportBeforePublication) lyrotest::writeText(destination, "keep");
         });
         return destination;
     },
     "Bundle changed, or mix publication failed. Original preserved."},
    {"BundleChangesDuringJob",
     [](MixJobTest &t) {
         // A new file in the bundle folder is enough to count as a change, though no existing file
         // is touched. The destination itself is free and valid.
         const fs::path added = t.root / "notes.txt";
         setBundleJobProbe([added](BundleJobPoint point, const QString &) {
             if (point == BundleJobPoint::ExportBeforePublication) lyrotest::writeText(added, "added");
         });
         return t.dir / "out/x.wav";
     },
     "Bundle changed, or mix publication failed. Original preserved."},
    {"InsideThroughLinkedFolder",
     [](MixJobTest &t) {
         // As text the destination lies in "out", but the link leads into the bundle's automation
         // folder, so comparing path strings would not find it.
         fs::create_directory_symlink(t.root / "automation", t.dir / "out/linked");
         return t.dir / "out/linked/x.wav";
     },
     kOutside},
    {"Existing",
     [](MixJobTest &t) {
         lyrotest::writeText(t.dir / "out/x.wav", "keep");
         return t.dir / "out/x.wav";
     },
     kOutside},
    {"MissingFolder", [](MixJobTest &t) { return t.dir / "out/missing/x.wav"; }, kOutside},
};

// With an empty prefix the tests are called, for example,
// BundleExport.RefusalPublishesNothing/OggSuffix. Row names must therefore be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(, BundleExport, ::testing::ValuesIn(kExportRefusals),
                         [](const auto &row) { return std::string(row.param.name); });

TEST_P(BundleExport, RefusalPublishesNothing) {
    const fs::path destination = GetParam().prepare(*this);
    const BundleJobResult result = exportMix(bundle, mix, qpath(destination), false, {});
    EXPECT_FALSE(result.audio.ok);
    EXPECT_EQ(result.audio.message.toStdString(), GetParam().message);
    // Two rows put a file at the destination, one before the job and one during it, both with the
    // text "keep". For the other rows a published mix would show up here as different content.
    if (fs::exists(destination)) {
        EXPECT_EQ(lyrotest::readFile(destination), lyrotest::bytesOf("keep"));
    }
    EXPECT_EQ(entriesStartingWith(dir / "out", ".tonewright-"), std::vector<std::string>{});
    // The row with the linked folder would leave its working file here and not in "out".
    EXPECT_EQ(entriesStartingWith(root / "automation", ".tonewright-"), std::vector<std::string>{});
}

// Peak and RMS of one channel of interleaved samples.
std::pair<double, double> peakAndRms(const std::vector<float> &samples) {
    // Sums in double so that adding many small float squares loses little precision. The samples
    // must not be empty, since their count is the divisor.
    double peak = 0.0;
    double squares = 0.0;
    for (const float sample : samples) {
        peak = std::max(peak, std::fabs(double(sample)));
        squares += double(sample) * double(sample);
    }
    return {peak, std::sqrt(squares / double(samples.size()))};
}

TEST_F(BundleAnalysis, TrackIsMeasuredDryOnItsOwnChannel) {
    const int vocal = trackIndex(bundle, QStringLiteral("vocal-b"));
    // -20 dB would make the peak ten times smaller. The figures are compared with the untouched
    // capture, so a gain applied by mistake would fail the test.
    mix.tracks[vocal].gainDb = -20.0;
    const BundleJobResult result = analyzeMix(bundle, mix, vocal, 1000, 3000, false, false, {});
    ASSERT_TRUE(result.audio.ok) << result.audio.message.toStdString();
    ASSERT_EQ(result.audio.channels.size(), 1);
    const QVariantMap row = result.audio.channels.front().toMap();
    // Channels are reported from 1, while ffmpeg's pan filter counts from 0: channel 2 here is c1
    // in the decode below.
    EXPECT_EQ(row.value(QStringLiteral("channel")).toInt(), 2);
    // 1000 to 3000 ms is 2 s, and 2 * 48000 = 96000 samples of the one channel.
    EXPECT_EQ(row.value(QStringLiteral("samples")).toLongLong(), 96000);
    const auto [peak, rms] =
        peakAndRms(decodeFloats(root / "capture/multitrack-dry.flac", "pan=mono|c0=c1,atrim=start=1:end=3"));
    EXPECT_NEAR(row.value(QStringLiteral("peak")).toDouble(), peak, 1e-4);
    EXPECT_NEAR(row.value(QStringLiteral("rms")).toDouble(), rms, 1e-4);
    EXPECT_EQ(result.audio.sampleRate, 48000);
    EXPECT_FALSE(result.audio.metrics.isEmpty());
}

TEST_F(BundleAnalysis, MixIsMeasuredOnBothChannels) {
    mix.spans = EditList{{0, 1000}, {2000, 3000}};
    // With the first flag true the result has a row for each stereo side, not one row for a track.
    // The range of 1000 ms gives 48000 samples a side.
    const BundleJobResult result = analyzeMix(bundle, mix, 0, 500, 1500, true, false, {});
    ASSERT_TRUE(result.audio.ok) << result.audio.message.toStdString();
    ASSERT_EQ(result.audio.channels.size(), 2);
    for (int channel = 0; channel < 2; ++channel) {
        const QVariantMap row = result.audio.channels[channel].toMap();
        EXPECT_EQ(row.value(QStringLiteral("channel")).toInt(), channel + 1);
        EXPECT_EQ(row.value(QStringLiteral("samples")).toLongLong(), 48000);
    }
    EXPECT_FALSE(result.audio.metrics.isEmpty());
}

TEST_F(BundleAnalysis, RefusalsComeThroughAudio) {
    // The warning is added by hand to the opened bundle, so nothing on disk changes and the
    // refusal can only come from the warning.
    bundle.warnings << QStringLiteral("ghost: equalizer is preserved but not applied by the mix preview.");
    EXPECT_EQ(analyzeMix(bundle, mix, 0, 0, 1000, true, false, {}).audio.message,
              QStringLiteral("Review the unapplied effects and enable Preview without those effects first."));
    const CancelFlag cancel = makeCancelFlag();
    cancel->store(true);
    // The warning is still there, so this call passes true to get beyond it and reach the
    // cancelled flag.
    EXPECT_EQ(analyzeMix(bundle, mix, 1, 0, 1000, false, true, cancel).audio.message,
              QStringLiteral("Bundle changed or analysis cancelled."));
}

TEST_F(BundleAnalysis, BundleChangedBeforeTheEndWithholdsTheFigures) {
    const fs::path added = root / "notes.txt";
    // The change comes late in the job, at the point before the final check, so the figures must
    // be held back even though the bundle was unchanged at the start.
    setBundleJobProbe([added](BundleJobPoint point, const QString &) {
        if (point == BundleJobPoint::AnalysisBeforeFinalCheck) lyrotest::writeText(added, "added");
    });
    const BundleJobResult result = analyzeMix(bundle, mix, 1, 1000, 3000, false, false, {});
    EXPECT_FALSE(result.audio.ok);
    EXPECT_EQ(result.audio.message, QStringLiteral("Bundle changed during analysis."));
    EXPECT_TRUE(result.audio.channels.isEmpty());
}

} // namespace
