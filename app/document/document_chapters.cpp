// Chapter edits and the reviewed chapter repair.
#include "document/audio_document.h"

QVariantMap AudioDocument::reviewChapterRepair(QVariantList removals, bool rebuildContents) const {
    (void)removals;
    (void)rebuildContents;
    return {};
}

bool AudioDocument::stageChapterRepair(QVariantMap review) {
    (void)review;
    return false;
}

void AudioDocument::clearChapterRepair() {}

bool AudioDocument::setChapters(QVariantList records) {
    (void)records;
    return false;
}

QVariantList AudioDocument::chapters() const { return {}; }
bool AudioDocument::chaptersWritable() const { return false; }
bool AudioDocument::chapterRepairStaged() const { return draft.contains(QStringLiteral("__chapterRepair")); }
