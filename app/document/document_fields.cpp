// The field model and the draft: what the file holds, what the user
// changed, and the edits each tag family can keep.
#include "document/audio_document.h"

QVariantMap AudioDocument::fields() const { return draft; }

QStringList AudioDocument::modifiedFields() const { return {}; }

bool AudioDocument::metadataFrozen() const { return false; }

bool AudioDocument::legacyConversionRequired() const {
    return originalMetadata().value(QStringLiteral("requiresConversion")).toBool();
}

QVariantList AudioDocument::fieldValues(QString key) const {
    (void)key;
    return {};
}

bool AudioDocument::setFieldValues(QString key, QVariantList values) {
    (void)key;
    (void)values;
    return false;
}

bool AudioDocument::fieldWritable(QString key) const {
    (void)key;
    return false;
}

bool AudioDocument::setField(QString key, QString value) {
    if (busy() || !loaded()) return false;
    if (draft.value(key).toString() == value) return true;
    draft.insert(key, value);
    emit fieldsChanged();
    return true;
}

void AudioDocument::revert() {}

void AudioDocument::cleanSpacing() {}

bool AudioDocument::sourceLocked() const { return false; }

void AudioDocument::clearRejectedStatus() {}
