// The audio editor over a real document and the real waveform job: the
// interface QML sees, the prepared waveform, cuts, trims, pastes, undo,
// effects and the clipboard token, the display peaks, the reaction to
// document changes, and cancelling the waveform at each of its stages.
#include "audio_editor_fixture.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QMimeData>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QThread>
#include <QThreadPool>
#include <QUuid>

#include <algorithm>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using audioeditortest::childCommands;
using audioeditortest::kSteppedTone;
using audioeditortest::sourceSpans;
using audioeditortest::Spans;
using documenttest::waitFor;

namespace {

const QString kPrepared = QStringLiteral("Drag to select · right-click for edits · timeline follows the output.");
const QString kLimit = QStringLiteral("Keep 10 ms to 12 hours of audio, in no more than 64 clips.");
// The minus before 60 is U+2212, not an ASCII hyphen, and the statuses are compared character for
// character, so a retyped string that looks the same would fail.
const QString kEffectsRefused = QStringLiteral("Gain must be −60 to +24 dB; each fade must fit within output length.");
const QString kNoClip =
    QStringLiteral("Copy audio from this file first. External and previous-file clips are not admitted.");
const QString kUnprepared = QStringLiteral("Waveform is prepared when Audio opens.");
// The format under which the editor puts its clip token on the clipboard. The clipboard test reads
// the token back under this name and later offers an old token under the same name.
const QString kClipType = QStringLiteral("application/x-lyro-tonewright-session-clip");

// Five seconds of tone, then five of silence.
const char kToneThenSilence[] = "aevalsrc=0.5*sin(2*PI*440*t)*lt(t\\,5):s=44100:d=10:c=stereo";

// Both ends are output milliseconds. Equal ends stand for a cursor point with nothing selected, as
// in {2000, 2000} after a delete that began at 2000.
std::pair<qint64, qint64> selection(const AudioEditor &editor) {
    return {editor.selectionStart(), editor.selectionEnd()};
}

// The display-peak rule as written: for each of 2,048 buckets over the
// output, the largest source peak of every span part the bucket plays.
std::vector<double> literalDisplayPeaks(const QVariantList &source, qint64 sourceMs, const Spans &spans) {
    qint64 total = 0;
    for (const auto &[start, end] : spans) total += end - start;
    const double n = double(source.size());
    std::vector<double> peaks(2048, 0.0);
    for (int b = 0; b < 2048; ++b) {
        // Bucket b covers output time from `from` up to `to`, kept fractional because the output
        // length seldom divides evenly: with 9,000 ms of output, bucket 1 runs from about 4.39 to
        // 8.79 ms.
        const double from = b * double(total) / 2048;
        const double to = (b + 1) * double(total) / 2048;
        qint64 o = 0;
        for (const auto &[start, end] : spans) {
            // g and f bound the part of the bucket that falls inside this span, still in output
            // time. A bucket lying across a join gets such a part from more than one span, and the
            // maximum is taken over all of them.
            const double g = std::max(from, double(o));
            const double f = std::min(to, double(o + end - start));
            // Turns output time into source time. With spans 0–2000 and 3000–10000, the second
            // begins at output 2000, so the shift is 1000 and output 2500 reads source 3500. It
            // has to be taken before o moves on to the next span.
            const double shift = double(start) - double(o);
            // Advances before the empty-part test below, because a span the bucket misses still
            // takes up output time and later spans depend on it.
            o += end - start;
            if (!(g < f)) continue;
            // Rounding the start down and the end up includes each source peak the part touches.
            // For a trim to 4000–6000, bucket 1024 starts at source 5000 ms and ends near 5000.98,
            // which is 1024 to about 1024.2 in peak units, so first and last are both 1024.
            const auto first = std::clamp<qsizetype>(qsizetype(std::floor((shift + g) / double(sourceMs) * n)), 0,
                                                     source.size() - 1);
            // The end is exclusive, hence the minus one: an end exactly on index 1024 reads up to
            // 1023. The lower clamp at `first` makes even a very narrow part read one peak.
            const auto last = std::clamp<qsizetype>(qsizetype(std::ceil((shift + f) / double(sourceMs) * n)) - 1,
                                                    first, source.size() - 1);
            for (qsizetype j = first; j <= last; ++j)
                peaks[std::size_t(b)] = std::max(peaks[std::size_t(b)], source.at(j).toDouble());
        }
    }
    return peaks;
}

// Unpacks the variants so that whole lists can be compared as plain doubles with the literal
// rule's result.
std::vector<double> values(const QVariantList &list) {
    std::vector<double> out;
    for (const QVariant &value : list) out.push_back(value.toDouble());
    return out;
}

// Adds no members. It gives these tests their own suite name and inherits the teardown that
// destroys the editor before its document and then checks that no child process remains.
class AudioEditorEdits : public audioeditortest::AudioEditorTest {};

TEST_F(AudioEditorEdits, OffersExactlyTheEditorInterface) {
    const QMetaObject &meta = AudioEditor::staticMetaObject;
    QStringList signalNames;
    QSet<QString> invokables;
    // Starting at methodOffset leaves out what QObject itself declares, so the lists below hold
    // the editor's own members.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        // Signals are kept as a list, so their declaration order counts too. Invokables go into a
        // set, where order does not matter and overloads or default-argument variants fold into
        // one name. Non-public methods are passed over.
        if (method.methodType() == QMetaMethod::Signal) signalNames.append(QString::fromLatin1(method.name()));
        else if (method.access() == QMetaMethod::Public) invokables.insert(QString::fromLatin1(method.name()));
    }
    EXPECT_EQ(signalNames, (QStringList{"metricsChanged", "changed", "selectionChanged", "exported",
                                        "positionChanged", "clipboardChanged"}));
    EXPECT_EQ(invokables, (QSet<QString>{"invalidateAnalysis", "analyzeSelection", "copySelection", "paste",
                                         "removeSelection", "scrubOutput", "togglePlayback", "stop",
                                         "previewSelection", "prepare", "select", "setSelectionDuration", "trim",
                                         "cut", "undo", "redo", "reset", "exportTo", "cancel", "scrub", "setEffects",
                                         "normalize", "preview", "originalPreview"}));

