// One edit of the audio editor on a 64-span plan, as the waveform timeline
// sees it: the edit applied, the 2,048 display peaks rebuilt and the span
// list read. Beside it, the display-peak rule as a reader would first write
// it down (every bucket, every span, every peak index it covers), at 64 spans
// and at one. The budget is one frame at 60 Hz, 16.7 ms.
//
// The editor prepares a real waveform: ffmpeg makes ten minutes of tone and
// the editor's own job decodes it.
#include "document/audio_document.h"
#include "document/audio_editor.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

constexpr qint64 kSourceMs = 600'000;

bool waitFor(const std::function<bool()> &done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 120'000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

struct Span {
    qint64 start;
    qint64 end;
};

std::vector<Span> planSpans(const AudioEditor &editor) {
    std::vector<Span> spans;
    for (const QVariant &row : editor.regions()) {
        const QVariantMap map = row.toMap();
        spans.push_back({map.value("sourceStart").toLongLong(), map.value("sourceEnd").toLongLong()});
    }
    return spans;
}

// The display-peak rule, literally.
std::vector<double> literalPeaks(const std::vector<double> &source, qint64 sourceMs, const std::vector<Span> &spans) {
    qint64 total = 0;
    for (const Span &span : spans) total += span.end - span.start;
    const double length = static_cast<double>(total);
    const double n = static_cast<double>(source.size());
    const double duration = static_cast<double>(sourceMs);
    std::vector<double> peaks(2048, 0.0);
    for (int b = 0; b < 2048; ++b) {
        const double from = b * length / 2048;
        const double to = (b + 1) * length / 2048;
        qint64 o = 0;
        for (const Span &span : spans) {
            const double start = static_cast<double>(span.start);
            const double spanFrom = static_cast<double>(o);
            const double spanTo = static_cast<double>(o + span.end - span.start);
            o += span.end - span.start;
            const double g = std::max(from, spanFrom);
            const double f = std::min(to, spanTo);
            if (!(g < f)) continue;
            const auto last = static_cast<qsizetype>(source.size()) - 1;
            const qsizetype first =
                std::clamp<qsizetype>(static_cast<qsizetype>(std::floor((start + g - spanFrom) / duration * n)), 0, last);
            const qsizetype end = std::clamp<qsizetype>(
                static_cast<qsizetype>(std::ceil((start + f - spanFrom) / duration * n)) - 1, first, last);
            for (qsizetype j = first; j <= end; ++j)
                peaks[static_cast<std::size_t>(b)] = std::max(peaks[static_cast<std::size_t>(b)],
                                                             source[static_cast<std::size_t>(j)]);
        }
    }
    return peaks;
}

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("tone.wav"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i",
                  "aevalsrc=0.5*sin(2*PI*(200+10*floor(t))*t):s=8000:d=600", "-c:a", "pcm_s16le", file});
    if (!ffmpeg.waitForFinished(120'000) || ffmpeg.exitCode() != 0) {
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
    std::vector<double> source;
    for (const QVariant &peak : editor.peaks()) source.push_back(peak.toDouble());

    // 63 gaps cut out of the source leave 64 spans.
    for (int i = 63; i >= 1; --i) {
        const qint64 at = i * (kSourceMs / 64);
        editor.select(at, at + 1000);
        editor.removeSelection();
    }
    if (editor.regions().size() != 64) {
        std::fprintf(stderr, "the plan has %lld spans, not 64\n", static_cast<long long>(editor.regions().size()));
        return 1;
    }
    const std::vector<Span> sixtyFour = planSpans(editor);
    const std::vector<Span> one{{0, kSourceMs}};

    // Shortens the tenth span at its start, or undoes that: one edit each time.
    benchmark::RegisterBenchmark("editorEditAt64Spans", [&](benchmark::State &state) {
        const QVariantMap tenth = editor.regions().at(10).toMap();
        const qint64 start = tenth.value("start").toLongLong();
        bool cut = true;
        for (auto _ : state) {
            if (cut) {
                editor.select(start, start + 50);
                editor.removeSelection();
            } else {
                editor.undo();
            }
            cut = !cut;
            benchmark::DoNotOptimize(editor.regions());
            benchmark::DoNotOptimize(editor.peaks());
        }
        if (!cut) editor.undo();
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("literalPeaksAt64Spans", [&](benchmark::State &state) {
        for (auto _ : state) benchmark::DoNotOptimize(literalPeaks(source, kSourceMs, sixtyFour));
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("literalPeaksAtOneSpan", [&](benchmark::State &state) {
        for (auto _ : state) benchmark::DoNotOptimize(literalPeaks(source, kSourceMs, one));
    })->Unit(benchmark::kMicrosecond);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    dir.remove();
    std::fflush(nullptr);
    // libpulse can abort in its exit clean-up; nothing is left to tear down.
    std::_Exit(0);
}
