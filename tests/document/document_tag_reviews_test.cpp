// The tag reviews: an ID3v2 conversion, the trailing ID3v1 tag and DSDIFF
// native text are previewed by the real workers on files made here, staged
// only once confirmed, and refused when stale, unready or unconfirmed.
#include "document_fixtures.h"

#include "dsd_files.h"
#include "id3_bytes.h"
#include "media_fixtures.h"

#include "media/field_model.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSignalSpy>

#include <memory>

using documenttest::DocumentTest;
using documenttest::waitFor;

namespace {

// A file that cannot be opened gives an empty array, the same as an empty file. Tests that index
// the result, such as reading byte 3, rely on the file being there and long enough.
QByteArray fileBytes(const QString &file) {
    QFile in(file);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

QString sha256Hex(const QByteArray &bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Maps handed to the interface come back with every number as a double.
QVariant asFromInterface(const QVariant &value) {
    // The four integer types become doubles, strings and other values fall through unchanged. For
    // example conversionPlan(1) comes back with version 4.0 and page 1.0 while its encoding stays
    // "utf8".
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return QVariant(value.toDouble());
    case QMetaType::QVariantMap: {
        QVariantMap map = value.toMap();
        // The recursion reaches maps inside maps, such as "resolutions" in a plan. Lists are not
        // walked, so numbers inside a list would keep their integer type.
        for (auto it = map.begin(); it != map.end(); ++it) it.value() = asFromInterface(it.value());
        return map;
    }
    default:
        return value;
    }
}

// The page travels in the same map as the settings, but it is not part of what makes two plans the
// same: moving from page 0 to page 1 keeps the acknowledged pages, while another encoding drops
// them.
QVariantMap conversionPlan(int page, const QString &encoding = QStringLiteral("utf8")) {
    return {{QStringLiteral("version"), 4},
            {QStringLiteral("encoding"), encoding},
            {QStringLiteral("resolutions"), QVariantMap{}},
            {QStringLiteral("page"), page}};
}

// The version is a string here, unlike the integer in conversionPlan. Asking for "1.1" does not
// force that version on the result: a draft without a track number still gives an ID3v1.0 tail.
QVariantMap syncPlan() {
    return {{QStringLiteral("action"), QStringLiteral("sync")},
            {QStringLiteral("version"), QStringLiteral("1.1")},
            {QStringLiteral("resolutions"), QVariantMap{}},
            {QStringLiteral("overrides"), QVariantMap{}}};
}

// Runs the real worker of every job of `kind`, then reshapes its report: the
// report shapes that no small file produces.
AudioDocument::JobInterceptor reshapeReports(const QString &kind, std::function<void(QVariantMap &)> edit) {
    // Kind and edit are captured by value because the returned function is kept by the document
    // and runs long after this call has ended.
    return [kind, edit](const QString &jobKind,
                        const std::function<tonewright::FileResult(const tonewright::CancelFlag &)> &work,
                        const tonewright::CancelFlag &cancel) {
        // The real work runs first and the edit then changes its report, so every key the edit
        // does not touch still holds what the worker produced.
        tonewright::FileResult result = work(cancel);
        // A failed result passes through unedited, as do jobs of another kind. A write after a
        // reshaped preview therefore runs as usual.
        if (jobKind == kind && result.ok) edit(result.review);
        return result;
    };
}

// Fixture for all tag reviews. The helpers either build and open one audio file or drive one job
// to its end, so that a test body can read the document's state straight after each call without
// handling the event loop itself.
class DocumentTagReviews : public DocumentTest {
protected:
    // Starts a job through `start` and waits for its end; its verdict.
    static bool finishes(AudioDocument &document, const std::function<void()> &start) {
        // The spy has to exist before the job starts, since it records nothing emitted earlier.
        QSignalSpy finished(&document, &AudioDocument::operationFinished);
        start();
        // False stands for a timeout as well as for a job that failed or was cancelled. The
        // document's status and error texts tell these apart.
        if (!waitFor([&] { return finished.count() > 0; })) return false;
        // The signal carries the job kind first and the success flag second. The flag tells
        // whether the job ran through, not whether its report is ready to stage.
        return finished.last().at(1).toBool();
    }

    // An MP3 with an ID3v2.3 tag (and, on request, an ID3v1 tail), opened.
    std::unique_ptr<AudioDocument> openMp3(const QString &name, bool withId3v1 = false) {
        // The date is what later shows up as the year "1999" in the ID3v1 fields. Tests compare
        // against these three values, so changing one means changing the expected review texts
        // too.
        std::vector<std::string> extra{"-id3v2_version", "3", "-metadata", "title=Song", "-metadata", "artist=Band",
                                       "-metadata",      "date=1999"};
        if (withId3v1) extra.insert(extra.end(), {"-write_id3v1", "1"});
        lyrotest::makeAudio(stdPath(name), extra);
        auto document = makeDocument();
        // EXPECT is used because the ASSERT macros return without a value and so do not compile in
        // a function that returns a pointer.
        EXPECT_TRUE(open(*document, path(name)));
        return document;
    }

    std::unique_ptr<AudioDocument> openDff(const QString &name) {
        // These two texts are what the write review must show as the state before the change, so
        // they differ from every value the tests type into the draft.
        lyrotest::DffSpec spec;
        spec.title = "Native Title";
        spec.artist = "Native Artist";
        lyrotest::writeFile(stdPath(name), lyrotest::buildDff(spec));
        auto document = makeDocument();
        EXPECT_TRUE(open(*document, path(name)));
        return document;
    }

    // Asks for the write of the staged draft with "confirmWrite" off: a frozen
    // draft still waits for confirmation. Confirms it and waits for the write
    // job; the write review that was shown.
    static QVariantMap writeStaged(AudioDocument &document) {
        // With the setting off an ordinary write would not ask, so the request counted below can
        // be put down to the staged review.
        document.setSetting(QStringLiteral("confirmWrite"), false);
        QSignalSpy confirmation(&document, &AudioDocument::writeConfirmationRequested);
        QSignalSpy finished(&document, &AudioDocument::operationFinished);
        document.requestWriteMetadata();
        // There is no waiting here: the request has to be emitted inside requestWriteMetadata, and
        // no job may have started by the time it returns.
        EXPECT_EQ(confirmation.count(), 1);
        EXPECT_FALSE(document.busy());
        // Without a request there is nothing to confirm, and going on would wait for a write that
        // never starts. The caller gets an empty map, whose rows then fail its comparisons.
        if (confirmation.count() != 1) return {};
        document.confirmWriteMetadata();
        EXPECT_TRUE(waitFor([&] { return finished.count() > 0; }));
        // The value() calls return a default when no signal came, so a timeout shows as failed
        // expectations instead of an out of range access.
        EXPECT_EQ(finished.value(0).value(0), "write");
        EXPECT_EQ(finished.value(0).value(1), true) << document.errorText().toStdString();
        return confirmation.at(0).at(0).toMap();
    }

    // The write review's row for `field`.
    static QVariantMap reviewRow(const QVariantMap &review, const QString &field) {
        // The first row with a matching field wins. When there is none the empty map makes each
        // lookup on it return an invalid value, which fails the caller's text comparisons.
        for (const QVariant &row : review.value(QStringLiteral("changes")).toList())
            if (row.toMap().value(QStringLiteral("field")) == field) return row.toMap();
        return {};
    }

    // True means that the preview job succeeded. A conversion that still needs decisions from the
    // user also succeeds, so callers check readiness on the document.
    static bool previewPage(AudioDocument &document, int page, const QString &encoding = QStringLiteral("utf8")) {
        return finishes(document, [&] { document.previewCompatibility(conversionPlan(page, encoding)); });
    }
};

// ---- Compatibility -----------------------------------------------------------

TEST_F(DocumentTagReviews, ConversionToVersion4IsStagedOnlyWhenReviewedAndWritten) {
    auto document = openMp3(QStringLiteral("song.mp3"));
    const QByteArray original = fileBytes(path("song.mp3"));
    // An ID3v2 header starts with the letters "ID3" followed by the major version, so byte 3 is 3
    // for ID3v2.3. This proves the starting point before the same byte is expected to be 4 after
    // the write.
    ASSERT_EQ(original.at(3), 3);
    ASSERT_TRUE(document->compatibilityAvailable());

    ASSERT_TRUE(previewPage(*document, 0));
    EXPECT_EQ(document->statusText(), "Conversion ready for page review. Apply to draft when reviewed.");
    EXPECT_EQ(document->compatibilityReportMap().value("ready"), true);
    // Not yet acknowledged: nothing stages.
    EXPECT_FALSE(document->compatibilityCanStage());
    // The whole draft is compared, not just its visible fields, so that a refused staging cannot
    // leave one of the internal "__" entries behind.
    const QVariantMap before = document->fields();
    EXPECT_FALSE(document->stageCompatibility());
    EXPECT_EQ(document->fields(), before);

    document->acknowledgeCompatibilityPage();
    EXPECT_TRUE(document->compatibilityPageReviewed());
    // The small tag fits on one page, so a single acknowledgement completes the review.
    EXPECT_EQ(document->compatibilityReviewedCount(), 1);
    ASSERT_TRUE(document->compatibilityCanStage());

    // The spies are created after the preview and the acknowledgement, so their counts cover the
    // staging call alone.
    QSignalSpy fieldsChanged(document.get(), &AudioDocument::fieldsChanged);
    QSignalSpy documentChanged(document.get(), &AudioDocument::documentChanged);
    QSignalSpy compatibilityChanged(document.get(), &AudioDocument::compatibilityChanged);
    ASSERT_TRUE(document->stageCompatibility());
    // Staging swaps many field values at once but must announce them in one signal, so that
    // listeners refresh once and do not see a half replaced draft.
    EXPECT_EQ(fieldsChanged.count(), 1);
    EXPECT_EQ(documentChanged.count(), 1);
    EXPECT_GE(compatibilityChanged.count(), 1);
    EXPECT_TRUE(document->compatibilityStaged());
    EXPECT_EQ(document->lastChangeKind(), "compatibility-draft");
    EXPECT_EQ(document->statusText(), "Conversion staged. Review target metadata, then Save Copy or Write Metadata.");
    // The review stays in place once staged.
    EXPECT_EQ(document->compatibilityReviewedCount(), 1);
    // The page is still counted as reviewed, but a conversion that is already staged cannot be
    // staged a second time.
    EXPECT_FALSE(document->compatibilityCanStage());

    // Previewing and staging left the file alone.
    EXPECT_EQ(fileBytes(path("song.mp3")), original);
    // Another conversion preview or a secondary review waits for this one.
    EXPECT_FALSE(document->secondaryAvailable());
    QSignalSpy finished(document.get(), &AudioDocument::operationFinished);
    document->previewCompatibility(conversionPlan(0));
    document->previewSecondary(syncPlan());
    // Both calls return without starting a job. Since no event loop runs between them and these
    // checks, the refusal has to happen inside the calls.
    EXPECT_FALSE(document->busy());
    EXPECT_EQ(finished.count(), 0);
    // Discarding an unstaged review does not touch a staged one.
    document->resetCompatibilityReview();
    EXPECT_TRUE(document->compatibilityStaged());
    EXPECT_EQ(document->compatibilityReviewedCount(), 1);

    // The hash is taken before the write and compared after it: the conversion rewrites the tag
    // but must leave the audio itself as it was.
    const std::string audio = lyrotest::audioMd5(stdPath("song.mp3"));
    const QVariantMap review = writeStaged(*document);
    const QVariantMap row = review.value("changes").toList().value(0).toMap();
    EXPECT_EQ(row.value("label"), "ID3 compatibility");
    EXPECT_EQ(row.value("before"), "ID3v2.3");
    EXPECT_EQ(row.value("after"), QString::fromUtf8("ID3v2.4 · utf8\n0 archived · 0 discarded · 0 restored\nAll 1 "
                                                    "decision pages reviewed. Archived fields are unavailable to "
                                                    "other players."));
    // The written file is the new snapshot: nothing is staged any more.
    EXPECT_FALSE(document->compatibilityStaged());
    EXPECT_TRUE(document->compatibilityReportMap().isEmpty());
    EXPECT_EQ(document->fileSnapshot().id3Version, 4);
    const QByteArray written = fileBytes(path("song.mp3"));
    EXPECT_EQ(written.at(3), 4);
    EXPECT_EQ(lyrotest::audioMd5(stdPath("song.mp3")), audio);
    // Mutagen reads the file independently of the code under test. Its version is a tuple such as
    // (2, 4, 0), so index 1 is the major version 4.
    const auto version = lyrotest::python3(
        "import sys\nfrom mutagen.id3 import ID3\nt = ID3(sys.argv[1])\nprint(t.version[1], t['TIT2'].text[0], "
        "int(t['TIT2'].encoding))",
        {stdPath("song.mp3")});
    EXPECT_EQ(version.out, "4 Song 3\n"); // encoding 3 is UTF-8
}

TEST_F(DocumentTagReviews, StagedConversionShowsItsTargetAndClearingBringsEditsBack) {
    auto document = openMp3(QStringLiteral("song.mp3"));
    // The edit comes before the preview because an edit made afterwards would discard the unstaged
    // review.
    ASSERT_TRUE(document->setField("artist", "Edited Band"));
    ASSERT_TRUE(previewPage(*document, 0));
    document->acknowledgeCompatibilityPage();
    ASSERT_TRUE(document->stageCompatibility());

    const QVariantMap target =
        document->compatibilityReportMap().value("target").toMap().value("fields").toMap();
    // This has to be an ASSERT: with an empty target both sides of the comparisons below could be
    // invalid values, which would compare equal.
    ASSERT_FALSE(target.isEmpty());
    EXPECT_EQ(document->fields().value("title"), target.value("title"));
    EXPECT_EQ(document->fields().value("artist"), target.value("artist"));
    // A staged conversion shows the reviewed target, so each metadata field is locked. An edit at
    // this point would make the draft differ from what was approved.
    for (const QString &key : tonewright::metadataFieldKeys())
        EXPECT_FALSE(document->fieldWritable(key)) << key.toStdString();
    // The conversion is listed under its internal key rather than under the fields it affects. The
    // same "__id3" names its row in the write review.
    EXPECT_EQ(document->modifiedFields().value(0), "__id3");
    EXPECT_FALSE(document->setField("title", "Locked"));

    QSignalSpy fieldsChanged(document.get(), &AudioDocument::fieldsChanged);
    document->clearCompatibility();
    EXPECT_EQ(fieldsChanged.count(), 1);
    EXPECT_FALSE(document->compatibilityStaged());
    EXPECT_EQ(document->statusText(), "Conversion cleared. Earlier metadata edits retained.");
    EXPECT_EQ(document->lastChangeKind(), "compatibility-draft");
    EXPECT_TRUE(document->compatibilityReportMap().isEmpty());
    EXPECT_EQ(document->compatibilityReviewedCount(), 0);
    // Clearing goes back to the draft as it was before staging, with the user's edit, and not to
    // the "Band" stored in the file.
    EXPECT_EQ(document->fields().value("artist"), "Edited Band");
    EXPECT_TRUE(document->fieldWritable("title"));
}

TEST_F(DocumentTagReviews, LegacyTagIsConvertedOnlyThroughTheReview) {
    lyrotest::makeAudio(stdPath("old.mp3"));
    using namespace id3test;
    // An ID3v2.2 frame has a three letter name and a three byte size with no flags. The size is 5
    // here: one encoding byte, 0 for Latin-1, and the four letters of "Song".
    lyrotest::spliceLeadingTag(stdPath("old.mp3"), tag(2, cat({S("TT2"), B({0, 0, 5}), B({0}), S("Song")}), 32));
    auto document = makeDocument();
    ASSERT_TRUE(open(*document, path("old.mp3")));
    // A tag that must be converted first still offers the conversion review but blocks the ID3v1
    // review, which becomes available once the written file no longer needs converting.
    ASSERT_TRUE(document->legacyConversionRequired());
    EXPECT_TRUE(document->compatibilityAvailable());
    EXPECT_FALSE(document->secondaryAvailable());

    // The two extra settings are echoed in the write review below: normalization is reported as
    // acknowledged, and the declined archive as omitted with no automatic restoration.
    QVariantMap plan = conversionPlan(0);
    plan.insert("normalize", true);
    plan.insert("archiveSource", false);
    ASSERT_TRUE(finishes(*document, [&] { document->previewCompatibility(plan); }));
    document->acknowledgeCompatibilityPage();
    ASSERT_TRUE(document->stageCompatibility());
    EXPECT_EQ(document->fields().value("title"), "Song");
    document->clearCompatibility();
    EXPECT_EQ(document->statusText(), "Conversion cleared. Original tag remains read only.");
    // This differs from clearing an ID3v2.3 conversion, which makes the fields writable again.
    // Here the file still holds the old tag, so the metadata stays frozen.
    EXPECT_TRUE(document->metadataFrozen());

    // Clearing dropped the report along with the staged plan, so the conversion has to be
    // previewed and acknowledged again before it can be staged.
    ASSERT_TRUE(finishes(*document, [&] { document->previewCompatibility(plan); }));
    document->acknowledgeCompatibilityPage();
    ASSERT_TRUE(document->stageCompatibility());
    const QVariantMap row = reviewRow(writeStaged(*document), "__id3");
    EXPECT_EQ(row.value("before"), "ID3v2.2");
    EXPECT_TRUE(row.value("after").toString().endsWith(
        "\nStructure normalization acknowledged. Exact original tag archive: omitted. Automatic restoration is not "
        "available."));
    EXPECT_EQ(fileBytes(path("old.mp3")).at(3), 4);
    EXPECT_FALSE(document->legacyConversionRequired());
    EXPECT_TRUE(document->secondaryAvailable());
    EXPECT_EQ(lyrotest::probeTag(stdPath("old.mp3"), "title"), "Song");
}

TEST_F(DocumentTagReviews, PagesOf512FramesMustAllBeAcknowledged) {
    struct Case {
        qint64 frames;
        int pages;
    };
    // The page count is the frame count divided by 512 and rounded up, but at least one. So 512
    // frames fit on one page, 513 need two, 1024 still need two and 1025 need three; an empty tag
    // still has one page to confirm.
    const Case cases[] = {{0, 1}, {512, 1}, {513, 2}, {1024, 2}, {1025, 3}};
    lyrotest::makeAudio(stdPath("song.mp3"), {"-id3v2_version", "3", "-metadata", "title=Song"});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frames);
        auto document = makeDocument();
        ASSERT_TRUE(open(*document, path("song.mp3")));
        // The worker converts the small real tag and just the frame count in its report is
        // replaced, so the page limits are tested without building a tag of a thousand frames.
        document->replaceJobInterceptorForTests(reshapeReports(
            "compatibility", [frames = c.frames](QVariantMap &review) { review.insert("frameCount", frames); }));
        for (int page = 0; page < c.pages; ++page) {
            ASSERT_TRUE(previewPage(*document, page));
            // Each newly shown page starts as not reviewed, even though the pages before it were
            // acknowledged.
            EXPECT_FALSE(document->compatibilityPageReviewed());
            // This holds up to the last page: with 1025 frames, two acknowledged pages are still
            // not enough to stage.
            EXPECT_FALSE(document->compatibilityCanStage());
            document->acknowledgeCompatibilityPage();
            EXPECT_TRUE(document->compatibilityPageReviewed());
            EXPECT_EQ(document->compatibilityReviewedCount(), page + 1);
        }
        EXPECT_TRUE(document->compatibilityCanStage());
        // The page past the last one is never counted.
        ASSERT_TRUE(previewPage(*document, c.pages));
        // Pages count from zero, so an index equal to the page count is one too far. With 513
        // frames the pages are 0 and 1, and acknowledging page 2 must leave the count at 2.
        document->acknowledgeCompatibilityPage();
        EXPECT_FALSE(document->compatibilityPageReviewed());
        EXPECT_EQ(document->compatibilityReviewedCount(), c.pages);
        // Staging depends on the set of acknowledged pages and not on the page being shown, so it
        // works even while this extra page is on display.
        EXPECT_TRUE(document->stageCompatibility());
    }
}

