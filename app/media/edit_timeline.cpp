/*
 * Maps times through an ordered list of kept spans, cuts and joins such lists, and writes the
 * filter graph that renders one. Splicing is built from two slices around the insert, and both the
 * slices and the graph rely on editListDuration to reject bad lists. The two time maps skip that
 * check and use wrapping arithmetic instead. The selection parser stands apart: it works on a
 * total length and an anchor range, not on a list.
 */
#include "media/edit_timeline.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tonewright {

namespace {

constexpr qint64 kMaxDuration = std::numeric_limits<qint64>::max();

// Unsigned addition wraps modulo 2^64, where signed overflow would be undefined behaviour.
qint64 wrappingAdd(qint64 a, qint64 b) {
    return static_cast<qint64>(static_cast<quint64>(a) + static_cast<quint64>(b));
}
qint64 wrappingSub(qint64 a, qint64 b) {
    return static_cast<qint64>(static_cast<quint64>(a) - static_cast<quint64>(b));
}

bool isValidSpan(const EditSpan &span) { return span.start >= 0 && span.end > span.start; }

// Appends the span, or extends the last one when it starts exactly where
// that one ends.
void appendMerged(EditList &result, const EditSpan &span) {
    // {0, 1000} followed by {1000, 2500} becomes {0, 2500}. Spans with a gap or an overlap stay
    // separate.
    if (!result.isEmpty() && result.last().end == span.start) {
        result.last().end = span.end;
        return;
    }
    result.append(span);
}

} // namespace

qint64 editListDuration(const EditList &list) {
    qint64 total = 0;
    for (const EditSpan &span : list) {
        if (!isValidSpan(span)) return -1;
        const qint64 length = span.end - span.start;
        // Compared by subtraction, because total + length could itself overflow.
        if (length > kMaxDuration - total) return -1;
        total += length;
    }
    return total;
}

// Uses up the output time span by span. With {5000, 7000} and {0, 1000}, output 2500 leaves 500
// after the first span and gives source 500. A position on a boundary belongs to the later span;
// one past the end gives the last span's end.
qint64 outputToSourceTime(const EditList &list, qint64 outputMs) {
    qint64 remaining = std::max<qint64>(outputMs, 0);
    for (const EditSpan &span : list) {
        // The list is not validated: lengths are taken in wrapping arithmetic
        // so that a nonsensical span gives a nonsensical answer, never UB.
        const qint64 length = wrappingSub(span.end, span.start);
        if (remaining < length) return wrappingAdd(span.start, remaining);
        remaining = wrappingSub(remaining, length);
    }
    return list.isEmpty() ? 0 : list.last().end;
}

qint64 sourceToOutputTime(const EditList &list, qint64 sourceMs) {
    qint64 offset = 0;
    for (const EditSpan &span : list) {
        // The first span in list order that ends after the position decides. With {1000, 2000} and
        // {3000, 4000}, source 3500 gives 1500, while 2500 lies in the gap and gives 1000, where
        // the second span begins.
        if (span.end > sourceMs)
            return sourceMs > span.start ? wrappingAdd(offset, wrappingSub(sourceMs, span.start)) : offset;
        offset = wrappingAdd(offset, wrappingSub(span.end, span.start));
    }
    return offset;
}

EditList sliceEditList(const EditList &list, qint64 startMs, qint64 endMs) {
    // A valid duration also means that the plain arithmetic below cannot overflow.
    if (editListDuration(list) < 0 || startMs < 0 || startMs >= endMs) return {};
    EditList result;
    qint64 outputStart = 0;
    for (const EditSpan &span : list) {
        const qint64 length = span.end - span.start;
        // lo and hi are the overlap in output time, shifted back to source time below. Output 1500
        // to 2500 of {5000, 7000} and {0, 1000} gives {6500, 7000} and {0, 500}.
        const qint64 lo = std::max(startMs, outputStart);
        const qint64 hi = std::min(outputStart + length, endMs);
        if (lo < hi) result.append({span.start + (lo - outputStart), span.start + (hi - outputStart)});
        outputStart += length;
    }
    return result;
}

EditList spliceEditList(const EditList &list, qint64 startMs, qint64 endMs, const EditList &insert) {
    const qint64 total = editListDuration(list);
    // An invalid list has total -1, which is below any endMs that gets this far, so it also comes
    // back unchanged. Equal bounds are allowed and make a pure insertion.
    if (startMs < 0 || endMs < startMs || endMs > total) return list;

    EditList result;
    for (const EditSpan &span : sliceEditList(list, 0, startMs)) appendMerged(result, span);
    for (const EditSpan &span : insert) appendMerged(result, span);
    for (const EditSpan &span : sliceEditList(list, endMs, total)) appendMerged(result, span);
    return result;
}

// The sign is written separately, so -5 gives "-0.005"; dividing a negative value would lose it.
// Negating as unsigned also holds for the smallest qint64.
QString millisecondsAsSeconds(qint64 ms) {
    // Integer arithmetic keeps every millisecond exact, whatever its size.
    const quint64 magnitude = ms < 0 ? 0ULL - static_cast<quint64>(ms) : static_cast<quint64>(ms);
    return QStringLiteral("%1%2.%3")
        .arg(ms < 0 ? QStringLiteral("-") : QString())
        .arg(magnitude / 1000U)
        .arg(magnitude % 1000U, 3, 10, QLatin1Char('0'));
}