    const struct {
        const char *name;
        const char *type;
        const char *notify;
    } properties[] = {
        {"metrics", "QVariantMap", "metricsChanged"},   {"metricsStale", "bool", "metricsChanged"},
        {"peaks", "QVariantList", "changed"},           {"regions", "QVariantList", "changed"},
        {"sourceDuration", "qlonglong", "changed"},     {"outputDuration", "qlonglong", "changed"},
        {"selectionStart", "qlonglong", "selectionChanged"}, {"selectionEnd", "qlonglong", "selectionChanged"},
        {"ready", "bool", "changed"},                   {"edited", "bool", "changed"},
        {"canUndo", "bool", "changed"},                 {"canRedo", "bool", "changed"},
        {"busy", "bool", "changed"},                    {"status", "QString", "changed"},
        {"gainDb", "double", "changed"},                {"fadeIn", "qlonglong", "changed"},
        {"fadeOut", "qlonglong", "changed"},            {"canCopy", "bool", "selectionChanged"},
        {"canPaste", "bool", "clipboardChanged"},       {"timelinePosition", "qlonglong", "positionChanged"},
        {"requiresProcessedPreview", "bool", "changed"}, {"sourcePosition", "qlonglong", "positionChanged"},
    };
    // The loop pairs table rows with properties by index, so a differing count has to stop the
    // test here. The rows must also stay in the order in which the class declares its properties.
    ASSERT_EQ(meta.propertyCount() - meta.propertyOffset(), int(std::size(properties)));
    for (int i = 0; i < int(std::size(properties)); ++i) {
        const QMetaProperty property = meta.property(meta.propertyOffset() + i);
        SCOPED_TRACE(properties[i].name);
        EXPECT_STREQ(property.name(), properties[i].name);
        EXPECT_STREQ(property.typeName(), properties[i].type);
        // No property can be assigned from QML; changes have to go through the invokable methods.
        EXPECT_FALSE(property.isWritable());
        EXPECT_EQ(property.notifySignal().name(), QByteArray(properties[i].notify));
    }
}

TEST_F(AudioEditorEdits, PrepareDecodesTheWaveformWhileTheDocumentWaits) {
    openSource(makeWav(QStringLiteral("src.wav"), kSteppedTone));
    EXPECT_EQ(editor->status(), kUnprepared);
    EXPECT_FALSE(editor->ready());
    EXPECT_EQ(editor->outputDuration(), 0);

    // Attached after the file is open, so that busy changes made by the opening itself are not
    // counted.
    QSignalSpy busy(document.get(), &AudioDocument::busyChanged);
    editor->prepare();
    EXPECT_EQ(editor->status(), "Decoding waveform…");
    EXPECT_TRUE(editor->busy());
    EXPECT_TRUE(document->busy());
    // Every edit and a second prepare wait for the job.
    editor->prepare();
    editor->reset();
    ASSERT_TRUE(waitFor([&] { return !editor->busy(); }));

    EXPECT_FALSE(document->busy());
    // One change when the job starts and one when it ends. A second job from the repeated prepare
    // would have raised the count.
    EXPECT_EQ(busy.count(), 2);
    EXPECT_EQ(editor->status(), kPrepared);
    EXPECT_EQ(editor->sourceDuration(), 10000);
    EXPECT_EQ(editor->outputDuration(), 10000);
    EXPECT_EQ(editor->peaks().size(), 2048);
    EXPECT_EQ(sourceSpans(*editor), (Spans{{0, 10000}}));
    // "end" is a position in the output, whereas sourceSpans reads the source bounds. The two
    // agree here because the plan is still the whole file.
    EXPECT_EQ(editor->regions().first().toMap().value("end").toLongLong(), 10000);
    EXPECT_EQ(selection(*editor), (std::pair<qint64, qint64>{0, 0}));
    EXPECT_FALSE(editor->edited());
    EXPECT_FALSE(editor->canUndo());

    // Prepared once: a second prepare starts nothing.
    editor->prepare();
    EXPECT_FALSE(editor->busy());
    EXPECT_EQ(busy.count(), 2);
}

