// Custom fields under each tag family's naming rules: the file's items merged
// with the draft's edits, and the checks that keep an edit within what the
// family can store.
#include "document/audio_document.h"

#include <QHash>

#include <algorithm>

namespace {

// Rows for display are built by laying the draft's edits over the items read from the file;
// neither source is changed by that. An edit is a name with its full list of values, and an empty
// list means removal. setCustomValues first brings the name to its working form, then checks name
// and values against the family's rules, finds the spelling already in use, and stores the edit
// only if it differs from the file. Edits are worked on in a copy, so a refusal leaves the draft
// untouched.
const QString kCustom = QStringLiteral("__custom");
const QString kKey = QStringLiteral("key");
const QString kValuesKey = QStringLiteral("values");
const QString kReadOnly = QStringLiteral("readOnly");
const QString kFreeformPrefix = QStringLiteral("----:");
const QString kItunesPrefix = QStringLiteral("----:com.apple.iTunes:");

constexpr qsizetype kMaxNameCharacters = 128;
constexpr qsizetype kMaxCustomEdits = 128;

// id3, mp4 and caf tell names apart by letter case; the other families do not.
Qt::CaseSensitivity nameCase(const QString &style) {
    const bool exact = style == QLatin1String("id3") || style == QLatin1String("mp4") || style == QLatin1String("caf");
    return exact ? Qt::CaseSensitive : Qt::CaseInsensitive;
}

bool allWithin(const QString &name, char16_t low, char16_t high) {
    // An empty name passes here; plainName is what refuses it, and setCustomValues asks that
    // first.
    for (const QChar c : name)
        if (c.unicode() < low || c.unicode() > high) return false;
    return true;
}

bool plainName(const QString &name) {
    // Length is counted in UTF-16 units. A name with white space at either end is refused, not
    // trimmed.
    if (name.isEmpty() || name.size() > kMaxNameCharacters || name != name.trimmed()) return false;
    for (const QChar c : name)
        if (c.category() == QChar::Other_Control) return false;
    return true;
}

// "----:" mean ":" item, the mean ending at the first colon; the item may hold colons.
bool freeformName(const QString &name) {
    // For "----:com.example:My:Item" the rest is "com.example:My:Item", the mean is "com.example"
    // and the item "My:Item".
    const QString rest = name.mid(kFreeformPrefix.size());
    const qsizetype colon = rest.indexOf(QLatin1Char(':'));
    // No colon gives -1 and an empty mean gives 0, both caught by the first test; the second
    // catches an empty item.
    if (colon <= 0 || colon + 1 >= rest.size()) return false;
    const QString mean = rest.left(colon);
    const QString item = rest.mid(colon + 1);
    return mean == mean.trimmed() && item == item.trimmed();
}

bool familyAcceptsName(const QString &name, const QString &style) {
    if (style == QLatin1String("ape")) return name.size() >= 2 && allWithin(name, 0x20, 0x7E);
    // A Vorbis comment is stored as name=value, so a '=' in the name would move the split.
    if (style == QLatin1String("vorbis"))
        return allWithin(name, 0x20, 0x7D) && !name.contains(QLatin1Char('=')) &&
               !name.startsWith(QLatin1String("RATING:"), Qt::CaseInsensitive);
    if (style == QLatin1String("caf")) {
        // At least one capital is needed: "Mood" passes, "mood" does not.
        const bool hasUpper = std::any_of(name.cbegin(), name.cend(), [](QChar c) { return c.isUpper(); });
        return hasUpper && !name.startsWith(QLatin1Char('.')) && !name.endsWith(QLatin1String(" date"));
    }
    // Outside the freeform shape a colon is refused, so a mistyped prefix is not taken for a bare
    // name.
    if (style == QLatin1String("mp4"))
        return name.startsWith(kFreeformPrefix) ? freeformName(name) : !name.contains(QLatin1Char(':'));
    return true;
}

bool reservedName(const QString &name, const QVariantMap &raw, const QString &style) {
    const QStringList reserved = raw.value(QStringLiteral("reservedCustomNames")).toStringList();
    // Not the same rule as nameCase: id3 and mp4 tell their own names apart by case, but a
    // reserved name is refused there in any case.
    const Qt::CaseSensitivity sensitivity = style == QLatin1String("caf") ? Qt::CaseSensitive : Qt::CaseInsensitive;
    return reserved.contains(name, sensitivity);
}

bool valuesFitFamily(const QVariantList &values, const QVariantMap &raw, const QString &style) {
    // A missing customMultiple reads as false and limits the field to one value.
    if (values.size() > 1 && !raw.value(QStringLiteral("customMultiple")).toBool()) return false;
    if (style != QLatin1String("caf")) return true;
    return std::none_of(values.cbegin(), values.cend(),
                        [](const QVariant &value) { return value.toString().contains(QLatin1Char(',')); });
}

// The name an edit is kept under: a freeform item of Apple's own space is
// named by its bare name, as the file's items of that space are.
QString workingName(const QString &name, const QString &style) {
    if (style != QLatin1String("mp4") || !name.startsWith(kItunesPrefix)) return name;
    const QString rest = name.mid(kItunesPrefix.size());
    // "----:com.apple.iTunes:MOOD" becomes "MOOD". "----:com.apple.iTunes:A:B" stays whole,
    // because the bare "A:B" would fail the colon rule for mp4 names. A prefix with nothing after
    // it becomes empty and is refused by plainName.
    return rest.contains(QLatin1Char(':')) ? name : rest;
}

} // namespace

