// The tag reviews: ID3 conversion, the ID3v1 tail and DSDIFF native text.
// Each is previewed by a worker on the current draft, confirmed by the user
// and only then staged as a reserved draft key with the digest that the
// write must reproduce; a review made on another draft never stages.
#include "document/audio_document.h"

#include "media/audio_formats.h"
#include "media/field_model.h"
#include "media/id3_previews.h"
#include "worker/dff_review.h"

#include <algorithm>
#include <climits>

using tonewright::CancelFlag;

namespace {

// Takes three tag reviews through one cycle: a preview records its plan and a copy of the draft
// and starts a job, the report waits for acceptance, staging puts a value and a digest into the
// draft, and clearing takes both out again. A report counts only while its recorded base equals
// the draft, so an edit made after the preview disqualifies it. The ID3 conversion and the ID3v1
// change exclude each other through the checks made before a preview. Signals follow the state
// changes, so listeners read finished state.
const QString kId3 = QStringLiteral("__id3");
const QString kId3Expected = QStringLiteral("__id3Expected");
const QString kId3v1 = QStringLiteral("__id3v1");
const QString kId3v1Expected = QStringLiteral("__id3v1Expected");
const QString kDff = QStringLiteral("__dff");
const QString kDffExpected = QStringLiteral("__dffExpected");
// Set elsewhere than in these reviews; its presence in the draft blocks staging and filling from
// ID3v1.
const QString kChapterRepair = QStringLiteral("__chapterRepair");
const QString kReviewDraftReason = QStringLiteral("compatibility-draft");

// Frames are confirmed in pages of this many.
constexpr qint64 kFramesPerPage = 512;

bool reportReady(const QVariantMap &report) { return report.value(QStringLiteral("ready")).toBool(); }

// A digest of another length counts as missing.
bool approvedHashValid(const QVariantMap &report) {
    // SHA-256 is 32 bytes, written as 64 hex digits. A report without the entry reads as an empty
    // text and fails here.
    return report.value(QStringLiteral("approvedHash")).toString().size() == 64;
}

} // namespace

// ---- Availability and state --------------------------------------------------

bool AudioDocument::compatibilityAvailable() const {
    // Stays true once a conversion is staged, so availability alone does not permit a new preview;
    // previewCompatibility() tests that separately.
    return loaded() && tonewright::isElementaryStreamFormat(snapshot.format) && !draft.contains(kId3v1);
}

bool AudioDocument::secondaryAvailable() const {
    // A tag that still needs its legacy conversion has to go through that first, and a staged
    // conversion also rules this review out.
    return loaded() && tonewright::isElementaryStreamFormat(snapshot.format) && !draft.contains(kId3) &&
           !legacyConversionRequired();
}

bool AudioDocument::dffNativeAvailable() const {
    return loaded() && snapshot.format == QLatin1String("Dff") &&
           !originalMetadata().value(QStringLiteral("sourceReadOnly")).toBool();
}

bool AudioDocument::compatibilityStaged() const { return draft.contains(kId3); }
bool AudioDocument::secondaryStaged() const { return draft.contains(kId3v1); }
bool AudioDocument::dffNativeStaged() const { return draft.contains(kDff); }

int AudioDocument::compatibilityPageCount() const {
    // Reports pass through the interface, where integers come back as doubles:
    // read the count as a number, not by its variant type.
    const qint64 frames = compatibilityReport.value(QStringLiteral("frameCount")).toLongLong();
    // Rounds up: 512 frames give 1023 / 512 = 1 page and 513 give 1024 / 512 = 2. No frames give
    // 0, which the clamp raises to 1, so even an empty report has a page to acknowledge.
    const qint64 pages = (std::max<qint64>(frames, 0) + kFramesPerPage - 1) / kFramesPerPage;
    return int(std::clamp<qint64>(pages, 1, INT_MAX));
}

bool AudioDocument::compatibilityPageReviewed() const {
    return reviewedPages.contains(compatibilityReport.value(QStringLiteral("page")).toInt());
}

int AudioDocument::compatibilityReviewedCount() const { return int(reviewedPages.size()); }

bool AudioDocument::compatibilityCanStage() const {
    // Comparing sizes is enough to prove that the pages were all seen: reviewedPages is a set, and
    // acknowledgeCompatibilityPage() admits only numbers below the page count. One limited
    // conversion is enough to refuse.
    return !busy() && !compatibilityStaged() && compatibilityBase == draft && reportReady(compatibilityReport) &&
           compatibilityReport.value(QStringLiteral("limitedConversions")).toLongLong() == 0 &&
           !compatibilityPayload.isEmpty() && reviewedPages.size() == compatibilityPageCount();
}

