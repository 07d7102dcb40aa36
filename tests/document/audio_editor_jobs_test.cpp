// The audio editor's jobs over a real document and the real media workers:
// the export judged by ffmpeg against the plan rendered with atrim/concat,
// the protected original, the draft's metadata in the export, peak
// normalisation, the frozen selection analysis, and the processed preview's
// private folder.
#include "audio_editor_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QUrl>

#include <string>
#include <vector>

using audioeditortest::kSteppedTone;
using audioeditortest::previewFolders;
using audioeditortest::sourceSpans;
using audioeditortest::Spans;
using audioeditortest::tool;
using documenttest::waitFor;

namespace {

// Runs the editor's background jobs on a ten-second stepped tone and judges the results with
// separately started ffmpeg, ffprobe and sha256sum processes. A case opens and prepares the
// source, edits the plan, starts a job and calls settle before it reads the outcome, because
// status and busy state change while the job runs. sourceSpans gives the plan as source ranges in
// milliseconds, planMd5 renders those ranges without the editor, and decodedMd5 hashes what the
// editor wrote, so equal hashes mean equal decoded audio.
const QString kProtected =
    QStringLiteral("Choose a new filename in an existing folder. Originals and existing files are protected.");
const QString kWouldClip = QStringLiteral("Export would clip. Lower Gain or use Peak Normalize. Original preserved.");
const QString kNoFolder = QStringLiteral("Cannot create temporary preview folder.");
const QString kPreviewReady = QStringLiteral("Processed preview ready · Play auditions cuts, gain and fades.");

std::string trimmed(const std::string &text) { return QString::fromStdString(text).trimmed().toStdString(); }

// The md5 of what ffmpeg decodes from `file`, after `filters` when given.
std::string decodedMd5(const QString &file, const std::vector<std::string> &filters = {}) {
    // The md5 muxer hashes decoded samples, by default as 16-bit PCM, so a 24-bit WAV, a FLAC and
    // the source can be compared although their bytes differ.
    std::vector<std::string> args{"-hide_banner", "-v", "error", "-i", file.toStdString()};
    args.insert(args.end(), filters.begin(), filters.end());
    args.insert(args.end(), {"-f", "md5", "-"});
    const lyrotest::ProcessResult run = lyrotest::runProcess(tool("ffmpeg"), args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return trimmed(run.out);
}

// The plan rendered by ffmpeg alone: one atrim per span, joined by concat.
std::string planMd5(const QString &source, const Spans &spans) {
    // For spans {2000,3000} and {0,1000} the graph cuts 2.000000 to 3.000000 as s0 and 0.000000 to
    // 1.000000 as s1, then ends with [s0][s1]concat=n=2:v=0:a=1[out].
    std::string graph;
    std::string labels;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        // Dividing as double keeps the milliseconds: 500 becomes 0.500000, where integer division
        // would give 0. asetpts restarts each piece at time zero, because atrim leaves the source
        // timestamps in place and concat expects segments that start at zero.
        graph += "[0:a]atrim=start=" + std::to_string(double(spans[i].first) / 1000) +
                 ":end=" + std::to_string(double(spans[i].second) / 1000) + ",asetpts=PTS-STARTPTS[s" +
                 std::to_string(i) + "];";
        labels += "[s" + std::to_string(i) + "]";
    }
    // concat joins in label order, which is plan order, so spans that run backwards in the source
    // come out in the edited order.
    graph += labels + "concat=n=" + std::to_string(spans.size()) + ":v=0:a=1[out]";
    return decodedMd5(source, {"-filter_complex", graph, "-map", "[out]"});
}

// The output options drop section wrappers and key names, so asking for one entry gives just its
// value, such as 9.000000.
std::string probe(const QString &file, const char *entries) {
    const lyrotest::ProcessResult run = lyrotest::runProcess(
        tool("ffprobe"), {"-v", "error", "-show_entries", entries, "-of", "default=nw=1:nk=1", file.toStdString()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return trimmed(run.out);
}

// Hashes the whole file, tags included, so it notices a metadata change that decodedMd5 would
// miss. The tool prints 64 hex digits before the file name, and only those are kept.
std::string sha256sum(const QString &file) {
    const lyrotest::ProcessResult run = lyrotest::runProcess(tool("sha256sum"), {file.toStdString()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return run.out.substr(0, 64);
}

class AudioEditorJobs : public audioeditortest::AudioEditorTest {
protected:
    // Cut [2000,3000], paste it at 0, delete output [2000,3000]: 9 s of
    // source in a new order.
    void reorder() {
        // Step by step from {0,10000}: the cut leaves {0,2000} and {3000,10000}, the paste puts
        // {2000,3000} in front, and output 2000 to 3000 then plays source 1000 to 2000. Removing
        // that leaves 1 + 1 + 7 seconds.
        editor->select(2000, 3000);
        editor->cut();
        editor->select(0, 0);
        editor->paste();
        editor->select(2000, 3000);
        editor->removeSelection();
        ASSERT_EQ(sourceSpans(*editor), (Spans{{2000, 3000}, {0, 1000}, {3000, 10000}}));
    }

    // Exports to `name` in the case's folder and waits; the exported path
    // (empty when the export failed).
    QString exportAs(const QString &name) {
        QSignalSpy exported(editor.get(), &AudioEditor::exported);
        editor->exportTo(QUrl::fromLocalFile(path(name)));
        // Holds for the refused paths tested below as well: they start a job and are turned down
        // in it, so this helper fits only targets that are local files.
        EXPECT_TRUE(editor->busy());
        EXPECT_TRUE(settle());
        return exported.isEmpty() ? QString() : exported.first().first().toString();
    }
};

TEST_F(AudioEditorJobs, ExportRendersThePlanAndKeepsTheOriginal) {
    openPrepared();
    const QString source = document->filePath();
    const std::string before = sha256sum(source);
    const QString other = makeWav(QStringLiteral("other.wav"), kSteppedTone);
    document->requestFiles(documenttest::fileUrls({source, other}), false);
    reorder();
    ASSERT_TRUE(editor->edited());

    QSignalSpy exported(editor.get(), &AudioEditor::exported);
    editor->exportTo(QUrl::fromLocalFile(path(QStringLiteral("out.wav"))));
    EXPECT_EQ(editor->status(), "Rendering and verifying audio export…");
    EXPECT_TRUE(document->busy());
    // Nothing reaches the plan while the job runs.
    editor->select(0, 500);
    editor->removeSelection();
    // Dropped rather than queued: after settle there is one exported signal and no second.wav.
    editor->exportTo(QUrl::fromLocalFile(path(QStringLiteral("second.wav"))));
    ASSERT_TRUE(settle());

    const QString out = path(QStringLiteral("out.wav"));
    ASSERT_EQ(exported.count(), 1) << editor->status().toStdString();
    EXPECT_EQ(exported.first().first().toString(), QFileInfo(out).absoluteFilePath());
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("second.wav"))));
    EXPECT_EQ(editor->status(), "Exported out.wav");
    // The export clears the edited mark but leaves the plan in place, so the spans are still the
    // reordered ones.
    EXPECT_FALSE(editor->edited());
    EXPECT_EQ(sourceSpans(*editor), (Spans{{2000, 3000}, {0, 1000}, {3000, 10000}}));
    EXPECT_EQ(probe(out, "format=duration"), "9.000000");
    EXPECT_EQ(probe(out, "stream=codec_name"), "pcm_s24le");
    EXPECT_EQ(decodedMd5(out), planMd5(source, sourceSpans(*editor)));
    EXPECT_EQ(sha256sum(source), before);

    // The export is the new unedited state: leaving the file asks nothing.
    QSignalSpy unsaved(document.get(), &AudioDocument::unsavedChanges);
    QSignalSpy finished(document.get(), &AudioDocument::operationFinished);
    document->selectFile(1);
    ASSERT_TRUE(finishedAs(finished, QStringLiteral("open"), true));
    EXPECT_EQ(unsaved.count(), 0);
    EXPECT_EQ(document->filePath(), other);
}

TEST_F(AudioEditorJobs, RefusedExportsKeepTheEdit) {
    openPrepared();
    editor->select(1000, 2000);
    editor->removeSelection();
    QFile taken(path(QStringLiteral("taken.wav")));
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.write("not audio");
    taken.close();

    const struct {
        const char *name;
        QString file;
        QString status;
    } cases[] = {
        {"an existing file", QStringLiteral("taken.wav"), kProtected},
        {"the source itself", QStringLiteral("src.wav"), kProtected},
        {"a missing folder", QStringLiteral("missing/out.wav"), kProtected},
        {"another format", QStringLiteral("out.OGG"), QStringLiteral("Export with a .wav, .flac or .mp3 extension.")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exportAs(c.file), QString());
        EXPECT_EQ(editor->status(), c.status);
        EXPECT_TRUE(editor->edited());
        EXPECT_TRUE(editor->canUndo());
    }
    EXPECT_EQ(QFile(path(QStringLiteral("taken.wav"))).size(), 9);
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("out.OGG"))));

    // Not a local file: nothing starts.
    editor->exportTo(QUrl(QStringLiteral("https://example.com/out.wav")));
    // Refused before a job exists, unlike the table's cases, which is why exportAs with its busy
    // check is not used here.
    EXPECT_FALSE(editor->busy());
    EXPECT_FALSE(document->busy());
}