TEST_F(DocumentTagReviews, AcknowledgedPagesBelongToOnePlanOnOneDraft) {
    auto document = openMp3(QStringLiteral("song.mp3"));
    // 1024 frames make exactly two pages, so one acknowledgement is a partial review and the
    // second completes it.
    document->replaceJobInterceptorForTests(
        reshapeReports("compatibility", [](QVariantMap &review) { review.insert("frameCount", 1024); }));
    ASSERT_TRUE(previewPage(*document, 0));
    document->acknowledgeCompatibilityPage();
    ASSERT_EQ(document->compatibilityReviewedCount(), 1);

    // The same plan's next page, sent back the way the interface sends it.
    ASSERT_TRUE(finishes(*document, [&] {
        // The numbers arrive as 4.0 and 1.0 instead of 4 and 1. Had the plans been compared by
        // exact type, this would count as a new plan and the first page would be lost.
        document->previewCompatibility(asFromInterface(conversionPlan(1)).toMap());
    }));
    EXPECT_EQ(document->compatibilityReviewedCount(), 1);
    document->acknowledgeCompatibilityPage();
    EXPECT_EQ(document->compatibilityReviewedCount(), 2);
    EXPECT_TRUE(document->compatibilityCanStage());

    // Another encoding starts the review over.
    ASSERT_TRUE(previewPage(*document, 0, QStringLiteral("utf16")));
    EXPECT_EQ(document->compatibilityReviewedCount(), 0);
    EXPECT_EQ(document->compatibilityReportMap().value("encoding"), "utf16");
    document->acknowledgeCompatibilityPage();
    EXPECT_EQ(document->compatibilityReviewedCount(), 1);

    // An edit discards the unstaged review, and a new preview on the edited
    // draft starts with no page acknowledged.
    ASSERT_TRUE(document->setField("title", "Edited"));
    EXPECT_TRUE(document->compatibilityReportMap().isEmpty());
    EXPECT_EQ(document->compatibilityReviewedCount(), 0);
    // Page 1 is chosen on purpose: if acknowledgements had survived the edit, the count would not
    // be zero here. It also shows that a preview may begin on a page other than the first.
    ASSERT_TRUE(previewPage(*document, 1, QStringLiteral("utf16")));
    EXPECT_EQ(document->compatibilityReviewedCount(), 0);
    EXPECT_FALSE(document->compatibilityCanStage());
}