TEST_F(AudioEditorEdits, CutPasteAndDeleteReorderTheSource) {
    openPrepared();
    editor->select(2000, 3000);
    editor->cut();
    EXPECT_EQ(editor->status(), "Audio cut to clipboard. Original preserved.");
    EXPECT_EQ(sourceSpans(*editor), (Spans{{0, 2000}, {3000, 10000}}));
    // The cut leaves a gap, but the remaining spans still run forward through the source. The flag
    // turns true further down, once source 2000–3000 plays ahead of source 0.
    EXPECT_FALSE(editor->requiresProcessedPreview());
    EXPECT_TRUE(editor->canPaste());

    editor->select(0, 0);
    editor->paste();
    EXPECT_EQ(editor->status(), "Audio pasted. Preview Edits auditions the output. Original preserved.");
    EXPECT_EQ(selection(*editor), (std::pair<qint64, qint64>{0, 1000}));

    editor->select(2000, 3000);
    editor->removeSelection();
    // Positions refer to the output after the paste. Its second region plays source 0–2000 at
    // output 1000–3000, so deleting output 2000–3000 removes source 1000–2000 and not the audio
    // just pasted.
    EXPECT_EQ(sourceSpans(*editor), (Spans{{2000, 3000}, {0, 1000}, {3000, 10000}}));
    EXPECT_EQ(editor->outputDuration(), 9000);
    EXPECT_TRUE(editor->requiresProcessedPreview());
    EXPECT_TRUE(editor->edited());
    const QVariantList regions = editor->regions();
    ASSERT_EQ(regions.size(), 3);
    // The region plays the first second of the source but sits one second into the output, so the
    // two pairs of bounds must differ.
    EXPECT_EQ(regions.at(1).toMap(), (QVariantMap{{"start", qlonglong(1000)},
                                                  {"end", qlonglong(2000)},
                                                  {"sourceStart", qlonglong(0)},
                                                  {"sourceEnd", qlonglong(1000)}}));
}