TEST_F(AudioEditorJobs, FlacExportCarriesTheDraftTitle) {
    openPrepared();
    editor->select(0, 4000);
    editor->trim();
    ASSERT_TRUE(document->setField(QStringLiteral("title"), QStringLiteral("Draft chorus")));
    const QString out = exportAs(QStringLiteral("chorus.flac"));
    ASSERT_FALSE(out.isEmpty()) << editor->status().toStdString();
    EXPECT_EQ(probe(out, "format_tags=title"), "Draft chorus");
    EXPECT_EQ(probe(out, "stream=codec_name"), "flac");
    // FLAC is lossless, so its decoded audio can match the plan's md5 exactly; a lossy format
    // could not be checked this way.
    EXPECT_EQ(decodedMd5(out), planMd5(document->filePath(), {{0, 4000}}));
    // Only the export carries the draft: the source was not written.
    EXPECT_TRUE(document->dirty());
}

TEST_F(AudioEditorJobs, ExportsFollowAWriteAndARename) {
    openPrepared();
    editor->select(1000, 2000);
    editor->removeSelection();

    QSignalSpy requested(document.get(), &AudioDocument::writeConfirmationRequested);
    QSignalSpy finished(document.get(), &AudioDocument::operationFinished);
    ASSERT_TRUE(document->setField(QStringLiteral("title"), QStringLiteral("Written")));
    document->requestWriteMetadata();
    ASSERT_EQ(requested.count(), 1);
    document->confirmWriteMetadata();
    ASSERT_TRUE(finishedAs(finished, QStringLiteral("write"), true)) << document->errorText().toStdString();
    const QString afterWrite = exportAs(QStringLiteral("after-write.wav"));
    ASSERT_FALSE(afterWrite.isEmpty()) << editor->status().toStdString();
    // The write changed the source file under an existing plan. The spans still fit because new
    // tags do not move the audio, and the expected render reads the rewritten file.
    EXPECT_EQ(decodedMd5(afterWrite), planMd5(document->filePath(), {{0, 1000}, {2000, 10000}}));

    editor->select(0, 500);
    editor->removeSelection();
    const QString moved = path(QStringLiteral("moved.wav"));
    // The file moves on disk first and the document is told afterwards. filePath still gives the
    // old name while the pair is built, so it can serve as the pair's first half.
    ASSERT_TRUE(QFile::rename(document->filePath(), moved));
    document->acceptRenames({{document->filePath(), moved}});
    const QString afterRename = exportAs(QStringLiteral("after-rename.wav"));
    ASSERT_FALSE(afterRename.isEmpty()) << editor->status().toStdString();
    EXPECT_EQ(decodedMd5(afterRename), planMd5(moved, {{500, 1000}, {2000, 10000}}));
}