TEST_F(DocumentTagReviews, UnreadyOrLimitedConversionsNeverStage) {
    struct Case {
        const char *name;
        const char *title;
        QString encoding;
        QString limitedConversions; // reshaped into the report when set
        // The two cases stop at different steps: a report with limited conversions can be
        // acknowledged but not staged, while an unready one cannot even be acknowledged.
        bool acknowledgeable;
        QString status;
    };
    const Case cases[] = {
        {"limited", "Song", "utf8", "1", true, "Conversion ready for page review. Apply to draft when reviewed."},
        // A title Latin-1 cannot hold waits for the user's choice.
        {"unready", "\xe6\x97\xa5\xe6\x9c\xac", "latin1", {}, false,
         "Choose how to handle each conversion issue."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = QStringLiteral("%1.mp3").arg(QLatin1String(c.name));
        lyrotest::makeAudio(stdPath(file), {"-id3v2_version", "3", "-metadata", std::string("title=") + c.title});
        const QByteArray original = fileBytes(path(file));
        auto document = makeDocument();
        ASSERT_TRUE(open(*document, path(file)));
        // Only the limited case has its report reshaped. The unready case has to come from the
        // real worker trying to fit the title into Latin-1.
        if (!c.limitedConversions.isEmpty())
            document->replaceJobInterceptorForTests(
                reshapeReports("compatibility", [limited = c.limitedConversions.toInt()](QVariantMap &review) {
                    review.insert("limitedConversions", limited);
                }));
        // The preview itself succeeds in both cases, since unresolved issues are part of the
        // report and not a failure of the job.
        ASSERT_TRUE(previewPage(*document, 0, c.encoding));
        EXPECT_EQ(document->statusText(), c.status);
        document->acknowledgeCompatibilityPage();
        EXPECT_EQ(document->compatibilityPageReviewed(), c.acknowledgeable);
        const QVariantMap draft = document->fields();
        EXPECT_FALSE(document->compatibilityCanStage());
        EXPECT_FALSE(document->stageCompatibility());
        EXPECT_EQ(document->fields(), draft);
        // A refused staging is silent: it keeps the guidance from the preview in place instead of
        // replacing it with an error.
        EXPECT_EQ(document->statusText(), c.status);
        EXPECT_EQ(fileBytes(path(file)), original);
    }
}

// ---- Secondary ID3v1 ---------------------------------------------------------

TEST_F(DocumentTagReviews, SyncedId3v1TailIsStagedAndWritten) {
    auto document = openMp3(QStringLiteral("song.mp3"), true);
    const QByteArray original = fileBytes(path("song.mp3"));
    ASSERT_TRUE(document->secondaryAvailable());
    // The edit is not in the file yet. Finding it later in the trailing tag shows that syncing
    // takes its values from the draft and not from the stored ID3v2 tag.
    ASSERT_TRUE(document->setField("title", "New Title"));

    QSignalSpy secondaryChanged(document.get(), &AudioDocument::secondaryChanged);
    ASSERT_TRUE(finishes(*document, [&] { document->previewSecondary(syncPlan()); }));
    EXPECT_GE(secondaryChanged.count(), 2); // emptied at the start, filled at the end
    EXPECT_EQ(fileBytes(path("song.mp3")), original);
    EXPECT_EQ(document->statusText(), "Review the resulting trailing values, then apply to draft.");
    const QString hash = document->secondaryReportMap().value("approvedHash").toString();
    // A SHA-256 digest written as hexadecimal has 64 characters. The length and the lower case
    // matter because the approved hash is carried along as text.
    EXPECT_EQ(hash.size(), 64);
    EXPECT_EQ(hash, hash.toLower());
    ASSERT_TRUE(document->secondaryCanStage());

    ASSERT_TRUE(document->stageSecondary());
    EXPECT_TRUE(document->secondaryStaged());
    // Staging puts two internal entries into the draft: the plan to carry out and the hash of the
    // result that was approved. Both are needed by the write, and clearing removes them.
    EXPECT_EQ(document->fields().value("__id3v1"), syncPlan());
    EXPECT_EQ(document->fields().value("__id3v1Expected"), hash);
    EXPECT_EQ(document->statusText(), "Secondary tag staged. Save Copy or Write Metadata applies it.");
    EXPECT_EQ(document->lastChangeKind(), "compatibility-draft");
    // A staged trailing tag blocks the conversion review, just as a staged conversion blocks this
    // one, so the draft holds one of the two at a time.
    EXPECT_FALSE(document->compatibilityAvailable());

    const QVariantMap row = reviewRow(writeStaged(*document), "__id3v1");
    EXPECT_EQ(row.value("label"), "Trailing ID3v1");
    EXPECT_EQ(row.value("before"), QString::fromUtf8("ID3v1.0 · Latin-1\ntitle: Song\nartist: Band\nalbum: \nyear: "
                                                     "1999\ntrack: \ngenre: \ncomment: "));
    EXPECT_TRUE(row.value("after").toString().contains("\ntitle: New Title\n"))
        << row.value("after").toString().toStdString();
    // An ID3v1 tag is the last 128 bytes of the file: "TAG", then a title field of 30 bytes. "New
    // Title" takes 9 of them, so 21 zero bytes must follow.
    const QByteArray tail = fileBytes(path("song.mp3")).right(128);
    EXPECT_TRUE(tail.startsWith(QByteArray("TAG") + "New Title" + QByteArray(30 - 9, '\0'))) << tail.toHex().data();
    EXPECT_EQ(lyrotest::probeTag(stdPath("song.mp3"), "title"), "New Title");
}

TEST_F(DocumentTagReviews, Id3v1AddedToAFileWithoutOneShowsNoTagBefore) {
    auto document = openMp3(QStringLiteral("song.mp3"));
    // ID3v1 has no header at the front, so its absence is checked where it would be: the last 128
    // bytes must not begin with "TAG".
    ASSERT_FALSE(fileBytes(path("song.mp3")).right(128).startsWith("TAG"));
    ASSERT_TRUE(finishes(*document, [&] { document->previewSecondary(syncPlan()); }));
    ASSERT_TRUE(document->stageSecondary());
    const QVariantMap row = reviewRow(writeStaged(*document), "__id3v1");
    EXPECT_EQ(row.value("before"), "No ID3v1 tag");
    // Without a track number the tail is written as version 1.0.
    EXPECT_EQ(row.value("after"), QString::fromUtf8("ID3v1.0 · Latin-1\ntitle: Song\nartist: Band\nalbum: \nyear: "
                                                    "1999\ntrack: \ngenre: \ncomment: "));
    const QByteArray tail = fileBytes(path("song.mp3")).right(128);
    EXPECT_TRUE(tail.startsWith(QByteArray("TAG") + "Song" + QByteArray(30 - 4, '\0'))) << tail.toHex().data();
}

TEST_F(DocumentTagReviews, ApprovedHashOfAnotherLengthCannotStage) {
    lyrotest::makeAudio(stdPath("song.mp3"), {"-id3v2_version", "3", "-write_id3v1", "1", "-metadata", "title=Song"});
    for (const int length : {63, 65}) {
        SCOPED_TRACE(length);
        auto document = makeDocument();
        ASSERT_TRUE(open(*document, path("song.mp3")));
        document->replaceJobInterceptorForTests(reshapeReports("secondary", [length](QVariantMap &review) {
            // The last argument allows cutting, so the 64 character hash either loses its final
            // character or gains one "a". The text stays valid hexadecimal, which leaves the wrong
            // length as the reason for the refusal.
            review.insert("approvedHash", review.value("approvedHash").toString().leftJustified(length, u'a', true));
        }));
        ASSERT_TRUE(finishes(*document, [&] { document->previewSecondary(syncPlan()); }));
        // This makes sure the altered hash reached the document; otherwise the refusals below
        // could have another cause.
        ASSERT_EQ(document->secondaryReportMap().value("approvedHash").toString().size(), length);
        const QVariantMap draft = document->fields();
        EXPECT_FALSE(document->secondaryCanStage());
        EXPECT_FALSE(document->stageSecondary());
        EXPECT_EQ(document->fields(), draft);
    }
}

TEST_F(DocumentTagReviews, FillFromSecondaryFillsOnlyEmptyFields) {
    auto document = openMp3(QStringLiteral("song.mp3"), true);
    ASSERT_EQ(document->originalMetadata().value("id3v1").toMap().value("fields").toMap().value("year"), "1999");
    // The title is set to something other than the "Song" in the trailing tag, so overwriting it
    // would be noticed. The year is emptied on purpose to give the fill one field to work on.
    ASSERT_TRUE(document->setField("title", "Mine"));
    ASSERT_TRUE(document->setField("year", ""));
    // Filling changes the draft directly, with no preview, job or staging: the values are there
    // when the call returns and can be edited like others.
    document->fillFromSecondary();
    EXPECT_EQ(document->fields().value("title"), "Mine");
    EXPECT_EQ(document->fields().value("year"), "1999");
    EXPECT_EQ(document->statusText(),
              "Empty fields filled from the Latin-1 interpretation of ID3v1. Review before saving.");
}

TEST_F(DocumentTagReviews, StagingOneReviewDiscardsTheUnstagedOther) {
    auto document = openMp3(QStringLiteral("song.mp3"), true);
    ASSERT_TRUE(finishes(*document, [&] { document->previewSecondary(syncPlan()); }));
    ASSERT_TRUE(document->secondaryCanStage());
    // A preview of the other kind does not discard the first review, so both can be open side by
    // side. It is the staging below that drops the one left unstaged.
    ASSERT_TRUE(previewPage(*document, 0));
    document->acknowledgeCompatibilityPage();
    ASSERT_TRUE(document->stageCompatibility());
    EXPECT_TRUE(document->secondaryReportMap().isEmpty());
    EXPECT_FALSE(document->secondaryCanStage());

    // The conversion has to be cleared first, since the ID3v1 review is not available while one is
    // staged.
    document->clearCompatibility();
    ASSERT_TRUE(finishes(*document, [&] { document->previewSecondary(syncPlan()); }));
    ASSERT_TRUE(document->stageSecondary());
    // A staged ID3v1 plan keeps conversions out until it is cleared.
    EXPECT_FALSE(document->compatibilityAvailable());
    QSignalSpy finished(document.get(), &AudioDocument::operationFinished);
    document->previewCompatibility(conversionPlan(0));
    EXPECT_EQ(finished.count(), 0);
    // A reset applies to unstaged reviews, so the report behind the staged plan must survive it.
    // Removing a staged plan takes clearSecondary.
    document->resetSecondaryReview();
    EXPECT_FALSE(document->secondaryReportMap().isEmpty());

    document->clearSecondary();
    EXPECT_FALSE(document->secondaryStaged());
    EXPECT_FALSE(document->fields().contains("__id3v1Expected"));
    EXPECT_TRUE(document->secondaryReportMap().isEmpty());
    EXPECT_EQ(document->statusText(), "Secondary change cleared; earlier metadata edits retained.");
    // With no other edits made, the draft must match the file's own model exactly, which also
    // rules out leftover internal entries.
    EXPECT_EQ(document->fields(), document->fileSnapshot().fieldModel);
}

// ---- DSDIFF native text ------------------------------------------------------

TEST_F(DocumentTagReviews, DffNativeChoiceIsConfirmedStagedAndWritten) {
    auto document = openDff(QStringLiteral("song.dff"));
    const QByteArray original = fileBytes(path("song.dff"));
    ASSERT_TRUE(document->dffNativeAvailable());
    EXPECT_FALSE(document->compatibilityAvailable());
    EXPECT_FALSE(document->secondaryAvailable());
    ASSERT_TRUE(document->setField("title", "Edited Title"));

    ASSERT_TRUE(finishes(*document, [&] { document->previewDffNative("sync"); }));
    EXPECT_EQ(document->statusText(), "Review native title and artist, then apply the choice to your draft.");
    EXPECT_EQ(fileBytes(path("song.dff")), original);
    // A successful preview is not enough here either: native text needs its own explicit
    // confirmation before it can be staged.
    EXPECT_FALSE(document->dffNativeCanStage());
    EXPECT_FALSE(document->stageDffNative());

    document->acknowledgeDffNativeReview(true);
    EXPECT_TRUE(document->dffNativeCanStage());
    // Unlike a conversion page, this confirmation can be withdrawn. Staging follows the latest
    // value, so it is refused again until the review is confirmed once more.
    document->acknowledgeDffNativeReview(false);
    EXPECT_FALSE(document->dffNativeCanStage());
    EXPECT_FALSE(document->stageDffNative());
    EXPECT_FALSE(document->dffNativeStaged());

    document->acknowledgeDffNativeReview(true);
    // The hash is read before staging so that both the draft entry and the finished file can be
    // compared with what was approved.
    const QString hash = document->dffNativeReportMap().value("approvedHash").toString();
    ASSERT_TRUE(document->stageDffNative());
    EXPECT_EQ(document->fields().value("__dff"), (QVariantMap{{"native", "sync"}}));
    EXPECT_EQ(document->fields().value("__dffExpected"), hash);
    EXPECT_EQ(document->statusText(),
              "DFF choices staged. Save Copy or Write Metadata applies the reviewed result.");
    // While staged, another preview waits for the choice to be cleared.
    QSignalSpy finished(document.get(), &AudioDocument::operationFinished);
    document->previewDffNative("remove");
    EXPECT_EQ(finished.count(), 0);

    // The write produces exactly the reviewed copy.
    const QVariantMap row = reviewRow(writeStaged(*document), "__dff");
    EXPECT_EQ(row.value("label"), "Native DFF title / artist");
    EXPECT_EQ(row.value("before"), "title: Native Title\nartist: Native Artist");
    EXPECT_TRUE(row.value("after").toString().endsWith("\nChoice: sync"));
    const QByteArray written = fileBytes(path("song.dff"));
    // The approved hash covers the whole file, so the write has to give the same bytes as the
    // reviewed copy, including the title edit made before the preview.
    EXPECT_EQ(sha256Hex(written), hash);
    EXPECT_TRUE(written.contains("Edited Title"));
}

TEST_F(DocumentTagReviews, ClearingTheDffChoiceKeepsEarlierEdits) {
    auto document = openDff(QStringLiteral("song.dff"));
    ASSERT_TRUE(document->setField("artist", "Edited Artist"));
    // Choosing to preserve the native text is a decision like the others: it is previewed,
    // confirmed and staged, and can be cleared again.
    ASSERT_TRUE(finishes(*document, [&] { document->previewDffNative("preserve"); }));
    document->acknowledgeDffNativeReview(true);
    ASSERT_TRUE(document->stageDffNative());
    document->clearDffNative();
    EXPECT_FALSE(document->dffNativeStaged());
    EXPECT_FALSE(document->fields().contains("__dffExpected"));
    EXPECT_TRUE(document->dffNativeReportMap().isEmpty());
    EXPECT_EQ(document->statusText(), "DFF review cleared; earlier metadata edits retained.");
    EXPECT_EQ(document->fields().value("artist"), "Edited Artist");
}

// ---- Refusals ----------------------------------------------------------------

TEST_F(DocumentTagReviews, StaleReviewsAreRefusedAndChangeNothing) {
    auto document = openMp3(QStringLiteral("song.mp3"), true);
    const QByteArray original = fileBytes(path("song.mp3"));

    ASSERT_TRUE(finishes(*document, [&] { document->previewSecondary(syncPlan()); }));
    ASSERT_TRUE(previewPage(*document, 0));
    document->acknowledgeCompatibilityPage();
    // Both reviews could be staged at this moment, so the refusals that follow come from the edit
    // alone.
    ASSERT_TRUE(document->secondaryCanStage());
    ASSERT_TRUE(document->compatibilityCanStage());
    ASSERT_TRUE(document->setField("title", "Edited"));
    // The draft is taken after the edit, since a refusal must keep that edit and not fall back to
    // the values in the file.
    const QVariantMap draft = document->fields();
    const QString status = document->statusText();
    EXPECT_FALSE(document->stageSecondary());
    EXPECT_FALSE(document->stageCompatibility());
    // Acknowledging after the edit has no effect, because the report it would refer to has been
    // discarded. A stale review cannot be brought back this way.
    document->acknowledgeCompatibilityPage();
    EXPECT_EQ(document->compatibilityReviewedCount(), 0);
    EXPECT_EQ(document->fields(), draft);
    EXPECT_EQ(document->statusText(), status);
    EXPECT_EQ(fileBytes(path("song.mp3")), original);
}

TEST_F(DocumentTagReviews, DffWorkerRefusalsReachTheStatus) {
    auto document = openDff(QStringLiteral("song.dff"));
    // The unknown choice is not stopped at the call: a job starts and fails. The status is built
    // from the job kind, and the reason goes into the error text.
    ASSERT_FALSE(finishes(*document, [&] { document->previewDffNative("rename"); }));
    EXPECT_EQ(document->statusText(), "Could not dff-native the file.");
    EXPECT_EQ(document->errorText(), "Choose a supported native DFF text policy.");
    EXPECT_TRUE(document->dffNativeReportMap().isEmpty());

    // A review made on a file that changed after opening is refused.
    QByteArray changed = fileBytes(path("song.dff"));
    // Two extra bytes are enough to make the file differ from the one that was opened, without
    // touching anything the earlier review looked at.
    changed.append(QByteArray(2, '\0'));
    {
        // The inner block ends the life of the QFile, which flushes and closes it. Without that
        // the preview could read the file before the new bytes are on disk.
        QFile out(path("song.dff"));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(changed);
    }
    const QVariantMap draft = document->fields();
    ASSERT_FALSE(finishes(*document, [&] { document->previewDffNative("sync"); }));
    EXPECT_EQ(document->errorText(), "The source changed. Open it again.");
    // With no report from the failed preview, the confirmation has nothing to apply to and staging
    // stays refused.
    document->acknowledgeDffNativeReview(true);
    EXPECT_FALSE(document->stageDffNative());
    EXPECT_EQ(document->fields(), draft);
    // The file must still hold the outside change: a refused preview neither repairs nor
    // overwrites it.
    EXPECT_EQ(fileBytes(path("song.dff")), changed);
}

TEST_F(DocumentTagReviews, CancelledPreviewsKeepOrDropTheirReportsAsReviewed) {
    auto document = openMp3(QStringLiteral("song.mp3"), true);
    ASSERT_TRUE(finishes(*document, [&] { document->previewSecondary(syncPlan()); }));
    ASSERT_FALSE(document->secondaryReportMap().isEmpty());
    // A secondary preview empties the report when it starts; cancelled, it stays empty.
    auto release = std::make_shared<std::atomic_bool>(false);
    document->replaceJobInterceptorForTests(documenttest::holdJobs(release));
    ASSERT_FALSE(finishes(*document, [&] {
        document->previewSecondary(syncPlan());
        // This is checked before the job can end, so the report is emptied by the call itself and
        // not by the cancelled result.
        EXPECT_TRUE(document->secondaryReportMap().isEmpty());
        document->cancelOperation();
    }));
    EXPECT_EQ(document->statusText(), "Cancelled. Files were preserved.");
    EXPECT_TRUE(document->secondaryReportMap().isEmpty());
    EXPECT_FALSE(document->secondaryCanStage());

    // The conversion review keeps its last report and acknowledged pages.
    release->store(true);
    ASSERT_TRUE(previewPage(*document, 0));
    document->acknowledgeCompatibilityPage();
    // Jobs are held again so that the second conversion preview is cancelled while it is still
    // running.
    release->store(false);
    ASSERT_FALSE(finishes(*document, [&] {
        document->previewCompatibility(conversionPlan(1));
        document->cancelOperation();
    }));
    // The cancelled preview asked for page 1 of the same plan, so the report for page 0 still
    // describes that plan and stays on display with its acknowledgement.
    EXPECT_EQ(document->compatibilityReportMap().value("page"), 0);
    EXPECT_EQ(document->compatibilityReviewedCount(), 1);
    EXPECT_TRUE(document->compatibilityCanStage());
}

TEST_F(DocumentTagReviews, RevertDropsStagedReviews) {
    auto document = openMp3(QStringLiteral("song.mp3"), true);
    ASSERT_TRUE(finishes(*document, [&] { document->previewSecondary(syncPlan()); }));
    ASSERT_TRUE(document->stageSecondary());
    // Reverting takes effect at once and covers staged reviews as well as typed edits, so the
    // ID3v1 review is available again without a separate clear.
    document->revert();
    EXPECT_FALSE(document->secondaryStaged());
    EXPECT_FALSE(document->fields().contains("__id3v1Expected"));
    EXPECT_TRUE(document->secondaryReportMap().isEmpty());
    EXPECT_TRUE(document->secondaryAvailable());
}

TEST_F(DocumentTagReviews, AFailedPreviewOfAnotherPlanLeavesNothingToStage) {
    auto document = openMp3(QStringLiteral("song.mp3"));
    ASSERT_TRUE(previewPage(*document, 0));
    document->acknowledgeCompatibilityPage();
    ASSERT_TRUE(document->compatibilityCanStage());

    // The encoding stays at "utf8", which ID3v2.3 does not support, so the worker turns the plan
    // down.
    QVariantMap version3 = conversionPlan(0);
    version3.insert("version", 3);
    ASSERT_FALSE(finishes(*document, [&] { document->previewCompatibility(version3); }));
    EXPECT_EQ(document->statusText(), "Could not compatibility the file.");
    EXPECT_EQ(document->errorText(), "Choose UTF-16 or Latin-1 for v2.3; UTF-8 is available in v2.4");
    // The version 4 report does not describe the version 3 plan.
    EXPECT_TRUE(document->compatibilityReportMap().isEmpty());
    // With the report gone there is no page to acknowledge, so the page confirmed under the
    // version 4 plan cannot count towards this one.
    document->acknowledgeCompatibilityPage();
    EXPECT_EQ(document->compatibilityReviewedCount(), 0);
    const QVariantMap draft = document->fields();
    EXPECT_FALSE(document->stageCompatibility());
    EXPECT_EQ(document->fields(), draft);
}

TEST_F(DocumentTagReviews, ReviewsAreRefusedWhileBusy) {
    auto document = openMp3(QStringLiteral("song.mp3"), true);
    ASSERT_TRUE(finishes(*document, [&] { document->previewSecondary(syncPlan()); }));
    ASSERT_TRUE(document->secondaryCanStage());
    // The busy state is set by hand, so the test does not depend on catching a real job while it
    // runs.
    document->setBusy(true);
    EXPECT_FALSE(document->secondaryCanStage());
    EXPECT_FALSE(document->stageSecondary());
    document->setBusy(false);
    // Being busy blocks the staging but does not discard the review, so it can be staged
    // afterwards without another preview.
    EXPECT_TRUE(document->stageSecondary());
}

} // namespace
