// The field model and the draft: what the file holds, what the user
// changed, and the edits each tag family can keep.
#include "document/audio_document.h"

#include "media/field_model.h"

namespace {

// Reserved keys share the draft map with ordinary field names. kValues and kCustom hold nested
// maps of edits, while the mere presence of kId3, kId3v1, kDff or kChapterRepair blocks ordinary
// field edits.
const QString kValues = QStringLiteral("__values");
const QString kCustom = QStringLiteral("__custom");
const QString kId3 = QStringLiteral("__id3");
const QString kId3v1 = QStringLiteral("__id3v1");
const QString kDff = QStringLiteral("__dff");
const QString kChapterRepair = QStringLiteral("__chapterRepair");
// These three texts double as markers: clearRejectedStatus compares the current status with them,
// so a rejection reported in other words would stay on screen after the next accepted edit.
const QString kEditNotAccepted = QStringLiteral("Edit not accepted.");
const QString kValuesRejected = QStringLiteral("Values rejected.");
const QString kCustomRejected = QStringLiteral("Custom field rejected.");

// Compared with QString::size(), which counts UTF-16 code units, so a character outside the basic
// plane uses up two. The message in setField spells the number out separately.
constexpr qsizetype kMaxFieldCharacters = 4096;

// The file's own value list for a field, as the describe reply gives it.
QVariantList fileValues(const QVariantMap &raw, const QString &key) {
    // A missing map or key gives an empty list, so callers cannot tell "not reported" from "no
    // values".
    return raw.value(QStringLiteral("multiple")).toMap().value(key).toList();
}

bool commaSeparatedValues(const QVariantMap &raw) {
    return raw.value(QStringLiteral("valueSeparator")).toString() == QLatin1String(",");
}

// Separate from the writableFields list that fieldWritable reads; setFieldValues needs the key in
// both.
bool multiWritable(const QVariantMap &raw, const QString &key) {
    return raw.value(QStringLiteral("multiWritableFields")).toStringList().contains(key);
}

// Name → all values of the rows of that name, in row order.
QMap<QString, QVariantList> valuesByName(const QVariantList &rows) {
    QMap<QString, QVariantList> byName;
    for (const QVariant &row : rows) {
        const QVariantMap item = row.toMap();
        // Rows A:[x], B:[y], A:[z] become A:[x, z] and B:[y], so spreading one name's values over
        // several rows does not count as a change in modifiedFields. A row without values still
        // creates its name, with an empty list.
        byName[item.value(QStringLiteral("key")).toString()].append(item.value(QStringLiteral("values")).toList());
    }
    return byName;
}

} // namespace

QVariantMap AudioDocument::fields() const {
    if (!draft.contains(kId3)) return draft;
    // A staged conversion shows the tag it will write, not the one on disk.
    const QVariantMap target = compatibilityReport.value(QStringLiteral("target")).toMap();
    QVariantMap shown = target.value(QStringLiteral("fields")).toMap();
    // The report keeps artwork and lyrics beside the fields; they move under the draft's reserved
    // keys so that modifiedFields and lyrics() can read either form the same way.
    shown.insert(QStringLiteral("__artwork"), target.value(QStringLiteral("artwork")));
    shown.insert(QStringLiteral("__lyrics"), target.value(QStringLiteral("lyrics")));
    shown.insert(kValues, QVariantMap());
    shown.insert(kCustom, QVariantMap());
    return shown;
}