bool AudioDocument::secondaryCanStage() const {
    // Needs no test for an earlier staging: that adds keys to the draft, which then differs from
    // secondaryBase.
    return !busy() && !sourceLocked() && !draft.contains(kChapterRepair) && secondaryBase == draft &&
           reportReady(secondaryReport) && approvedHashValid(secondaryReport);
}

bool AudioDocument::dffNativeCanStage() const {
    // Besides a valid report this needs the explicit acknowledgement, which previewDffNative()
    // resets through discardDffNative().
    return !busy() && !sourceLocked() && dffNativeAvailable() && dffNativeBase == draft && dffNativeReviewed &&
           reportReady(dffNativeReport) && approvedHashValid(dffNativeReport);
}

void AudioDocument::stageReviewKeys(const QString &key, const QVariant &value, const QString &digestKey,
                                    const QString &digest) {
    // Value and digest are both in place before the first signal, so no listener finds one without
    // the other.
    draft.insert(key, value);
    draft.insert(digestKey, digest);
    changeReason = kReviewDraftReason;
    // Staging one review discards the unstaged others through fieldsChanged.
    emit fieldsChanged();
    emit documentChanged();
}

void AudioDocument::announceUnstagedReview() {
    // Set before the signals, since listeners may read it to learn why the draft changed. The
    // clear methods call this after removing their keys.
    changeReason = kReviewDraftReason;
    emit fieldsChanged();
    emit documentChanged();
}

// ---- Compatibility -----------------------------------------------------------

void AudioDocument::previewCompatibility(QVariantMap plan) {
    if (busy() || !loaded() || !tonewright::isElementaryStreamFormat(snapshot.format) || secondaryStaged() ||
        compatibilityStaged())
        return;
    // The page is left out of the comparison and of the plan that gets staged; the worker still
    // receives it to know which page to report.
    QVariantMap withoutPage = plan;
    withoutPage.remove(QStringLiteral("page"));
    // A review belongs to one plan on one draft; another page of the same
    // plan keeps it. The last report goes with its pages: were it kept under
    // a new plan whose preview then failed, its pages could be acknowledged
    // again and its bytes' digest staged under the new plan.
    if (withoutPage != compatibilityPlan || compatibilityBase != draft) {
        reviewedPages.clear();
        compatibilityReport.clear();
        compatibilityPayload.clear();
        emit compatibilityChanged();
    }
    compatibilityPlan = withoutPage;
    compatibilityBase = draft;
    startJob(QStringLiteral("compatibility"), QStringLiteral("Reviewing version and encoding compatibility…"),
             [file = snapshot, edited = draft, plan](const CancelFlag &cancel) {
                 return tonewright::previewId3Conversion(file, edited, plan, cancel);
             });
}

void AudioDocument::acknowledgeCompatibilityPage() {
    if (busy() || compatibilityStaged() || !reportReady(compatibilityReport) || compatibilityBase != draft) return;
    const int page = compatibilityReport.value(QStringLiteral("page")).toInt();
    // Keeps foreign numbers out of the set. A stray page 7 in a two-page review would count
    // towards the total in compatibilityCanStage().
    if (page < 0 || page >= compatibilityPageCount()) return;
    reviewedPages.insert(page);
    emit compatibilityChanged();
}

bool AudioDocument::stageCompatibility() {
    if (!compatibilityCanStage()) return false;
    // The digest is computed here from the kept payload, whereas the other two reviews take the
    // approvedHash of their report.
    stageReviewKeys(kId3, compatibilityPlan, kId3Expected,
                    QString::fromLatin1(tonewright::sha256Hex(compatibilityPayload)));
    emit compatibilityChanged();
    setStatus(QStringLiteral("Conversion staged. Review target metadata, then Save Copy or Write Metadata."),
              QString());
    return true;
}

void AudioDocument::clearCompatibility() {
    if (busy() || !compatibilityStaged()) return;
    // The keys leave the draft first, then the kept report is discarded, and the announcement
    // comes last, when both agree.
    draft.remove(kId3);
    draft.remove(kId3Expected);
    discardCompatibility();
    announceUnstagedReview();
    // Asked after the keys are gone, so the answer describes the tag without its conversion.
    setStatus(legacyConversionRequired() ? QStringLiteral("Conversion cleared. Original tag remains read only.")
                                         : QStringLiteral("Conversion cleared. Earlier metadata edits retained."),
              QString());
}

