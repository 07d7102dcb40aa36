// The file structure check and the reviewed MP4 chapter copies.
#include "document/audio_document.h"

void AudioDocument::checkFileStructure(QUrl path) { (void)path; }

QVariantMap AudioDocument::previewMp4ChapterListRepair() const { return {}; }

void AudioDocument::saveReviewedMp4ChapterListCopy(QVariantMap request, QUrl destination) {
    (void)request;
    (void)destination;
}

QVariantMap AudioDocument::previewMp4ChapterTrackRepair() const { return {}; }

void AudioDocument::saveReviewedMp4ChapterTrackCopy(QVariantMap request, QUrl destination) {
    (void)request;
    (void)destination;
}

QVariantMap AudioDocument::previewMp4ChapterTitleEdit(QVariantList titles) const {
    (void)titles;
    return {};
}

void AudioDocument::saveReviewedMp4ChapterTitleCopy(QVariantMap request, QUrl destination) {
    (void)request;
    (void)destination;
}

QVariantMap AudioDocument::previewMp4ChapterEdit(QVariantList entries) const {
    (void)entries;
    return {};
}

void AudioDocument::saveReviewedMp4ChapterEditCopy(QVariantMap request, QUrl destination) {
    (void)request;
    (void)destination;
}