TEST_F(AudioEditorJobs, NormalizeSetsTheGainOnce) {
    openPrepared();
    // The target is −1 dBFS. 20·log10(0.5) is −6.02, and −1 − (−6.02) gives the 5.02 dB expected
    // below.
    editor->normalize(-1);
    EXPECT_EQ(editor->status(), "Measuring peak at the original sample rate…");
    ASSERT_TRUE(settle());
    // The tone peaks at 0.5 (−6.02 dBFS) at its own rate.
    EXPECT_NEAR(editor->gainDb(), 5.02, 0.005);
    EXPECT_EQ(editor->status(), "Peak measured at native rate · gain set to 5.02 dB. Preview to listen.");
    EXPECT_TRUE(editor->edited());

    // Measuring again gives the same gain, so the peak is taken without the gain already set;
    // otherwise the second result would be near 0 dB. The unchanged value adds no undo step, and a
    // single undo empties the history.
    editor->normalize(-1);
    ASSERT_TRUE(settle());
    EXPECT_EQ(editor->status(), "Peak measured at native rate · gain set to 5.02 dB. Preview to listen.");
    editor->undo();
    EXPECT_EQ(editor->gainDb(), 0);
    EXPECT_FALSE(editor->canUndo());

    editor->normalize(-30);
    ASSERT_TRUE(settle());
    EXPECT_EQ(editor->status(), "Choose a peak target from −24 to −0.1 dBFS.");
    EXPECT_EQ(editor->gainDb(), 0);
}

