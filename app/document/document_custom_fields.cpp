// Custom fields under each tag family's naming rules.
#include "document/audio_document.h"

QVariantList AudioDocument::customFields() const { return {}; }

bool AudioDocument::setCustomValues(QString name, QVariantList values) {
    (void)name;
    (void)values;
    return false;
}