QStringList AudioDocument::modifiedFields() const {
    QStringList modified;
    for (const QString &reserved : {kId3, kId3v1, kDff, kChapterRepair})
        if (draft.contains(reserved)) modified.append(reserved);

    const QVariantMap shown = fields();
    const QVariantMap &saved = snapshot.fieldModel;
    // Taken from the draft itself, because the map returned by fields() has an empty entry here
    // while a conversion is staged. A value edit counts on its own: with A as the saved text,
    // changing the values from [A, B] to [A, C] leaves the text at A, and this map alone shows the
    // edit.
    const QVariantMap valueEdits = draft.value(kValues).toMap();
    for (const QString &key : tonewright::metadataFieldKeys())
        if (shown.value(key) != saved.value(key) || valueEdits.contains(key)) modified.append(key);

    // A conversion replaces the custom rows as a whole, so they are compared by name with those on
    // disk. Otherwise the staged custom edits are listed as they stand, without comparing them
    // with the file.
    if (draft.contains(kId3)) {
        const QMap<QString, QVariantList> before = valuesByName(snapshot.raw.value(QStringLiteral("custom")).toList());
        const QMap<QString, QVariantList> after = valuesByName(customFields());
        // A name gone from the new tag reads as an empty list here, so it is reported if it had
        // values and passed over if it had none.
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            if (it.value() != after.value(it.key())) modified.append(QStringLiteral("custom:") + it.key());
        // Looks only at names the file lacks; names on both sides were settled by the loop above,
        // so none is listed twice.
        for (auto it = after.cbegin(); it != after.cend(); ++it)
            if (!before.contains(it.key()) && !it.value().isEmpty())
                modified.append(QStringLiteral("custom:") + it.key());
    } else {
        const QVariantMap customEdits = draft.value(kCustom).toMap();
        for (auto it = customEdits.cbegin(); it != customEdits.cend(); ++it)
            modified.append(QStringLiteral("custom:") + it.key());
    }

    for (const QString &list : {QStringLiteral("__artwork"), QStringLiteral("__chapters"), QStringLiteral("__lyrics")}) {
        // A key present on one side only is a difference even when its list is empty.
        if (shown.contains(list) != saved.contains(list) || shown.value(list) != saved.value(list))
            modified.append(list);
    }
    return modified;
}

bool AudioDocument::metadataFrozen() const { return sourceLocked() || draft.contains(kChapterRepair); }

bool AudioDocument::legacyConversionRequired() const {
    return originalMetadata().value(QStringLiteral("requiresConversion")).toBool();
}

// Besides files that are read-only or need conversion, a staged conversion, ID3v1 edit or DFF edit
// locks the ordinary fields, which keeps the two kinds of edit from mixing in one draft.
bool AudioDocument::sourceLocked() const {
    return snapshot.raw.value(QStringLiteral("sourceReadOnly")).toBool() || legacyConversionRequired() ||
           draft.contains(kId3) || draft.contains(kId3v1) || draft.contains(kDff);
}

void AudioDocument::clearRejectedStatus() {
    // Only a rejected edit is cleared. An error that another operation reported under its own
    // status text stays visible while the user goes on editing.
    if (error.isEmpty()) return;
    if (status != kValuesRejected && status != kEditNotAccepted && status != kCustomRejected) return;
    setStatus(QStringLiteral("Metadata changes staged."), QString());
}

// Three tests must pass: the document accepts edits now, the key is a known field, and the file's
// own report lists it as writable. A report without that list makes every field read-only.
bool AudioDocument::fieldWritable(QString key) const {
    if (!loaded() || sourceLocked() || draft.contains(kChapterRepair)) return false;
    if (!tonewright::metadataFieldKeys().contains(key)) return false;
    return snapshot.raw.value(QStringLiteral("writableFields")).toStringList().contains(key);
}

// Sources are tried in order: the conversion's target, a staged value list, the file's own list
// while the text is unchanged, and last the edited text as a single value.
QVariantList AudioDocument::fieldValues(QString key) const {
    if (draft.contains(kId3)) return fileValues(metadataDetails(), key);
    const QVariantMap valueEdits = draft.value(kValues).toMap();
    const auto edited = valueEdits.constFind(key);
    if (edited != valueEdits.constEnd()) return edited.value().toList();
    const QVariant text = draft.value(key);
    if (text == snapshot.fieldModel.value(key)) return fileValues(snapshot.raw, key);
    // A cleared field has no values, rather than one empty value.
    if (text.toString().isEmpty()) return {};
    return {text.toString()};
}

