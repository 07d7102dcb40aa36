// Play on a reordered plan: from the editor's togglePlayback until the
// document's player is playing the processed preview it renders (export
// worker: identity check, measurement decode, render, ffprobe checks,
// publication, then the player's load and the pending seek). Beside it, the
// plain ffmpeg work under it: the plan's graph rendered to 24-bit PCM, and the
// same graph decoded to floats as the measurement does. The aim is the render
// plus the decode plus 0.4 s.
//
// The source is three minutes of MP3 with three reordered spans. The player
// needs an audio output: run it with the null sink of the document suites,
// PULSE_SERVER=unix:<folder>/native after tests/bundle/pulse_null_sink.sh setup <folder>.
#include "document/audio_document.h"
#include "document/audio_editor.h"
#include "media/edit_timeline.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

bool waitFor(const std::function<bool()> &done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 120'000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

bool runFfmpeg(const QStringList &args) {
    QProcess ffmpeg;
    ffmpeg.setStandardOutputFile(QProcess::nullDevice());
    ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{"-hide_banner", "-v", "error", "-y"} + args);
    return ffmpeg.waitForFinished(120'000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("song.mp3"));
    if (!runFfmpeg({"-f", "lavfi", "-i", "aevalsrc=0.4*sin(2*PI*(200+10*floor(t))*t):s=44100:d=180:c=stereo", "-c:a",
                    "libmp3lame", "-q:a", "2", file})) {
        std::fprintf(stderr, "ffmpeg could not make the source\n");
        return 1;
    }

    AudioDocument document(nullptr, false);
    document.setVolume(0);
    AudioEditor editor(&document);
    document.requestOpen(QUrl::fromLocalFile(file));
    if (!waitFor([&] { return document.loaded() && !document.busy(); })) return 1;
    editor.prepare();
    if (!waitFor([&] { return editor.ready() && !editor.busy(); })) return 1;
    // The middle minute moved to the front: three spans out of source order.
    editor.select(60'000, 120'000);
    editor.cut();
    editor.select(0, 0);
    editor.paste();
    if (editor.regions().size() != 3 || !editor.requiresProcessedPreview()) {
        std::fprintf(stderr, "the plan is not three reordered spans: %s\n", qPrintable(editor.status()));
        return 1;
    }
    tonewright::EditList spans;
    for (const QVariant &row : editor.regions()) {
        const QVariantMap map = row.toMap();
        spans.append({map.value("sourceStart").toLongLong(), map.value("sourceEnd").toLongLong()});
    }
    const QString graph = tonewright::buildEditFilterGraph(spans, tonewright::EditEffects{});

    benchmark::RegisterBenchmark("editorPlayReorderedUntilPlaying", [&](benchmark::State &state) {
        double rendered = 0;
        for (auto _ : state) {
            QElapsedTimer clock;
            clock.start();
            editor.togglePlayback();
            // The preview job's share: until its result is applied.
            if (waitFor([&] { return !editor.busy(); })) rendered += double(clock.nsecsElapsed()) / 1e6;
            if (!waitFor([&] { return document.playing(); })) {
                state.SkipWithError(qPrintable(QStringLiteral("never played: ") + editor.status()));
                return;
            }
            state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
            // Back to the file for the next round: an applied plan change
            // discards the preview, its undo restores the plan.
            editor.stop();
            editor.setEffects(-1, 0, 0);
            editor.undo();
            editor.scrubOutput(0);
        }
        state.counters["previewJobMs"] = rendered / double(state.iterations());
    })->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

    const QString rendered = dir.filePath(QStringLiteral("render.wav"));
    benchmark::RegisterBenchmark("ffmpegRender", [&](benchmark::State &state) {
        for (auto _ : state) {
            if (!runFfmpeg({"-i", file, "-filter_complex", graph, "-map", "[out]", "-c:a", "pcm_s24le", rendered}))
                state.SkipWithError("render failed");
        }
    })->Iterations(5)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ffmpegMeasurementDecode", [&](benchmark::State &state) {
        for (auto _ : state) {
            if (!runFfmpeg({"-i", file, "-filter_complex", graph, "-map", "[out]", "-f", "f32le", "-c:a", "pcm_f32le",
                            "-"}))
                state.SkipWithError("decode failed");
        }
    })->Iterations(5)->Unit(benchmark::kMillisecond);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    document.stopPlayback();
    std::fflush(nullptr);
    // libpulse can abort in its exit clean-up; nothing is left to tear down.
    std::_Exit(0);
}
