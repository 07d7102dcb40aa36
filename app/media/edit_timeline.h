// The non-destructive edit: an ordered list of kept source intervals, the
// time maps between source and output, slice/splice, and the ffmpeg graph
// that renders the list. Pure functions; safe on any thread.
#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

namespace tonewright {

// One kept interval of the source in milliseconds, [start, end).
// Valid when 0 <= start < end.
struct EditSpan {
    qint64 start = 0;
    qint64 end = 0;
    bool operator==(const EditSpan &) const = default;
};

// Output time runs through the spans in list order; spans may be out of
// source order, overlap or repeat.
using EditList = QList<EditSpan>;

// Applied after the edit. Fades are in output milliseconds, 0 = none.
struct EditEffects {
    double gainDb = 0.0;
    qint64 fadeIn = 0;
    qint64 fadeOut = 0;
};

// An output range in milliseconds, as the selection parser places it.
struct TimeRange {
    qint64 start = 0;
    qint64 end = 0;
    bool operator==(const TimeRange &) const = default;
};

// The graph's bounds: span count and output length.
inline constexpr qsizetype kMaxGraphSpans = 64;
inline constexpr qint64 kMinGraphOutputMs = 10;
inline constexpr qint64 kMaxGraphOutputMs = 43'200'000; // 12 hours
inline constexpr double kMinGainDb = -60.0;
inline constexpr double kMaxGainDb = 24.0;

// Output length in ms; -1 for an invalid span or a length past 2^63 - 1.
qint64 editListDuration(const EditList &list);

// Source position heard at an output position (the list is not validated).
qint64 outputToSourceTime(const EditList &list, qint64 outputMs);

// Output position at which a source position is (or would have been) heard.
qint64 sourceToOutputTime(const EditList &list, qint64 sourceMs);

// The spans playing during output [startMs, endMs), cut to it, unmerged.
EditList sliceEditList(const EditList &list, qint64 startMs, qint64 endMs);

// Output [startMs, endMs) replaced by `insert`, exactly adjacent spans merged.
// An out-of-range request returns the list unchanged.
EditList spliceEditList(const EditList &list, qint64 startMs, qint64 endMs, const EditList &insert);

// The -filter_complex graph from "[0:a:0]" to "[out]"; empty when the list or
// the effects are outside the bounds above.
QString buildEditFilterGraph(const EditList &list, const EditEffects &effects);

// Milliseconds as seconds with exactly three decimals, C locale ("1.500").
QString millisecondsAsSeconds(qint64 ms);

// A typed selection length placed on the timeline. On failure `message` gets
// the reason and `range` is untouched; on success `message` is cleared.
bool parseSelectionSeconds(qint64 anchorStart, qint64 anchorEnd, qint64 totalMs, const QString &text,
                           TimeRange &range, QString &message);

} // namespace tonewright