// Each case starts from a fresh editor on the whole 10 s source.
TEST_F(AudioEditorEdits, EditsStageThePlanSelectionAndStatus) {
    // The file is decoded to WAV once and the document stays open. Each case then gets a new
    // editor over it, with empty history and no selection.
    openPrepared();
    const struct {
        const char *name;
        std::function<void(AudioEditor &)> act;
        // The source spans expected after the action, in playing order. The selection next to them
        // is in output time.
        Spans spans;
        std::pair<qint64, qint64> selected;
        QString status;
        // Expected canUndo, which is separate from being edited: a cut that is pasted back has
        // history, yet its plan equals the untouched source.
        bool undoable;
    } cases[] = {
        {"select orders its ends", [](AudioEditor &e) { e.select(5000, 1000); }, {{0, 10000}}, {1000, 5000},
         kPrepared, false},
        {"select clamps to the output", [](AudioEditor &e) { e.select(-5, 99999999); }, {{0, 10000}}, {0, 10000},
         kPrepared, false},
        {"select clamps huge values", [](AudioEditor &e) {
             // The two extremes of the type, where subtracting or negating before clamping would
             // overflow.
             e.select(std::numeric_limits<qlonglong>::min(), std::numeric_limits<qlonglong>::max());
         }, {{0, 10000}}, {0, 10000}, kPrepared, false},
        {"trim keeps the selection", [](AudioEditor &e) { e.select(2000, 4000); e.trim(); }, {{2000, 4000}},
         {0, 0}, "Trim staged. Original preserved.", true},
        {"delete leaves a point at its start", [](AudioEditor &e) { e.select(2000, 4000); e.removeSelection(); },
         {{0, 2000}, {4000, 10000}}, {2000, 2000}, "Selection deleted. Original preserved.", true},
        {"delete to the end", [](AudioEditor &e) { e.select(4000, 10000); e.removeSelection(); }, {{0, 4000}},
         {4000, 4000}, "Selection deleted. Original preserved.", true},
        {"paste inserts at the cursor",
         [](AudioEditor &e) { e.select(0, 1500); e.copySelection(); e.select(3000, 3000); e.paste(); },
         {{0, 3000}, {0, 1500}, {3000, 10000}}, {3000, 4500},
         "Audio pasted. Preview Edits auditions the output. Original preserved.", true},
        {"paste replaces the selection",
         [](AudioEditor &e) { e.select(0, 1000); e.copySelection(); e.select(5000, 7000); e.paste(); },
         {{0, 5000}, {0, 1000}, {7000, 10000}}, {5000, 6000},
         "Audio pasted. Preview Edits auditions the output. Original preserved.", true},
        {"a cut pasted back joins again",
         [](AudioEditor &e) { e.select(2000, 3000); e.cut(); e.paste(); }, {{0, 10000}}, {2000, 3000},
         "Audio pasted. Preview Edits auditions the output. Original preserved.", true},
        {"a clip across a deleted region has two spans",
         [](AudioEditor &e) {
             // Once source 2000–3000 is gone, output 1000–3000 crosses the join: it plays source
             // 1000–2000 and then 3000–4000. The clip must carry both pieces, and the paste at 0
             // puts them first in that order.
             e.select(2000, 3000);
             e.removeSelection();
             e.select(1000, 3000);
             e.copySelection();
             e.select(0, 0);
             e.paste();
         },
         {{1000, 2000}, {3000, 4000}, {0, 2000}, {3000, 10000}}, {0, 2000},
         "Audio pasted. Preview Edits auditions the output. Original preserved.", true},
        {"copy changes no plan", [](AudioEditor &e) { e.select(100, 200); e.copySelection(); }, {{0, 10000}},
         {100, 200}, "Audio copied. Paste inserts or replaces selection in this file.", false},
        {"reset of the unedited plan pushes nothing", [](AudioEditor &e) { e.select(100, 200); e.reset(); },
         {{0, 10000}}, {0, 0}, "Original audio restored. Undo can recover your edits.", false},
        {"undo of a trim", [](AudioEditor &e) { e.select(2000, 4000); e.trim(); e.undo(); }, {{0, 10000}}, {0, 0},
         "Undone · Preview Edits to audition.", false},
        {"redo of a trim", [](AudioEditor &e) { e.select(2000, 4000); e.trim(); e.undo(); e.redo(); },
         {{2000, 4000}}, {0, 0}, "Redone · Preview Edits to audition.", true},
        {"undo clamps the selection only",
         [](AudioEditor &e) { e.select(2000, 4000); e.trim(); e.select(500, 1500); e.undo(); }, {{0, 10000}},
         {500, 1500}, "Undone · Preview Edits to audition.", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        freshEditor();
        c.act(*editor);
        EXPECT_EQ(sourceSpans(*editor), c.spans);
        EXPECT_EQ(selection(*editor), c.selected);
        EXPECT_EQ(editor->status(), c.status);
        EXPECT_EQ(editor->canUndo(), c.undoable);
        // Edited depends on the present plan and not on the history, so an undone trim and a
        // rejoined cut both report false.
        EXPECT_EQ(editor->edited(), c.spans != Spans({{0, 10000}}));
        // The list length does not shrink with the output: a 2 s trim is spread over as many
        // buckets as the full 10 s.
        EXPECT_EQ(editor->peaks().size(), 2048);
    }
}

TEST_F(AudioEditorEdits, RefusedEditsChangeNothing) {
    openPrepared();
    // Each paste of the 10 ms clip lands inside a span and splits it, which adds two spans: 1 + 2
    // × 31 = 63. The insertion points are 200 ms apart, so each one falls beyond the previous 10
    // ms clip and never on a join.
    const auto makeSixtyThreeSpans = [](AudioEditor &e) {
        e.select(0, 10);
        e.copySelection();
        for (int i = 0; i < 31; ++i) {
            e.select(1000 + 200 * i, 1000 + 200 * i);
            e.paste();
        }
    };
    // NaN compares false with every bound, so a check written as "below −60 or above +24" would
    // let it through. It needs a case of its own.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char *name;
        std::function<void(AudioEditor &)> setUp;
        std::function<void(AudioEditor &)> act;
        QString status;
    } cases[] = {
        {"trim under 10 ms", [](AudioEditor &e) { e.select(1000, 1009); }, [](AudioEditor &e) { e.trim(); },
         kLimit},
        {"delete of all but 9 ms", [](AudioEditor &e) { e.select(9, 10000); },
         [](AudioEditor &e) { e.removeSelection(); }, kLimit},
        {"cut of all but 5 ms copies nothing", [](AudioEditor &e) { e.select(5, 10000); },
         [](AudioEditor &e) { e.cut(); }, kLimit},
        {"a 65th span", [&](AudioEditor &e) { makeSixtyThreeSpans(e); e.select(9000, 9000); },
         [](AudioEditor &e) { e.paste(); }, kLimit},
        {"gain below −60 dB", {}, [](AudioEditor &e) { e.setEffects(-61, 0, 0); }, kEffectsRefused},
        {"gain above +24 dB", {}, [](AudioEditor &e) { e.setEffects(24.5, 0, 0); }, kEffectsRefused},
        {"NaN gain", {}, [nan](AudioEditor &e) { e.setEffects(nan, 0, 0); }, kEffectsRefused},
        {"fade-in longer than the output", {}, [](AudioEditor &e) { e.setEffects(0, 10001, 0); },
         kEffectsRefused},
        {"fade-out longer than the output", {}, [](AudioEditor &e) { e.setEffects(0, 0, 10001); },
         kEffectsRefused},
        {"negative fade", {}, [](AudioEditor &e) { e.setEffects(0, -1, 0); }, kEffectsRefused},
        {"paste without a clip", {}, [](AudioEditor &e) { e.paste(); }, kNoClip},
        {"paste after another program's text",
         [](AudioEditor &e) {
             // A valid clip is made first, so the refusal comes from the clipboard having changed
             // hands and not from the lack of a copy.
             e.select(0, 1000);
             e.copySelection();
             QGuiApplication::clipboard()->setText(QStringLiteral("not audio"));
         },
         [](AudioEditor &e) { e.paste(); }, kNoClip},
        {"typed length of zero", {}, [](AudioEditor &e) { e.setSelectionDuration("0"); },
         "Selection length must be greater than zero."},
        {"typed length with four decimals", {}, [](AudioEditor &e) { e.setSelectionDuration("1.2345"); },
         "Use seconds with up to three decimal places, such as 2.6."},
        {"typed length with a unit", {}, [](AudioEditor &e) { e.setSelectionDuration("2.5 s"); },
         "Use seconds with up to three decimal places, such as 2.6."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        freshEditor();
        // Cases without preparation hold an empty function, and calling one would throw.
        if (c.setUp) c.setUp(*editor);
        // The snapshot is taken after the preparation, because some preparations move the
        // selection, make a clip or fill the history. Only the refused action lies between the two
        // readings.
        const Spans spans = sourceSpans(*editor);
        const auto selected = selection(*editor);
        const bool undoable = editor->canUndo();
        // A fresh editor has no pastable clip, even if an earlier case left a token on the
        // clipboard. For the refused cut this stays false, which shows that the cut checks the
        // limit before it copies.
        const bool pastable = editor->canPaste();
        const double gain = editor->gainDb();
        c.act(*editor);
        EXPECT_EQ(editor->status(), c.status);
        EXPECT_EQ(sourceSpans(*editor), spans);
        EXPECT_EQ(selection(*editor), selected);
        EXPECT_EQ(editor->canUndo(), undoable);
        // No preparation undoes anything, so there is nothing to redo beforehand and a refusal
        // must not create it.
        EXPECT_EQ(editor->canRedo(), false);
        EXPECT_EQ(editor->canPaste(), pastable);
        EXPECT_EQ(editor->gainDb(), gain);
    }
    // The 63 spans the limit case built.
    freshEditor();
    makeSixtyThreeSpans(*editor);
    // Confirms that the helper really reaches 63. Otherwise the limit case could pass because one
    // of its earlier pastes had been refused. One more split would give 65, over the limit of 64.
    EXPECT_EQ(editor->regions().size(), 63);
}

TEST_F(AudioEditorEdits, TypedSelectionLengths) {
    openPrepared();
    // The left edge normally stays put. A selection that touches the end but does not start at 0
    // keeps its right edge instead, and a length that would overrun is moved left: 8000 + 3000
    // passes 10000, so the start becomes 7000.
    const struct {
        const char *name;
        std::pair<qint64, qint64> before; // equal ends: no selection, the playhead there
        const char *text;
        std::pair<qint64, qint64> after;
    } cases[] = {
        {"2,5 from the playhead at 3 s", {3000, 3000}, "2,5", {3000, 5500}},
        {"2 keeps a right edge at the end", {3000, 10000}, "2", {8000, 10000}},
        {"2 keeps the left edge of the whole output", {0, 10000}, "2", {0, 2000}},
        {"99999 from the playhead at 3 s takes everything", {3000, 3000}, "99999", {0, 10000}},
        {"a length past the end moves left", {8000, 9000}, "3", {7000, 10000}},
        {"decimals alone", {1000, 1000}, ".25", {1000, 1250}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        freshEditor();
        // A point is set up by moving the playhead, since that is where a typed length starts when
        // nothing is selected. select() leaves the playhead at 0, as the assertion below confirms.
        if (c.before.first == c.before.second) editor->scrubOutput(c.before.first);
        else editor->select(c.before.first, c.before.second);
        ASSERT_EQ(editor->timelinePosition(), c.before.first == c.before.second ? c.before.first : 0);
        EXPECT_TRUE(editor->setSelectionDuration(QString::fromLatin1(c.text)));
        EXPECT_EQ(selection(*editor), c.after);
        // Milliseconds are shown as seconds with three fixed decimals, so a 250 ms selection reads
        // 0.250.
        EXPECT_EQ(editor->status(), QStringLiteral("Selection · %1 seconds")
                                        .arg(double(c.after.second - c.after.first) / 1000.0, 0, 'f', 3));
    }
}

TEST_F(AudioEditorEdits, FiftyUndosAndAnEditEmptiesRedo) {
    openPrepared();
    QSignalSpy changed(editor.get(), &AudioEditor::changed);
    // Each gain differs from the one before, because repeating the current values would stage
    // nothing. The last is −25.5 dB, still well inside the allowed range.
    for (int i = 1; i <= 51; ++i) editor->setEffects(-0.5 * i, 0, 0);
    EXPECT_EQ(editor->status(), "Processing staged · Preview Edits to listen. Original preserved.");
    EXPECT_GT(changed.count(), 51);
    int undone = 0;
    // The bound of 60 ends the loop even if canUndo never turned false.
    while (editor->canUndo() && undone < 60) {
        editor->undo();
        ++undone;
    }
    EXPECT_EQ(undone, 50);
    // The oldest state fell off: the first edit is as far back as undo goes.
    EXPECT_EQ(editor->gainDb(), -0.5);
    EXPECT_TRUE(editor->edited());
    // Undo with an empty history leaves the state as it is.
    editor->undo();
    EXPECT_EQ(editor->gainDb(), -0.5);

    editor->redo();
    EXPECT_EQ(editor->gainDb(), -1.0);
    EXPECT_TRUE(editor->canRedo());
    editor->select(0, 5000);
    editor->trim();
    // Several undone gains were still waiting to be redone. The trim starts a new line of edits
    // from −1 dB, so they are dropped.
    EXPECT_FALSE(editor->canRedo());
    EXPECT_EQ(editor->gainDb(), -1.0);
}

TEST_F(AudioEditorEdits, EffectsFadesAndReset) {
    openPrepared();
    editor->setEffects(-6, 3000, 4000);
    EXPECT_EQ(editor->fadeIn(), 3000);
    EXPECT_TRUE(editor->edited());
    EXPECT_TRUE(editor->canUndo());

    // The same values again: no status, nothing pushed.
    editor->undo();
    // Undo followed by redo returns to the same effects but leaves "Redone" as the status. The
    // repeated setEffects would overwrite that text if it staged anything.
    editor->redo();
    EXPECT_FALSE(editor->canRedo());
    editor->setEffects(-6, 3000, 4000);
    EXPECT_EQ(editor->status(), "Redone · Preview Edits to audition.");
    EXPECT_FALSE(editor->canRedo());

    // A trim keeps the gain and shortens the fades to the new output.
    editor->select(1000, 3500);
    editor->trim();
    EXPECT_EQ(editor->gainDb(), -6);
    // Both fades, 3000 and 4000 ms, exceed the new 2,500 ms output and are cut to its full length.
    // They are limited separately, so they may overlap.
    EXPECT_EQ(editor->fadeIn(), 2500);
    EXPECT_EQ(editor->fadeOut(), 2500);
    EXPECT_EQ(editor->outputDuration(), 2500);

    QSignalSpy selectionChanged(editor.get(), &AudioEditor::selectionChanged);
    editor->select(500, 1000);
    editor->reset();
    EXPECT_EQ(editor->status(), "Original audio restored. Undo can recover your edits.");
    EXPECT_EQ(sourceSpans(*editor), (Spans{{0, 10000}}));
    EXPECT_EQ(editor->gainDb(), 0);
    EXPECT_EQ(editor->fadeOut(), 0);
    EXPECT_FALSE(editor->edited());
    // One change comes from the select and one from the reset, which puts the selection back to 0.
    EXPECT_GE(selectionChanged.count(), 2);
    editor->undo();
    // Reset is a single undo step: spans and effects come back together, with the fades at their
    // shortened length.
    EXPECT_EQ(sourceSpans(*editor), (Spans{{1000, 3500}}));
    EXPECT_EQ(editor->fadeIn(), 2500);
}

TEST_F(AudioEditorEdits, TheClipboardCarriesOnlyAToken) {
    openPrepared();
    QSignalSpy clipboardChanged(editor.get(), &AudioEditor::clipboardChanged);
    editor->select(2000, 3500);
    ASSERT_TRUE(editor->copySelection());
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    // The bytes are kept in a variable of their own because the next copy replaces the clipboard's
    // data object.
    const QByteArray token = data->data(kClipType);
    // A UUID without braces has 32 hexadecimal digits and 4 hyphens; with braces it would be 38
    // characters.
    EXPECT_EQ(token.size(), 36);
    EXPECT_FALSE(token.startsWith('{'));
    EXPECT_FALSE(QUuid::fromString(QString::fromLatin1(token)).isNull());
    EXPECT_EQ(data->text(), "Tonewright audio clip · 1.500 s · paste within the current file");
    EXPECT_TRUE(editor->canPaste());
    EXPECT_GE(clipboardChanged.count(), 1);

    // A second copy is a new clip under a new token.
    ASSERT_TRUE(editor->copySelection());
    // The clip is unchanged, so the new token cannot be derived from the selection alone.
    EXPECT_NE(QGuiApplication::clipboard()->mimeData()->data(kClipType), token);

    // Anything copied afterwards, by anyone, ends the clip's admission.
    clipboardChanged.clear();
    QGuiApplication::clipboard()->setText(QStringLiteral("lyrics"));
    EXPECT_GE(clipboardChanged.count(), 1);
    EXPECT_FALSE(editor->canPaste());
    auto *forged = new QMimeData;
    forged->setData(kClipType, token);
    // The clipboard takes ownership of the data object, so it is not deleted here. Its token was
    // once genuine, but a later copy replaced it, and the right format name does not bring it
    // back.
    QGuiApplication::clipboard()->setMimeData(forged);
    EXPECT_FALSE(editor->canPaste());

    // Without a selection there is nothing to copy.
    editor->select(4000, 4000);
    EXPECT_FALSE(editor->copySelection());
}

TEST_F(AudioEditorEdits, NothingMovesWhileBusyOrUnprepared) {
    openSource(makeWav(QStringLiteral("src.wav"), kSteppedTone));
    // Paste is left out because it is the one command here that changes the status of an
    // unprepared editor. The callers run it separately.
    const auto everyCommand = [](AudioEditor &e) {
        e.select(1000, 2000);
        EXPECT_FALSE(e.setSelectionDuration("2"));
        EXPECT_FALSE(e.copySelection());
        e.trim();
        e.removeSelection();
        e.cut();
        e.undo();
        e.redo();
        e.reset();
        e.setEffects(-3, 0, 0);
        e.scrubOutput(500);
    };
    // Unprepared: nothing happens, except that paste explains itself.
    everyCommand(*editor);
    EXPECT_EQ(editor->status(), kUnprepared);
    editor->paste();
    EXPECT_EQ(editor->status(), kNoClip);

    prepare();
    editor->select(0, 1000);
    ASSERT_TRUE(editor->copySelection());
    // Leaves a usable clip and a cursor inside the audio, so that a paste which failed to wait
    // would show in the spans.
    editor->select(3000, 3000);
    // Another session holds the document: everything waits, silently.
    document->setBusy(true);
    const QString status = editor->status();
    everyCommand(*editor);
    editor->paste();
    editor->prepare();
    // Here the document is busy while the editor has no job of its own, so the editor must be
    // heeding the document's flag and not just its own.
    EXPECT_FALSE(editor->busy());
    EXPECT_EQ(editor->status(), status);
    EXPECT_EQ(sourceSpans(*editor), (Spans{{0, 10000}}));
    EXPECT_EQ(selection(*editor), (std::pair<qint64, qint64>{3000, 3000}));
    EXPECT_EQ(editor->timelinePosition(), 0);
    EXPECT_FALSE(editor->canUndo());
    // The playhead checks below need the document free, since scrubbing waits as well.
    document->setBusy(false);

    // Playhead bounds.
    editor->scrubOutput(-100);
    EXPECT_EQ(editor->timelinePosition(), 0);
    editor->scrubOutput(std::numeric_limits<qlonglong>::max());
    EXPECT_EQ(editor->timelinePosition(), 10000);
    // Stop also takes the playhead back to the start, here from the very end.
    editor->stop();
    EXPECT_EQ(editor->timelinePosition(), 0);
}

TEST_F(AudioEditorEdits, DisplayPeaksFollowThePlan) {
    openPrepared(kToneThenSilence);
    // With the plan unedited, the display peaks serve as the source peaks for the literal rule
    // later on.
    const QVariantList source = editor->peaks();
    ASSERT_EQ(source.size(), 2048);
    // ffmpeg's 8 kHz decode rings a little into the silence after the tone.
    double ringing = 0;
    // Each bucket covers about 4.88 ms, and the tone ends at bucket 1024. Starting at 1050 skips
    // roughly the first 127 ms of silence.
    for (qsizetype i = 1050; i < 2048; ++i) ringing = std::max(ringing, source.at(i).toDouble());
    EXPECT_LT(ringing, 0.02);
    // Bucket 500 lies about 2.4 s in, well within the tone of amplitude 0.5; the threshold leaves
    // some room for the decoding.
    EXPECT_GE(source.at(500).toDouble(), 0.45);

    editor->select(0, 5000);
    editor->removeSelection();
    QVariantList peaks = editor->peaks();
    ASSERT_EQ(peaks.size(), 2048);
    for (qsizetype i = 0; i < peaks.size(); ++i) ASSERT_LT(peaks.at(i).toDouble(), 0.02) << i;

    editor->undo();
    editor->select(4000, 6000);
    editor->trim();
    peaks = editor->peaks();
    ASSERT_EQ(peaks.size(), 2048);
    // The 2 s trim puts the end of the tone at output 1000 ms, again bucket 1024, but each bucket
    // now covers under 1 ms and about five share one source peak. The gap from 1020 to 1047 keeps
    // the loose thresholds away from that edge.
    for (qsizetype i = 0; i <= 1019; ++i) ASSERT_GE(peaks.at(i).toDouble(), 0.45) << i;
    for (qsizetype i = 1048; i < 2048; ++i) ASSERT_LT(peaks.at(i).toDouble(), 0.02) << i;
    EXPECT_EQ(values(peaks), literalDisplayPeaks(source, 10000, sourceSpans(*editor)));

    // A reordered plan of odd lengths, bucket for bucket.
    editor->reset();
    editor->select(1234, 4321);
    editor->cut();
    editor->select(777, 777);
    editor->paste();
    editor->select(5003, 6007);
    editor->removeSelection();
    // Cutting 1234–4321 and pasting it at 777 only rearranges the first 4,321 ms, so from there on
    // output and source times match again. The delete of 5003–6007 therefore removes those same
    // source times.
    ASSERT_EQ(sourceSpans(*editor), (Spans{{0, 777}, {1234, 4321}, {777, 1234}, {4321, 5003}, {6007, 10000}}));
    EXPECT_EQ(values(editor->peaks()), literalDisplayPeaks(source, 10000, sourceSpans(*editor)));
}

TEST_F(AudioEditorEdits, WritesAndRenamesKeepThePlanAndOpeningClearsIt) {
    openPrepared();
    editor->select(2000, 3000);
    editor->cut();
    editor->setEffects(-2, 100, 0);
    // The undo leaves one step on each side of the history, so the checks below can tell whether
    // both undo and redo survive.
    editor->undo();
    const Spans spans = sourceSpans(*editor);
    const QVariantList peaks = editor->peaks();
    // Compares against the snapshot taken above and runs after both the write and the rename. It
    // also requires that the clip from the cut can still be pasted.
    const auto expectKept = [&] {
        EXPECT_TRUE(editor->ready());
        EXPECT_EQ(sourceSpans(*editor), spans);
        EXPECT_EQ(editor->peaks(), peaks);
        EXPECT_TRUE(editor->canUndo());
        EXPECT_TRUE(editor->canRedo());
        EXPECT_TRUE(editor->canPaste());
        EXPECT_TRUE(editor->edited());
    };

    QSignalSpy requested(document.get(), &AudioDocument::writeConfirmationRequested);
    QSignalSpy finished(document.get(), &AudioDocument::operationFinished);
    ASSERT_TRUE(document->setField(QStringLiteral("title"), QStringLiteral("Count-in trimmed")));
    document->requestWriteMetadata();
    ASSERT_EQ(requested.count(), 1);
    document->confirmWriteMetadata();
    ASSERT_TRUE(finishedAs(finished, QStringLiteral("write"), true)) << document->errorText().toStdString();
    expectKept();

    const QString moved = path(QStringLiteral("moved.wav"));
    // The file is moved on disk first, and then the document is told. The editor must see this as
    // the same audio under another path.
    ASSERT_TRUE(QFile::rename(document->filePath(), moved));
    document->acceptRenames({{document->filePath(), moved}});
    ASSERT_EQ(document->filePath(), moved);
    expectKept();

    // Another file: the unsaved-audio question, the editor's own discard, the open.
    QSignalSpy unsaved(document.get(), &AudioDocument::unsavedChanges);
    const QString other = makeWav(QStringLiteral("other.wav"), kToneThenSilence);
    // Drops the result of the write, so that the wait below is for the open.
    finished.clear();
    document->requestOpen(QUrl::fromLocalFile(other));
    ASSERT_EQ(unsaved.count(), 1);
    // The question is still pending at this point. Reset removes the edits, and continuePending
    // then carries out the open that was held back.
    editor->reset();
    document->continuePending();
    ASSERT_TRUE(finishedAs(finished, QStringLiteral("open"), true));
    EXPECT_EQ(document->filePath(), other);
    EXPECT_EQ(editor->status(), kUnprepared);
    EXPECT_FALSE(editor->ready());
    EXPECT_EQ(editor->regions(), QVariantList{});
    EXPECT_EQ(editor->peaks(), QVariantList{});
    EXPECT_FALSE(editor->canUndo());
    EXPECT_FALSE(editor->canRedo());
    // The token from the cut has not been replaced on the clipboard, but its clip belonged to the
    // previous file.
    EXPECT_FALSE(editor->canPaste());
    EXPECT_FALSE(editor->edited());
    EXPECT_EQ(editor->sourceDuration(), 0);
    EXPECT_EQ(editor->gainDb(), 0);
    prepare();
    EXPECT_EQ(editor->status(), kPrepared);
}

// The fake ffmpeg marks that decoding began and then waits to be killed.
TEST_F(AudioEditorEdits, CancellingThePrepareLeavesTheEditorUnprepared) {
    const QString file = makeWav(QStringLiteral("src.wav"), kSteppedTone);
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("bin")));
    const QString marker = path(QStringLiteral("decoding"));
    {
        // The inner scope closes the script before it is run: the text has to be flushed, and
        // Linux refuses to execute a file that is still open for writing.
        std::ofstream script(stdPath(QStringLiteral("bin/ffmpeg")));
        // exec replaces the shell with sleep, so there is a single child, and killing it leaves no
        // sleeping process behind.
        script << "#!/bin/sh\n: > '" << marker.toStdString() << "'\nexec sleep 600\n";
    }
    ASSERT_TRUE(QFile::setPermissions(path(QStringLiteral("bin/ffmpeg")),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // Saved so that each case can put it back. It also stays behind the fake folder in the search
    // path, so other programs are still found.
    const QByteArray realPath = qgetenv("PATH");

    const QString decodeCancelled = QStringLiteral("Waveform cancelled or exceeded the 12-hour/3-minute decoding bounds.");
    const QString checkCancelled = QStringLiteral("Source changed or waveform cancelled. Reopen the file.");
    enum class Stage { Decode, IdentityCheck };
    enum class Trigger { Cancel, Close, Destroy };
    const struct {
        const char *name;
        Stage stage;
        Trigger trigger;
        QString status;
    } cases[] = {
        {"cancel while decoding", Stage::Decode, Trigger::Cancel, decodeCancelled},
        {"close while decoding", Stage::Decode, Trigger::Close, decodeCancelled},
        {"destroyed while decoding", Stage::Decode, Trigger::Destroy, {}},
        {"cancel during the identity check", Stage::IdentityCheck, Trigger::Cancel, checkCancelled},
        {"close during the identity check", Stage::IdentityCheck, Trigger::Close, checkCancelled},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A marker left from the previous case would end the wait below before this case's
        // decoding had begun.
        QFile::remove(marker);
        openSource(file);
        QSignalSpy closeApproved(document.get(), &AudioDocument::closeApproved);

        // The identity check runs first; holding every pool thread keeps the
        // job from starting until the cancel is in.
        auto release = std::make_shared<std::atomic_bool>(false);
        // One blocker per allowed pool thread leaves none free for the waveform job. The flag is
        // shared by value with the blockers, so it lives as long as the last one that reads it.
        if (c.stage == Stage::IdentityCheck) {
            for (int i = 0; i < QThreadPool::globalInstance()->maxThreadCount(); ++i)
                QThreadPool::globalInstance()->start([release] {
                    while (!release->load()) QThread::msleep(1);
                });
        } else {
            // Putting the folder first makes the fake ffmpeg win the lookup. The source was opened
            // before this, with the real search path.
            qputenv("PATH", dir.filePath(QStringLiteral("bin")).toUtf8() + ':' + realPath);
        }
        editor->prepare();
        ASSERT_TRUE(editor->busy());
        if (c.stage == Stage::Decode) {
            // Only the running script creates the marker, so the trigger that follows is certain
            // to arrive during decoding.
            ASSERT_TRUE(waitFor([&] { return QFile::exists(marker); }));
        }
        // While decoding, the fake is the one child process. With the pool blocked, no decoder has
        // been started.
        EXPECT_EQ(childCommands().size(), c.stage == Stage::Decode ? 1u : 0u);

        switch (c.trigger) {
        case Trigger::Cancel: editor->cancel(); break;
        case Trigger::Close: document->requestClose(); break;
        // This is the smart pointer's reset, which destroys the editor in the middle of its job,
        // and not the editor's own reset command.
        case Trigger::Destroy: editor.reset(); break;
        }
        // Comes after the trigger, so a blocked job first runs with the cancel already in place.
        // In the decoding cases nothing waits on the flag.
        release->store(true);
        if (editor) {
            ASSERT_TRUE(waitFor([&] { return !editor->busy(); }));
            EXPECT_EQ(editor->status(), c.status);
            EXPECT_FALSE(editor->ready());
            EXPECT_EQ(editor->peaks(), QVariantList{});
            EXPECT_EQ(editor->sourceDuration(), 0);
        }
        qputenv("PATH", realPath);
        // After a destroy nothing has been waited for, so the editor's destructor must already
        // have released the document.
        EXPECT_FALSE(document->busy());
        // The close request gets its approval once the job has ended; cancelling or destroying the
        // editor must not produce one.
        EXPECT_EQ(closeApproved.count(), c.trigger == Trigger::Close ? 1 : 0);
        EXPECT_EQ(childCommands(), std::vector<std::string>{});
        // Waits until the blockers have left the pool, so that the next case starts with its
        // threads free.
        QThreadPool::globalInstance()->waitForDone();
    }
}

} // namespace