// ---- Secondary ID3v1 ---------------------------------------------------------

void AudioDocument::previewSecondary(QVariantMap plan) {
    if (busy() || !secondaryAvailable() || secondaryStaged()) return;
    // Cleared before the plan changes: if the new job fails, no older report is left to be staged
    // under the new plan.
    secondaryReport.clear();
    secondaryPlan = plan;
    secondaryBase = draft;
    emit secondaryChanged();
    startJob(QStringLiteral("secondary"), QStringLiteral("Reviewing trailing ID3v1…"),
             [file = snapshot, edited = draft, plan](const CancelFlag &cancel) {
                 return tonewright::previewSecondaryTags(file, edited, plan, cancel);
             });
}

bool AudioDocument::stageSecondary() {
    if (!secondaryCanStage()) return false;
    stageReviewKeys(kId3v1, secondaryPlan, kId3v1Expected,
                    secondaryReport.value(QStringLiteral("approvedHash")).toString());
    emit secondaryChanged();
    setStatus(QStringLiteral("Secondary tag staged. Save Copy or Write Metadata applies it."), QString());
    return true;
}

void AudioDocument::clearSecondary() {
    if (busy() || !secondaryStaged()) return;
    draft.remove(kId3v1);
    draft.remove(kId3v1Expected);
    discardSecondary();
    announceUnstagedReview();
    setStatus(QStringLiteral("Secondary change cleared; earlier metadata edits retained."), QString());
}

void AudioDocument::fillFromSecondary() {
    if (busy() || !secondaryAvailable() || sourceLocked() || draft.contains(kChapterRepair)) return;
    // Read from the original metadata, so filling needs no preview and does not depend on
    // secondaryReport.
    const QVariantMap tail = originalMetadata().value(QStringLiteral("id3v1")).toMap();
    const QVariantMap values = tail.value(QStringLiteral("fields")).toMap();
    for (const QString &key : tonewright::standardFieldKeys()) {
        const QString value = values.value(key).toString();
        // Text already in the draft wins, even if it is only spaces, and an empty ID3v1 value is
        // skipped.
        if (draft.value(key).toString().isEmpty() && !value.isEmpty()) setField(key, value);
    }
    setStatus(QStringLiteral("Empty fields filled from the Latin-1 interpretation of ID3v1. Review before saving."),
              QString());
}

// ---- DSDIFF native text ------------------------------------------------------

void AudioDocument::previewDffNative(QString action) {
    if (busy() || !dffNativeAvailable() || sourceLocked()) return;
    // Unlike the other previews this one may run while a choice is staged; the discard drops the
    // old report and acknowledgement before the new base is taken.
    discardDffNative();
    dffNativeAction = action;
    dffNativeBase = draft;
    startJob(QStringLiteral("dff-native"), QStringLiteral("Preparing native DFF metadata review…"),
             [file = snapshot, edited = draft, action](const CancelFlag &cancel) {
                 return tonewright::previewDffNative(file, edited, action, cancel);
             });
}

void AudioDocument::acknowledgeDffNativeReview(bool reviewed) {
    if (busy() || dffNativeStaged() || dffNativeBase != draft || !reportReady(dffNativeReport)) return;
    // Stores the given state, so an acknowledgement can be withdrawn until the choice is staged.
    dffNativeReviewed = reviewed;
    emit dffNativeChanged();
}

bool AudioDocument::stageDffNative() {
    if (!dffNativeCanStage()) return false;
    // Stages the action the preview ran with, so the choice and the digest describe the same
    // result.
    stageReviewKeys(kDff, QVariantMap{{QStringLiteral("native"), dffNativeAction}}, kDffExpected,
                    dffNativeReport.value(QStringLiteral("approvedHash")).toString());
    emit dffNativeChanged();
    setStatus(QStringLiteral("DFF choices staged. Save Copy or Write Metadata applies the reviewed result."),
              QString());
    return true;
}

void AudioDocument::clearDffNative() {
    if (busy() || !dffNativeStaged()) return;
    draft.remove(kDff);
    draft.remove(kDffExpected);
    discardDffNative();
    announceUnstagedReview();
    setStatus(QStringLiteral("DFF review cleared; earlier metadata edits retained."), QString());
}