QVariantList AudioDocument::customFields() const {
    // With this key in the draft the rows come from metadataDetails, and the merge below is
    // skipped.
    if (draft.contains(QStringLiteral("__id3"))) return metadataDetails().value(QStringLiteral("custom")).toList();

    QVariantList rows;
    QHash<QString, qsizetype> rowOf;
    for (const QVariant &entry : snapshot.raw.value(QStringLiteral("custom")).toList()) {
        const QVariantMap item = entry.toMap();
        const QString name = item.value(kKey).toString();
        // Items are joined by exact spelling, so names that differ in case stay separate rows even
        // in families that ignore case.
        const auto found = rowOf.constFind(name);
        if (found == rowOf.constEnd()) {
            rowOf.insert(name, rows.size());
            rows.append(item);
            continue;
        }
        QVariantMap row = rows.at(found.value()).toMap();
        row.insert(kValuesKey, row.value(kValuesKey).toList() + item.value(kValuesKey).toList());
        // One read-only item makes the whole joined row read only.
        row.insert(kReadOnly, row.value(kReadOnly).toBool() || item.value(kReadOnly).toBool());
        rows[found.value()] = row;
    }

    const QVariantMap edits = draft.value(kCustom).toMap();
    // The map is walked in key order, so names new to the file follow its own rows in sorted
    // order.
    for (auto it = edits.cbegin(); it != edits.cend(); ++it) {
        const auto found = rowOf.constFind(it.key());
        QVariantMap row;
        if (found != rowOf.constEnd()) {
            row = rows.at(found.value()).toMap();
        } else {
            row = {{kKey, it.key()}, {kReadOnly, false}};
            rowOf.insert(it.key(), rows.size());
            // A placeholder, so that the index just recorded exists when the finished row is
            // assigned below.
            rows.append(QVariant());
        }
        const QVariantList values = it.value().toList();
        // An edit replaces the row's values outright; it does not add to them.
        row.insert(kValuesKey, values);
        row.insert(QStringLiteral("modified"), true);
        // A removed field keeps its row, marked, instead of vanishing from the list.
        row.insert(QStringLiteral("removed"), values.isEmpty());
        // Looked up again because found holds no index for a name inserted just above.
        rows[rowOf.value(it.key())] = row;
    }
    return rows;
}

bool AudioDocument::setCustomValues(QString name, QVariantList values) {
    const QVariantMap &raw = snapshot.raw;
    if (!loaded() || busy() || sourceLocked() || draft.contains(QStringLiteral("__chapterRepair")) ||
        !raw.value(QStringLiteral("customWritable")).toBool())
        return false;

    const QString style = raw.value(QStringLiteral("customNameStyle")).toString();
    const QString working = workingName(name, style);
    if (!plainName(working) || !familyAcceptsName(working, style) || reservedName(working, raw, style) ||
        !validValueList(values) || !valuesFitFamily(values, raw, style)) {
        setStatus(QStringLiteral("Custom field rejected."),
                  QStringLiteral("Use an unreserved name and values supported by this format. The accepted draft "
                                 "was preserved."));
        return false;
    }

    const Qt::CaseSensitivity sensitivity = nameCase(style);
    QString stored = working;
    QVariantList fileList;
    for (const QVariant &entry : raw.value(QStringLiteral("custom")).toList()) {
        const QVariantMap item = entry.toMap();
        const QString key = item.value(kKey).toString();
        if (key.compare(working, sensitivity) != 0) continue;
        if (item.value(kReadOnly).toBool()) {
            setStatus(QStringLiteral("Custom field is read only."), QString());
            return false;
        }
        // The file's spelling wins over the one typed: where case is ignored, "mood" edits an
        // existing "MOOD". If several spellings match, the last is kept and the values of each are
        // gathered.
        stored = key;
        fileList.append(item.value(kValuesKey).toList());
    }

    QVariantMap edits = draft.value(kCustom).toMap();
    if (sensitivity == Qt::CaseInsensitive) {
        // One field, one spelling: an edit already made under another case keeps its name.
        for (auto it = edits.cbegin(); it != edits.cend(); ++it)
            if (it.key().compare(working, Qt::CaseInsensitive) == 0) stored = it.key();
    }
    // Setting a field back to what the file holds drops the edit. For a name the file lacks
    // fileList is empty, so an empty list takes back a field added in the draft.
    if (values == fileList)
        edits.remove(stored);
    else
        edits.insert(stored, values);
    // Counted after the change, so altering one of 128 existing edits still passes and a 129th
    // name is refused.
    if (edits.size() > kMaxCustomEdits) {
        setStatus(QStringLiteral("At most 128 custom edits are supported."), QString());
        return false;
    }

    clearRejectedStatus();
    draft.insert(kCustom, edits);
    emit fieldsChanged();
    return true;
}