// Returns true when the draft holds the requested text afterwards, even if nothing had to change;
// false means the draft was left alone.
bool AudioDocument::setField(QString key, QString value) {
    if (busy() || !fieldWritable(key)) return false;
    if (value.size() > kMaxFieldCharacters || value.contains(QChar(u'\0'))) {
        setStatus(kEditNotAccepted,
                  QStringLiteral("%1 must contain at most 4,096 characters and no NUL. The accepted value was "
                                 "preserved.")
                      .arg(key));
        return false;
    }
    const QString current = draft.value(key).toString();
    // Text equal to the draft passes even with a comma in it, so handing back what is already
    // there, as cleanSpacing may do, is not refused.
    if (commaSeparatedValues(snapshot.raw) && multiWritable(snapshot.raw, key) && value.contains(QLatin1Char(',')) &&
        value != current) {
        setStatus(kEditNotAccepted, QStringLiteral("CAF separates values with commas; use Values for separate entries."));
        return false;
    }
    clearRejectedStatus();
    QVariantMap valueEdits = draft.value(kValues).toMap();
    // Equal text is not enough to stop here: with [A, B] staged the draft text is A, and setting A
    // must still drop the staged list.
    if (current == value && !valueEdits.contains(key)) return true;
    if (valueEdits.remove(key) > 0) draft.insert(kValues, valueEdits);
    draft.insert(key, value);
    emit fieldsChanged();
    return true;
}

bool AudioDocument::setFieldValues(QString key, QVariantList values) {
    if (busy() || !fieldWritable(key) || !multiWritable(snapshot.raw, key)) return false;
    if (!validValueList(values)) {
        setStatus(kValuesRejected, QStringLiteral("Use up to 64 nonempty values of at most 4,096 characters each."));
        return false;
    }
    if (commaSeparatedValues(snapshot.raw)) {
        // A value such as "a,b" would be read back as two entries, so one comma refuses the whole
        // list before anything is staged.
        for (const QVariant &value : values) {
            if (!value.toString().contains(QLatin1Char(','))) continue;
            setStatus(kValuesRejected,
                      QStringLiteral("CAF separates values with commas; each individual value must not contain a "
                                     "comma."));
            return false;
        }
    }
    clearRejectedStatus();
    QVariantMap valueEdits = draft.value(kValues).toMap();
    // Returning to the file's own list removes the staged edit instead of storing a copy of it,
    // since modifiedFields counts the presence of a key here as a change.
    if (values == fileValues(snapshot.raw, key))
        valueEdits.remove(key);
    else
        valueEdits.insert(key, values);
    draft.insert(kValues, valueEdits);
    // The plain text follows the first value, so [x, y] shows as x and an empty list as empty
    // text. fieldValues still finds the full list because it looks at the staged values first.
    draft.insert(key, values.isEmpty() ? QString() : values.first().toString());
    emit fieldsChanged();
    return true;
}

// Resets the draft to the saved model and drops the staged work kept outside it. resolvePending
// goes through the same steps for its discard choice, so both places have to agree on what a
// revert clears.
void AudioDocument::revert() {
    if (busy() || !loaded()) return;
    draft = snapshot.fieldModel;
    chapterRepairBase.clear();
    chapterRepairReview.clear();
    discardCompatibility();
    discardSecondary();
    discardDffNative();
    // Set before the signals, so that a directly connected slot reading it finds the reason for
    // this change.
    changeReason = QStringLiteral("revert");
    emit fieldsChanged();
    emit documentChanged();
    setStatus(QStringLiteral("Edits reverted."), QString());
}

void AudioDocument::cleanSpacing() {
    if (busy() || !loaded() || sourceLocked() || draft.contains(kChapterRepair)) return;
    for (const QString &key : tonewright::metadataFieldKeys()) {
        // A field with several values is skipped because setField would replace its list with a
        // single text.
        if (!fieldWritable(key) || fieldValues(key).size() > 1) continue;
        // "  a   b " becomes "a b" in an ordinary field. Text that is already tidy makes setField
        // return early, without a signal.
        const QString text = draft.value(key).toString();
        // A comment may be laid out in lines; only its ends are cleaned.
        setField(key, key == QLatin1String("comment") ? text.trimmed() : text.simplified());
    }
    setStatus(QStringLiteral("Spacing cleaned in writable single-value fields. Multiple values preserved. Review "
                             "before saving."),
              QString());
}
