// The edit timeline: time maps, slice and splice at their boundaries, the
// rendered filter graph (judged by ffmpeg and ffprobe) and the typed selection.
#include "media/edit_timeline.h"

#include "process.h"

#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <ostream>

using tonewright::EditEffects;
using tonewright::EditList;
using tonewright::EditSpan;
using tonewright::TimeRange;

namespace tonewright {
// GoogleTest finds PrintTo through the namespace of the argument's type, so this must stay in
// tonewright and not move into the unnamed namespace below. It also serves failed list
// comparisons, where the spans are printed one by one.
void PrintTo(const EditSpan &span, std::ostream *out) { *out << '{' << span.start << ", " << span.end << '}'; }
} // namespace tonewright

namespace {

constexpr qint64 kMax = std::numeric_limits<qint64>::max();

// Plays for 2000 ms: output 0 to 1000 comes from source 0 to 1000, and output 1000 to 2000 from
// source 5000 to 6000. The tests below use it to probe the seam at output 1000.
const EditList kGapped{{0, 1000}, {5000, 6000}};
// Two lists that break the rules for a valid span, which are a start of at least 0 and an end
// after the start. The time maps still compute with them, while duration, slice and splice reject
// them.
const EditList kEmptySpan{{0, 1000}, {1000, 1000}};
const EditList kNegativeStart{{-5, 100}};

// Spans may repeat and come in any order, since a list describes playback: 1000 + 500 + 500 =
// 2000. An empty list is valid with length 0, so -1 is kept for invalid lists and for sums that do
// not fit in 64 bits.
TEST(EditTimeline, DurationSumsSpansAndRejectsInvalidOrOverflowingLists) {
    struct Case {
        const char *name;
        EditList list;
        qint64 expected;
    };
    const Case cases[] = {
        {"empty", {}, 0},
        {"gapped", kGapped, 2000},
        {"out of order and repeated", {{2000, 3000}, {0, 500}, {0, 500}}, 2000},
        {"start equals end", kEmptySpan, -1},
        {"end before start", {{10, 5}}, -1},
        {"negative start", kNegativeStart, -1},
        {"largest length", {{0, kMax}}, kMax},
        {"sum overflows", {{0, kMax}, {0, 1}}, -1},
    };
    for (const Case &c : cases) EXPECT_EQ(tonewright::editListDuration(c.list), c.expected) << c.name;
}

TEST(EditTimeline, OutputToSourceMapsBoundariesToTheLaterSpan) {
    struct Case {
        qint64 output;
        qint64 source;
    };
    // Span ends are exclusive: 999 is still in the first span, but 1000 already maps to 5000, the
    // start of the second. Positions outside the output are clamped, with -5 going to the first
    // start and 2000 or more to the last end, 6000.
    const Case cases[] = {{-5, 0}, {0, 0}, {999, 999}, {1000, 5000}, {1999, 5999}, {2000, 6000}, {99999, 6000}};
    for (const Case &c : cases) EXPECT_EQ(tonewright::outputToSourceTime(kGapped, c.output), c.source) << c.output;

    EXPECT_EQ(tonewright::outputToSourceTime({}, 500), 0);
    // Unvalidated: an empty span is walked past, a negative start is used as is.
    EXPECT_EQ(tonewright::outputToSourceTime(kEmptySpan, 1000), 1000);
    // The offset is added to the span's start with no clamping: -5 + 3 = -2.
    EXPECT_EQ(tonewright::outputToSourceTime(kNegativeStart, 3), -2);
}

TEST(EditTimeline, SourceToOutputPutsRemovedMaterialWhereTheNextSpanBegins) {
    struct Case {
        qint64 source;
        qint64 output;
    };
    // Source 1000 to 5000 was removed, so every position in that gap lands on output 1000, where
    // the second span begins. Inside that span the offset is added, so 5500 gives 1000 + 500 =
    // 1500. Positions past the last span give the full length, 2000.
    const Case cases[] = {{-10, 0}, {0, 0}, {500, 500}, {1000, 1000}, {3000, 1000},
                          {5000, 1000}, {5500, 1500}, {6000, 2000}, {7000, 2000}};
    for (const Case &c : cases) EXPECT_EQ(tonewright::sourceToOutputTime(kGapped, c.source), c.output) << c.source;

    EXPECT_EQ(tonewright::sourceToOutputTime({}, 500), 0);
    EXPECT_EQ(tonewright::sourceToOutputTime({{2000, 3000}}, 1000), 0);
    // In list order, not source order: the first span ending after the
    // position decides, even when a later span holds it.
    EXPECT_EQ(tonewright::sourceToOutputTime({{2000, 3000}, {0, 1000}}, 500), 0);
    // The first span starts at output 0 and holds this position, so the result is 2500 - 2000 =
    // 500. The call above gives 0 instead of 1500, because its position lies before the first
    // span's start.
    EXPECT_EQ(tonewright::sourceToOutputTime({{2000, 3000}, {0, 1000}}, 2500), 500);
    EXPECT_EQ(tonewright::sourceToOutputTime(kNegativeStart, 0), 5);
}

TEST(EditTimeline, SliceCutsSpansToTheOutputRangeWithoutMerging) {
    struct Case {
        const char *name;
        EditList list;
        qint64 start;
        qint64 end;
        EditList expected;
    };
    // For output 500 to 1500, the first span supplies its last 500 ms and the second its first 500
    // ms. An end past the output is clamped, but a start at or past it gives nothing. An invalid
    // list also gives nothing, even when the requested range would fit in its good spans.
    const Case cases[] = {
        {"inside one span", kGapped, 200, 800, {{200, 800}}},
        {"across the boundary", kGapped, 500, 1500, {{500, 1000}, {5000, 5500}}},
        {"exactly the second span", kGapped, 1000, 2000, {{5000, 6000}}},
        {"end past the output", kGapped, 1500, 9000, {{5500, 6000}}},
        {"adjacent pieces stay apart", {{0, 1000}, {1000, 2000}}, 0, 2000, {{0, 1000}, {1000, 2000}}},
        {"start past the output", kGapped, 2000, 3000, {}},
        {"negative start", kGapped, -1, 500, {}},
        {"empty range", kGapped, 500, 500, {}},
        {"reversed range", kGapped, 600, 500, {}},
        {"empty list", {}, 0, 1000, {}},
        {"empty span in the list", kEmptySpan, 0, 1000, {}},
        {"negative span start", kNegativeStart, 0, 50, {}},
        {"overflowing list", {{0, kMax}, {0, 1}}, 0, 10, {}},
    };
    for (const Case &c : cases) EXPECT_EQ(tonewright::sliceEditList(c.list, c.start, c.end), c.expected) << c.name;
}

TEST(EditTimeline, SpliceReplacesTheRangeAndMergesOnlyExactAdjacency) {
    const EditList whole{{0, 3000}};
    const EditList cut{{0, 1000}, {2000, 3000}};
    struct Case {
        const char *name;
        EditList list;
        qint64 start;
        qint64 end;
        EditList insert;
        EditList expected;
    };
    // The range is in output time, and cut plays for 2000 ms. Pasting {1000, 2000} at output 1000
    // meets both neighbours exactly, so three pieces become one. {500, 1500} after {0, 1000}
    // overlaps without touching end to start, so it stays separate. An end past the output is not
    // clamped as it is when slicing: 2001 returns the list unchanged, as does any other bad range
    // or an invalid list.
    const Case cases[] = {
        {"cut", whole, 1000, 2000, {}, cut},
        {"paste back merges", cut, 1000, 1000, {{1000, 2000}}, whole},
        {"append at the end", cut, 2000, 2000, {{5000, 5100}}, {{0, 1000}, {2000, 3000}, {5000, 5100}}},
        {"replace with overlapping material", whole, 1000, 2000, {{500, 1500}}, {{0, 1000}, {500, 1500}, {2000, 3000}}},
        {"replacing nothing still merges", {{0, 1000}, {1000, 2000}}, 0, 0, {}, {{0, 2000}}},
        {"delete everything", cut, 0, 2000, {}, {}},
        {"end one past the output", cut, 0, 2001, {{7, 9}}, cut},
        {"negative start", cut, -1, 10, {}, cut},
        {"end before start", cut, 500, 400, {}, cut},
        {"invalid list", kEmptySpan, 0, 0, {{1, 2}}, kEmptySpan},
        {"invalid list with a negative start", kNegativeStart, 0, 0, {{1, 2}}, kNegativeStart},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tonewright::spliceEditList(c.list, c.start, c.end, c.insert), c.expected) << c.name;
}

// A single span reads the input directly and has anull where longer lists have concat. Fades of
// zero length are left out of the graph.
const QString kOneSpanGraph = QStringLiteral(
    "[0:a:0]atrim=start=1.000:end=5.000,asetpts=PTS-STARTPTS[a0];[a0]anull,volume=0.000000dB:precision=double[out]");
// An input pad can be consumed only once, so asplit makes a copy for each span. Resetting the
// timestamps makes each piece start at 0 before concat joins them. The fades come after the join
// and use output time, so the fade-out starts at 2.000 - 0.250 = 1.750.
const QString kTwoSpanGraph = QStringLiteral(
    "[0:a:0]asplit=2[s0][s1];[s0]atrim=start=0.000:end=1.000,asetpts=PTS-STARTPTS[a0];[s1]atrim=start=2.000:end=3.000,"
    "asetpts=PTS-STARTPTS[a1];[a0][a1]concat=n=2:v=0:a=1,volume=-6.000000dB:precision=double,afade=t=in:st=0:d=0.500,"
    "afade=t=out:st=1.750:d=0.250[out]");
// Gain in dB, then fade-in and fade-out lengths in milliseconds.
const EditEffects kExampleEffects{-6.0, 500, 250};

TEST(EditTimeline, GraphsMatchTheReferenceTextUnderAnyLocale) {
    // Neither the C library's nor Qt's default locale may turn points into commas.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));

    EXPECT_EQ(tonewright::buildEditFilterGraph({{1000, 5000}}, {}), kOneSpanGraph);
    EXPECT_EQ(tonewright::buildEditFilterGraph({{0, 1000}, {2000, 3000}}, kExampleEffects), kTwoSpanGraph);
    EXPECT_EQ(tonewright::buildEditFilterGraph({{1, 12}}, {1.25, 0, 0}),
              QStringLiteral("[0:a:0]atrim=start=0.001:end=0.012,asetpts=PTS-STARTPTS[a0];"
                             "[a0]anull,volume=1.250000dB:precision=double[out]"));

    // Both settings apply to the whole process, so a German locale left in place would reach the
    // tests that run after this one.
    QLocale::setDefault(QLocale::c());
    std::setlocale(LC_NUMERIC, previous.c_str());
}

TEST(EditTimeline, GraphBoundsOnSpansLengthGainAndFades) {
    // Span i runs from i * 100 to i * 100 + 50, so neighbours never touch. 64 of them play for
    // 3200 ms, well inside the length limits, which leaves the span count as the only thing that
    // can fail.
    const auto spans = [](int count) {
        EditList list;
        for (int i = 0; i < count; ++i) list.append({i * 100, i * 100 + 50});
        return list;
    };
    struct Case {
        const char *name;
        EditList list;
        EditEffects effects;
        bool accepted;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The cases sit on both sides of each limit: 1 to 64 spans, 10 ms to 12 hours (12 * 3600 *
    // 1000 = 43,200,000 ms), and -60 to +24 dB. NaN needs its own case because every ordered
    // comparison with it is false, so a test for "too low or too high" would let it through. Each
    // fade is measured against the output on its own, so two full-length fades may overlap.
    const Case cases[] = {
        {"no spans", {}, {}, false},
        {"64 spans", spans(64), {}, true},
        {"65 spans", spans(65), {}, false},
        {"10 ms", {{0, 10}}, {}, true},
        {"9 ms", {{0, 9}}, {}, false},
        {"12 hours", {{0, 43'200'000}}, {}, true},
        {"12 hours and 1 ms", {{0, 43'200'001}}, {}, false},
        {"invalid span", {{0, 1000}, {5, 5}}, {}, false},
        {"gain -60", {{0, 1000}}, {-60.0, 0, 0}, true},
        {"gain +24", {{0, 1000}}, {24.0, 0, 0}, true},
        {"gain below -60", {{0, 1000}}, {-60.000001, 0, 0}, false},
        {"gain above +24", {{0, 1000}}, {24.000001, 0, 0}, false},
        {"gain NaN", {{0, 1000}}, {nan, 0, 0}, false},
        {"gain +inf", {{0, 1000}}, {inf, 0, 0}, false},
        {"gain -inf", {{0, 1000}}, {-inf, 0, 0}, false},
        {"fades each the whole output", {{0, 1000}}, {0.0, 1000, 1000}, true},
        {"fade in past the output", {{0, 1000}}, {0.0, 1001, 0}, false},
        {"fade out past the output", {{0, 1000}}, {0.0, 0, 1001}, false},
        {"negative fade in", {{0, 1000}}, {0.0, -1, 0}, false},
        {"negative fade out", {{0, 1000}}, {0.0, 0, -1}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(!tonewright::buildEditFilterGraph(c.list, c.effects).isEmpty(), c.accepted) << c.name;

    // The longest allowed fade-out starts at 1.000 - 1.000 = 0.000, the earliest start it can
    // have.
    const QString full = tonewright::buildEditFilterGraph({{0, 1000}}, {0.0, 1000, 1000});
    EXPECT_TRUE(full.endsWith(QStringLiteral("afade=t=in:st=0:d=1.000,afade=t=out:st=0.000:d=1.000[out]"))) << full.toStdString();
    const QString many = tonewright::buildEditFilterGraph(spans(64), {});
    EXPECT_TRUE(many.startsWith(QStringLiteral("[0:a:0]asplit=64[s0][s1]"))) << many.left(40).toStdString();
    // The last of the 64 spans has index 63 and runs from 6300 to 6350 ms. The joined labels must
    // then start again at [a0], in list order, because concat plays its inputs in the order given.
    EXPECT_TRUE(many.contains(QStringLiteral("[s63]atrim=start=6.300:end=6.350,asetpts=PTS-STARTPTS[a63];[a0][a1]")));
    EXPECT_TRUE(many.contains(QStringLiteral("[a63]concat=n=64:v=0:a=1,volume=")));
}

TEST(EditTimeline, MillisecondsAreWrittenExactlyAsSeconds) {
    struct Case {
        qint64 ms;
        const char *text;
    };
    // -250 needs its sign handled apart from the whole seconds, since -250 / 1000 is 0 in integer
    // division and the minus would be lost. The last value is 2^53 + 1, which a double cannot
    // hold, so converting through floating point would change the final digit.
    const Case cases[] = {{0, "0.000"}, {1, "0.001"}, {1500, "1.500"}, {43'200'000, "43200.000"},
                          {-250, "-0.250"}, {9'007'199'254'740'993, "9007199254740.993"}};
    for (const Case &c : cases) EXPECT_EQ(tonewright::millisecondsAsSeconds(c.ms), QLatin1String(c.text)) << c.ms;
}

TEST(EditTimeline, FfmpegRendersTheTwoSpanGraphToTwoSeconds) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string tone = dir.filePath(QStringLiteral("tone.wav")).toStdString();
    const std::string out = dir.filePath(QStringLiteral("out.wav")).toStdString();
    // The tone lasts 3 s, so the second span, 2000 to 3000 ms, ends exactly where the source does.
    // A shorter source would make the render shorter than the edit list says.
    const auto made = lyrotest::runProcess("/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                                               "sine=frequency=440:sample_rate=44100:duration=3",
                                                               "-ac", "2", "-c:a", "pcm_s16le", tone});
    ASSERT_EQ(made.exitCode, 0) << made.err;

    const QString graph = tonewright::buildEditFilterGraph({{0, 1000}, {2000, 3000}}, kExampleEffects);
    const auto rendered = lyrotest::runProcess("/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-i", tone, "-filter_complex",
                                                                   graph.toStdString(), "-map", "[out]", out});
    ASSERT_EQ(rendered.exitCode, 0) << rendered.err;
    const auto probe = lyrotest::runProcess("/usr/bin/ffprobe", {"-v", "error", "-show_entries", "format=duration",
                                                                 "-of", "default=noprint_wrappers=1:nokey=1", out});
    ASSERT_EQ(probe.exitCode, 0) << probe.err;
    // Two spans of one second give 88200 samples at 44100 Hz, exactly 2 s. The fades and the gain
    // change the level but not the length. ffprobe prints the duration with six decimals and a
    // line break.
    EXPECT_EQ(probe.out, "2.000000\n");
}

TEST(EditTimeline, TypedSelectionLengthsParseOrSayWhy) {
    const QString format = QStringLiteral("Use seconds with up to three decimal places, such as 2.6.");
    const QString zero = QStringLiteral("Selection length must be greater than zero.");
    struct Case {
        const char *text;
        qint64 lengthMs; // -1: refused with `message`
        QString message;
    };
    // Point and comma both work as the decimal separator, and digits may be missing before it but
    // not after it. A number too large for 64 bits is still well formed and is cut to the 10 s
    // timeline. The 33-character text would mean 1 but is refused for its length. Zero is well
    // formed too, so it gets its own sentence.
    const Case cases[] = {
        {"2.6", 2600, {}},
        {"2,6", 2600, {}},
        {",5", 500, {}},
        {".05", 50, {}},
        {"  3  ", 3000, {}},
        {"1.234", 1234, {}},
        {"9999999999999999999999999", 10'000, {}}, // 25 nines: the whole timeline
        {"99", 10'000, {}},
        {"2,", -1, format},
        {"2.6789", -1, format},
        {"-1", -1, format},
        {"1e3", -1, format},
        {"", -1, format},
        {"\xd9\xa3", -1, format}, // Arabic-Indic three is not an ASCII digit
        {"000000000000000000000000000000001", -1, format}, // 33 characters
        {"0", -1, zero},
        {"0.000", -1, zero},
    };
    for (const Case &c : cases) {
        // The starting values are markers: a refused call must leave the range at {11, 22}, and a
        // successful one must clear the old message.
        TimeRange range{11, 22};
        QString message = QStringLiteral("stale");
        // Decoded as UTF-8 because the Arabic-Indic digit takes two bytes; read as Latin-1 it
        // would turn into two unrelated characters and miss the point of the case.
        const bool ok = tonewright::parseSelectionSeconds(0, 0, 10'000, QString::fromUtf8(c.text), range, message);
        if (c.lengthMs < 0) {
            EXPECT_FALSE(ok) << c.text;
            EXPECT_EQ(message, c.message) << c.text;
            EXPECT_EQ(range, (TimeRange{11, 22})) << c.text;
        } else {
            EXPECT_TRUE(ok) << c.text;
            EXPECT_TRUE(message.isEmpty()) << c.text;
            EXPECT_EQ(range, (TimeRange{0, c.lengthMs})) << c.text;
        }
    }
}

TEST(EditTimeline, TypedSelectionIsPlacedToFitTheTimeline) {
    struct Case {
        qint64 anchorStart;
        qint64 anchorEnd;
        const char *text;
        TimeRange expected;
    };
    // The anchor is the current selection, and only its position matters, not its length. 9000 +
    // 2500 would end at 11,500, so the start moves back to 7500. An anchor ending at 10,000 keeps
    // that end, which gives 10,000 - 1000 = 9000. If it also starts at 0, the start wins.
    const Case cases[] = {
        {9000, 9000, "2.5", {7500, 10'000}},  // moved left to fit
        {1000, 1000, "2.5", {1000, 3500}},    // keeps its start
        {4000, 10'000, "1", {9000, 10'000}},  // keeps its end at the timeline's end
        {0, 10'000, "1", {0, 1000}},          // a selection from 0 keeps its start
        {10'000, 10'000, "20", {0, 10'000}},  // longer than the timeline
    };
    for (const Case &c : cases) {
        TimeRange range;
        QString message;
        ASSERT_TRUE(tonewright::parseSelectionSeconds(c.anchorStart, c.anchorEnd, 10'000, QLatin1String(c.text), range,
                                                      message))
            << c.text;
        EXPECT_EQ(range, c.expected) << c.anchorStart << ' ' << c.text;
    }
}

TEST(EditTimeline, TypedSelectionNeedsAnOpenTimeline) {
    struct Case {
        qint64 anchorStart;
        qint64 anchorEnd;
        qint64 total;
    };
    // In order: a negative start, an end before the start, an end past the total, an empty
    // timeline, and one that is 1 ms over 12 hours. The typed text is valid throughout, so the
    // refusal can only come from the anchor or the total.
    const Case cases[] = {{-1, 0, 1000}, {500, 400, 1000}, {0, 1001, 1000}, {0, 0, 0}, {0, 0, 43'200'001}};
    for (const Case &c : cases) {
        TimeRange range{1, 2};
        QString message;
        EXPECT_FALSE(tonewright::parseSelectionSeconds(c.anchorStart, c.anchorEnd, c.total, QStringLiteral("1"), range,
                                                       message));
        EXPECT_EQ(message, QStringLiteral("Open a timeline first.")) << c.anchorStart << ' ' << c.total;
        EXPECT_EQ(range, (TimeRange{1, 2}));
    }
    TimeRange range;
    QString message;
    // Exactly 12 hours is still accepted, the same upper bound that the filter graph has.
    EXPECT_TRUE(tonewright::parseSelectionSeconds(0, 0, 43'200'000, QStringLiteral("1"), range, message));
}

} // namespace
