// The tag reviews: ID3 conversion, the ID3v1 tail and DSDIFF native text.
#include "document/audio_document.h"

void AudioDocument::previewDffNative(QString action) { (void)action; }
void AudioDocument::acknowledgeDffNativeReview(bool reviewed) { (void)reviewed; }
bool AudioDocument::stageDffNative() { return false; }
void AudioDocument::clearDffNative() {}
void AudioDocument::previewSecondary(QVariantMap plan) { (void)plan; }
bool AudioDocument::stageSecondary() { return false; }
void AudioDocument::clearSecondary() {}
void AudioDocument::fillFromSecondary() {}
void AudioDocument::previewCompatibility(QVariantMap plan) { (void)plan; }
void AudioDocument::acknowledgeCompatibilityPage() {}
bool AudioDocument::stageCompatibility() { return false; }
void AudioDocument::clearCompatibility() {}

bool AudioDocument::dffNativeAvailable() const { return false; }
bool AudioDocument::secondaryAvailable() const { return false; }
bool AudioDocument::compatibilityAvailable() const { return false; }
bool AudioDocument::dffNativeStaged() const { return draft.contains(QStringLiteral("__dff")); }
bool AudioDocument::dffNativeCanStage() const { return false; }
bool AudioDocument::secondaryStaged() const { return draft.contains(QStringLiteral("__id3v1")); }
bool AudioDocument::secondaryCanStage() const { return false; }
bool AudioDocument::compatibilityStaged() const { return draft.contains(QStringLiteral("__id3")); }
bool AudioDocument::compatibilityCanStage() const { return false; }
bool AudioDocument::compatibilityPageReviewed() const { return false; }
int AudioDocument::compatibilityReviewedCount() const { return int(reviewedPages.size()); }