TEST_F(AudioEditorJobs, AnalysisIsFrozenToItsSelection) {
    openPrepared();
    editor->select(1000, 2000);
    editor->analyzeSelection();
    EXPECT_EQ(editor->status(), "Analyzing selection at the native sample rate…");
    // Stale until the result arrives: metrics holds just the request meanwhile, as the comparison
    // below shows.
    EXPECT_TRUE(editor->metricsStale());
    const QVariantMap request{
        {"start", qlonglong(1000)}, {"end", qlonglong(2000)}, {"processed", false}, {"file", "src.wav"},
        {"sourceSha256", QString::fromStdString(sha256sum(document->filePath()))},
        {"gainDb", 0.0}, {"fadeIn", qlonglong(0)}, {"fadeOut", qlonglong(0)},
    };
    EXPECT_EQ(editor->metrics(), request);
    ASSERT_TRUE(settle());

    EXPECT_EQ(editor->status(), "Selection analysis ready · frozen to this range and audio plan.");
    EXPECT_FALSE(editor->metricsStale());
    // The analysis reports a bin centre, not the true pitch: 14 × 44100 / 2048 is 301.46 Hz. Bin
    // 13 would be 279.93 Hz, far outside the tolerance.
    const QVariantMap metrics = editor->metrics();
    // The second second is a 300 Hz tone: bin 14 of 2,048 at 44.1 kHz.
    EXPECT_NEAR(metrics.value("frequency").toMap().value("dominantHz").toDouble(), 301.46, 0.005);
    EXPECT_EQ(metrics.value("sampleRate").toInt(), 44100);
    EXPECT_EQ(metrics.value("channels").toList().size(), 2);
    EXPECT_EQ(metrics.value("start").toLongLong(), 1000);

    QSignalSpy changed(editor.get(), &AudioEditor::metricsChanged);
    editor->select(4000, 5000);
    EXPECT_TRUE(editor->metricsStale());
    EXPECT_EQ(changed.count(), 1);

    // A failed analysis keeps what was asked for.
    editor->setEffects(-6, 100, 0);
    ASSERT_EQ(editor->gainDb(), -6);
    editor->analyzeSelection(true, 5);
    ASSERT_TRUE(settle());
    EXPECT_EQ(editor->status(), "Unsupported channel/rate or invalid analysis range.");
    EXPECT_TRUE(editor->metricsStale());
    // Starts from the first request because the file name and source hash have not changed.
    // Whole-map equality also proves that the earlier figures, such as the dominant frequency, are
    // gone.
    QVariantMap asked = request;
    asked.insert("start", qlonglong(4000));
    asked.insert("end", qlonglong(5000));
    asked.insert("processed", true);
    asked.insert("gainDb", -6.0);
    asked.insert("fadeIn", qlonglong(100));
    EXPECT_EQ(editor->metrics(), asked);
}