QString buildEditFilterGraph(const EditList &list, const EditEffects &effects) {
    const qsizetype count = list.size();
    const qint64 total = editListDuration(list);
    if (count < 1 || count > kMaxGraphSpans) return {};
    // The minimum also turns away the -1 of an invalid list.
    if (total < kMinGraphOutputMs || total > kMaxGraphOutputMs) return {};
    if (!std::isfinite(effects.gainDb) || effects.gainDb < kMinGainDb || effects.gainDb > kMaxGainDb) return {};
    if (effects.fadeIn < 0 || effects.fadeOut < 0 || effects.fadeIn > total || effects.fadeOut > total) return {};

    QString graph;
    // Each atrim needs an input of its own, so several spans first split the stream into s0, s1
    // and so on.
    if (count > 1) {
        graph += QStringLiteral("[0:a:0]asplit=%1").arg(count);
        for (qsizetype i = 0; i < count; ++i) graph += QStringLiteral("[s%1]").arg(i);
        graph += QLatin1Char(';');
    }
    QString joinLabels;
    for (qsizetype i = 0; i < count; ++i) {
        graph += count == 1 ? QStringLiteral("[0:a:0]") : QStringLiteral("[s%1]").arg(i);
        // atrim keeps the source timestamps; asetpts restarts every piece at zero, so that the
        // join and the fades count from there.
        graph += QStringLiteral("atrim=start=%1:end=%2,asetpts=PTS-STARTPTS[a%3];")
                     .arg(millisecondsAsSeconds(list[i].start), millisecondsAsSeconds(list[i].end))
                     .arg(i);
        joinLabels += QStringLiteral("[a%1]").arg(i);
    }
    graph += joinLabels;
    // anull gives a single span a filter to which the ",volume" below can be chained.
    graph += count == 1 ? QStringLiteral("anull") : QStringLiteral("concat=n=%1:v=0:a=1").arg(count);
    graph += QStringLiteral(",volume=%1dB:precision=double").arg(QString::number(effects.gainDb, 'f', 6));
    if (effects.fadeIn != 0)
        graph += QStringLiteral(",afade=t=in:st=0:d=%1").arg(millisecondsAsSeconds(effects.fadeIn));
    // The fade ends with the output: a total of 10000 and a fade of 1500 give st=8.500 and
    // d=1.500. The check above keeps the start from going negative.
    if (effects.fadeOut != 0)
        graph += QStringLiteral(",afade=t=out:st=%1:d=%2")
                     .arg(millisecondsAsSeconds(total - effects.fadeOut), millisecondsAsSeconds(effects.fadeOut));
    graph += QStringLiteral("[out]");
    return graph;
}

bool parseSelectionSeconds(qint64 anchorStart, qint64 anchorEnd, qint64 totalMs, const QString &text,
                           TimeRange &range, QString &message) {
    if (anchorStart < 0 || anchorEnd < anchorStart || totalMs < anchorEnd || totalMs < 1 ||
        totalMs > kMaxGraphOutputMs) {
        message = QStringLiteral("Open a timeline first.");
        return false;
    }
    static const QRegularExpression pattern(
        QStringLiteral("^(?:[0-9]{1,28}(?:[.,][0-9]{1,3})?|[.,][0-9]{1,3})$"));
    const QString trimmed = text.trimmed();
    // 32 characters are just enough for 28 digits, a separator and three decimals.
    if (trimmed.size() > 32 || !pattern.match(trimmed).hasMatch()) {
        message = QStringLiteral("Use seconds with up to three decimal places, such as 2.6.");
        return false;
    }

    QString normalised = trimmed;
    normalised.replace(QLatin1Char(','), QLatin1Char('.'));
    const QStringList pieces = normalised.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    qint64 fraction = 0;
    // Padded on the right, so that the "6" of "2.6" counts as 600 ms and not 6.
    if (pieces.size() > 1) fraction = pieces.at(1).leftJustified(3, QLatin1Char('0')).toLongLong();

    qint64 length = totalMs;
    bool fits = true;
    const quint64 seconds = pieces.at(0).isEmpty() ? 0 : pieces.at(0).toULongLong(&fits);
    if (fits) {
        // Limited before the multiplication so it cannot overflow, yet still high enough to reach
        // the total: with 10500 ms, a typed 99 becomes 11 seconds and then 10500. Digits too large
        // for 64 bits leave length at the total.
        const quint64 limited = std::min<quint64>(seconds, static_cast<quint64>(totalMs / 1000 + 1));
        length = std::min(static_cast<qint64>(limited) * 1000 + fraction, totalMs);
    }
    if (length <= 0) {
        message = QStringLiteral("Selection length must be greater than zero.");
        return false;
    }

    // A selection that touches the end but not the start keeps its end and grows backwards.
    // Otherwise the start is kept and moves left only when the length would not fit: start 9000
    // and length 2500 in 10000 give 7500 to 10000.
    if (anchorEnd == totalMs && anchorStart > 0) {
        range = {totalMs - length, totalMs};
    } else {
        const qint64 start = std::min(anchorStart, totalMs - length);
        range = {start, start + length};
    }
    message.clear();
    return true;
}

} // namespace tonewright