TEST_F(AudioEditorJobs, ThePreviewLivesInAPrivateFolder) {
    openPrepared();
    const QUrl file = QUrl::fromLocalFile(document->filePath());
    reorder();
    editor->preview();
    EXPECT_EQ(editor->status(), "Rendering processed preview…");
    ASSERT_TRUE(settle());
    EXPECT_EQ(editor->status(), kPreviewReady);
    EXPECT_TRUE(document->isProcessedPreview());
    const QStringList folders = previewFolders();
    ASSERT_EQ(folders.size(), 1);
    const QStringList files{QDir(folders.first()).filePath(QStringLiteral("preview.wav"))};
    // Hidden entries are listed too, so a leftover temporary file beside the preview would fail
    // the check.
    EXPECT_EQ(QDir(folders.first()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"preview.wav"});
    EXPECT_EQ(document->playerForTests().source(), QUrl::fromLocalFile(files.first()));
    EXPECT_EQ(decodedMd5(files.first()), planMd5(document->filePath(), sourceSpans(*editor)));
    // A preview is not an export.
    EXPECT_TRUE(editor->edited());

    // Too loud to render: the player goes back to the file.
    editor->setEffects(20, 0, 0);
    // Changing the effects is enough to drop the preview and its folder, before a new render is
    // asked for.
    EXPECT_FALSE(document->isProcessedPreview());
    EXPECT_EQ(previewFolders(), QStringList{});
    // +20 dB multiplies by 10, so the tone's peak of 0.5 would reach 5.0, well over full scale.
    editor->preview();
    ASSERT_TRUE(settle());
    EXPECT_EQ(editor->status(), kWouldClip);
    EXPECT_FALSE(document->isProcessedPreview());
    EXPECT_EQ(document->playerForTests().source(), file);
    EXPECT_EQ(previewFolders(), QStringList{});
}

TEST_F(AudioEditorJobs, AMetadataWriteDiscardsThePreviewButKeepsThePlan) {
    openPrepared();
    reorder();
    editor->preview();
    ASSERT_TRUE(settle());
    ASSERT_TRUE(document->isProcessedPreview());
    ASSERT_EQ(previewFolders().size(), 1);

    QSignalSpy requested(document.get(), &AudioDocument::writeConfirmationRequested);
    QSignalSpy finished(document.get(), &AudioDocument::operationFinished);
    ASSERT_TRUE(document->setField(QStringLiteral("title"), QStringLiteral("Written")));
    document->requestWriteMetadata();
    ASSERT_EQ(requested.count(), 1);
    document->confirmWriteMetadata();
    ASSERT_TRUE(finishedAs(finished, QStringLiteral("write"), true)) << document->errorText().toStdString();
    // The preview was rendered before the write, so it goes; the spans refer to times that new
    // tags do not change, so they stay.
    EXPECT_FALSE(document->isProcessedPreview());
    EXPECT_EQ(previewFolders(), QStringList{});
    EXPECT_EQ(sourceSpans(*editor), (Spans{{2000, 3000}, {0, 1000}, {3000, 10000}}));
    EXPECT_TRUE(editor->edited());
}

// The fake ffmpeg marks that the measurement began and then waits to be killed.
TEST_F(AudioEditorJobs, ACancelledPreviewLeavesThePlayerOnTheFile) {
    const QString file = makeWav(QStringLiteral("src.wav"), kSteppedTone);
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("bin")));
    const QString marker = path(QStringLiteral("measuring"));
    {
        // The inner scope closes the script before it is run; Linux refuses to execute a file that
        // is still open for writing.
        QFile script(path(QStringLiteral("bin/ffmpeg")));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // The redirection creates the marker, then exec turns the shell itself into sleep. Killing
        // the started process therefore leaves no child behind for the childCommands check to
        // find.
        script.write("#!/bin/sh\n: > '" + marker.toUtf8() + "'\nexec sleep 600\n");
    }
    ASSERT_TRUE(QFile::setPermissions(path(QStringLiteral("bin/ffmpeg")),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray realPath = qgetenv("PATH");

    const struct {
        const char *name;
        bool close;
    } cases[] = {{"cancel", false}, {"close the window", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A marker left by the first case would let the wait below succeed before the second fake
        // had started.
        QFile::remove(marker);
        openSource(file);
        prepare();
        reorder();
        // The close waits for the job, then asks about the unexported edit.
        QSignalSpy unsaved(document.get(), &AudioDocument::unsavedChanges);
        // Swapped in only after the source is opened, prepared and edited, so the fake meets just
        // the render. The real folders stay behind it in the path, where the script finds sleep.
        qputenv("PATH", dir.filePath(QStringLiteral("bin")).toUtf8() + ':' + realPath);
        // Play on a reordered plan renders first, then plays.
        editor->togglePlayback();
        ASSERT_TRUE(editor->busy());
        // Waiting for the marker makes sure the cancel or close meets a running process, not a job
        // that has yet to start one.
        ASSERT_TRUE(waitFor([&] { return QFile::exists(marker); }));
        EXPECT_EQ(previewFolders().size(), 1);
        if (c.close) {
            document->requestClose();
        } else {
            editor->cancel();
        }
        ASSERT_TRUE(settle());
        // The second case opens and prepares its source again, which must not run the fake.
        qputenv("PATH", realPath);
        EXPECT_EQ(editor->status(), "Peak measurement cancelled or exceeded its bounds.");
        EXPECT_FALSE(document->isProcessedPreview());
        EXPECT_EQ(previewFolders(), QStringList{});
        // Closing with an unexported edit asks once; a plain cancel does not try to leave the file
        // and asks nothing.
        EXPECT_EQ(unsaved.count(), c.close ? 1 : 0);
        EXPECT_EQ(audioeditortest::childCommands(), std::vector<std::string>{});
        EXPECT_FALSE(document->playing());
        EXPECT_TRUE(editor->edited());
    }
}

TEST_F(AudioEditorJobs, NoPreviewWithoutATemporaryFolder) {
    openPrepared();
    reorder();
    const QByteArray temp = qgetenv("TMPDIR");
    // A folder cannot be created beneath a regular file, and this holds even for root, whom
    // permission bits would not stop.
    const QString plainFile = path(QStringLiteral("plain"));
    QFile plain(plainFile);
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    // The listing of the root is compared at the end, to show that a failed folder did not send
    // the preview there instead.
    const QStringList rootBefore = QDir(QStringLiteral("/")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    const struct {
        const char *name;
        QString tmpdir;
    } cases[] = {
        {"a regular file", plainFile},
        {"a missing folder", path(QStringLiteral("gone"))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        qputenv("TMPDIR", c.tmpdir.toUtf8());
        // Fails inside the call, with no job started, so there is nothing to settle before the
        // checks.
        editor->preview();
        EXPECT_EQ(editor->status(), kNoFolder);
        EXPECT_FALSE(editor->busy());
        EXPECT_FALSE(document->busy());
        // Play on a reordered plan needs the preview too.
        editor->togglePlayback();
        EXPECT_FALSE(editor->busy());
        EXPECT_FALSE(document->playing());
    }
    qputenv("TMPDIR", temp);
    EXPECT_EQ(QDir(QStringLiteral("/")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), rootBefore);
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("gone"))));
    EXPECT_EQ(previewFolders(), QStringList{});
}

} // namespace
