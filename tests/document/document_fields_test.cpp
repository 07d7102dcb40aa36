// The field model and the draft: plain fields, value lists, spacing, revert
// and the statuses of refused edits, on files made by ffmpeg.
#include "document_fixtures.h"

#include "id3_bytes.h"
#include "media_fixtures.h"

#include <QSignalSpy>

#include <string>
#include <vector>

using documenttest::DocumentTest;

// Exercises the ordinary fields of AudioDocument: setField stages one text, setFieldValues a list,
// while cleanSpacing and revert act on the whole draft. Each test makes and opens its own file
// first, because what may be written depends on the tag that was read. Staged lists live under
// "__values" in fields(), with the first entry also kept as the field's plain text, so the two
// must stay in step. Signal counts tell accepted, unchanged and silently refused edits apart.
// Nothing is saved.
inline void PrintTo(const QString &value, std::ostream *os) { *os << '"' << value.toStdString() << '"'; }

namespace {

// The message opens with the field's key, so this constant fits refused edits of title only.
const QString kLengthError =
    QStringLiteral("title must contain at most 4,096 characters and no NUL. The accepted value was preserved.");
// Covers every refused list except one with a comma in a CAF entry, which has its own text.
const QString kValuesError = QStringLiteral("Use up to 64 nonempty values of at most 4,096 characters each.");

// Loops use these keys to show that all are writable in the ordinary MP3 and none under a frozen
// tag. A field left out of the list goes unchecked.
QStringList allFieldKeys() {
    return {"title",    "artist",    "album",    "year", "track", "genre",    "comment",  "albumArtist",
            "composer", "conductor", "lyricist", "publisher", "copyright", "language", "disc", "isrc",
            "key",      "bpm",       "grouping", "subtitle",  "catalog",   "barcode"};
}

// Returns only the lists staged in the draft. fieldValues differs: it also answers for a field
// without one, from its text or from the file.
QVariantMap valueEdits(const AudioDocument &document) {
    return document.fields().value(QStringLiteral("__values")).toMap();
}

class DocumentFields : public DocumentTest {
protected:
    // A one-second file of `name` (its extension picks the format) with the
    // given ffmpeg options, opened in a fresh document.
    std::unique_ptr<AudioDocument> openNew(const QString &name, const std::vector<std::string> &options) {
        lyrotest::makeAudio(stdPath(name), options);
        auto document = makeDocument();
        // Records the failure without leaving the function, as ASSERT macros cannot be used where
        // a value is returned.
        if (!open(*document, path(name))) ADD_FAILURE() << "could not open " << name.toStdString();
        return document;
    }

    // Its title "Song" and artist "Singer" are the saved values that tests send again to end an
    // edit.
    std::unique_ptr<AudioDocument> openSong() {
        return openNew(QStringLiteral("song.mp3"), {"-metadata", "title=Song", "-metadata", "artist=Singer"});
    }
};

// Two comparisons are at work: the draft text decides whether a signal is sent, and the saved text
// decides whether the field counts as modified.
TEST_F(DocumentFields, SetFieldComparesWithTheDraftAndTheSavedText) {
    auto document = openSong();
    QSignalSpy changed(document.get(), &AudioDocument::fieldsChanged);

    // Equal to the draft, so the call succeeds but changes and announces nothing.
    EXPECT_TRUE(document->setField("title", "Song"));
    EXPECT_EQ(changed.count(), 0);

    EXPECT_TRUE(document->setField("title", "New"));
    EXPECT_TRUE(document->dirty());
    EXPECT_EQ(document->fields().value("title"), QVariant(QStringLiteral("New")));
    EXPECT_EQ(document->modifiedFields(), QStringList{"title"});

    EXPECT_TRUE(document->setField("title", "Song"));
    // One signal for "New" and one for the return to "Song"; the first call of the test added
    // none.
    EXPECT_EQ(changed.count(), 2);
    EXPECT_FALSE(document->dirty());
    EXPECT_TRUE(document->modifiedFields().isEmpty());
    EXPECT_EQ(document->statusText(), "Ready to edit.");
}

TEST_F(DocumentFields, TextLimitsCountUtf16UnitsAndRefuseNul) {
    auto document = openSong();
    // One visible character that takes two units, so 2,048 of them reach exactly 4,096 and one
    // more gives 4,098.
    const QString clef = QString::fromUcs4(U"\U0001D11E"); // two UTF-16 units
    struct Case {
        const char *label;
        QString value;
        bool accepted;
    };
    const Case cases[] = {
        {"4,096 characters", QString(4096, QLatin1Char('x')), true},
        {"4,097 characters", QString(4097, QLatin1Char('x')), false},
        {"2,048 pairs", clef.repeated(2048), true},
        {"2,049 pairs (4,098 units)", clef.repeated(2049), false},
        {"embedded NUL", QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Gives each case a known text to preserve. Being accepted, it also ends a rejection left
        // by the case before, so the status checked below comes from this case. The spy is made
        // afterwards so as not to count it.
        ASSERT_TRUE(document->setField("title", "Before"));
        QSignalSpy changed(document.get(), &AudioDocument::fieldsChanged);
        EXPECT_EQ(document->setField("title", c.value), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(document->fields().value("title").toString(), c.value);
            EXPECT_EQ(changed.count(), 1);
            continue;
        }
        EXPECT_EQ(document->statusText(), "Edit not accepted.");
        EXPECT_EQ(document->errorText(), kLengthError);
        EXPECT_EQ(document->fields().value("title").toString(), "Before");
        EXPECT_EQ(changed.count(), 0);
    }
}

TEST_F(DocumentFields, AcceptedEditClearsOnlyARejection) {
    auto document = openSong();
    QSignalSpy status(document.get(), &AudioDocument::statusChanged);
    // With no rejection showing, an accepted edit leaves the status as it was and sends no signal.
    EXPECT_TRUE(document->setField("artist", "Other"));
    EXPECT_EQ(document->statusText(), "Ready to edit.");
    EXPECT_EQ(status.count(), 0);

    EXPECT_FALSE(document->setField("title", QString(4097, QLatin1Char('x'))));
    EXPECT_EQ(document->statusText(), "Edit not accepted.");
    // Even an accepted edit that changes nothing ends the rejection.
    EXPECT_TRUE(document->setField("title", "Song"));
    EXPECT_EQ(document->statusText(), "Metadata changes staged.");
    EXPECT_EQ(document->errorText(), "");

    // A list with one empty entry is rejected under a different status from setField, yet an
    // accepted edit ends it in the same way.
    EXPECT_FALSE(document->setFieldValues("artist", {QString()}));
    EXPECT_EQ(document->statusText(), "Values rejected.");
    EXPECT_TRUE(document->setFieldValues("artist", {"A", "B"}));
    EXPECT_EQ(document->statusText(), "Metadata changes staged.");
    EXPECT_EQ(document->errorText(), "");
}

TEST_F(DocumentFields, OnlyWritableFieldKeysAreEdited) {
    auto document = openSong();
    const QVariantMap before = document->fields();
    QSignalSpy status(document.get(), &AudioDocument::statusChanged);
    // Keys must match exactly, so "Title" fails. Entries such as "__custom" do occur in fields(),
    // but must not be overwritten as if they were ordinary text.
    for (const char *key : {"Title", "__artwork", "__custom", "karaokeProvider", ""}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(document->fieldWritable(key));
        EXPECT_FALSE(document->setField(key, "x"));
        EXPECT_FALSE(document->setFieldValues(key, {"x"}));
    }
    for (const QString &key : allFieldKeys()) EXPECT_TRUE(document->fieldWritable(key)) << key.toStdString();
    EXPECT_EQ(document->fields(), before);
    // No status signal: an unknown key is refused silently, unlike a bad value for a known one.
    EXPECT_EQ(status.count(), 0);

    // Busy refuses silently, and so does a document with nothing loaded.
    document->setBusy(true);
    EXPECT_FALSE(document->setField("title", "x"));
    EXPECT_FALSE(document->setFieldValues("artist", {"x"}));
    // Outside busy this call sets its own status text, so the zero count below shows that it
    // stopped early.
    document->cleanSpacing();
    document->setBusy(false);
    EXPECT_EQ(document->fields(), before);
    EXPECT_EQ(status.count(), 0);

    auto empty = makeDocument();
    EXPECT_FALSE(empty->fieldWritable("title"));
    EXPECT_FALSE(empty->setField("title", "x"));
}

TEST_F(DocumentFields, AFieldTheTagCannotStoreIsNotWritable) {
    auto document = openNew(QStringLiteral("song.m4a"), {"-metadata", "title=Song"});
    // Guards the premise: if the reader began to list publisher for this format, the refusals
    // below would prove nothing.
    ASSERT_FALSE(document->originalMetadata().value("writableFields").toStringList().contains("publisher"));
    QSignalSpy status(document.get(), &AudioDocument::statusChanged);
    EXPECT_FALSE(document->fieldWritable("publisher"));
    EXPECT_FALSE(document->setField("publisher", "Label"));
    EXPECT_TRUE(document->fieldWritable("title"));
    EXPECT_EQ(status.count(), 0);
    EXPECT_FALSE(document->dirty());
}

TEST_F(DocumentFields, CafKeepsCommasOutOfMultiValueFields) {
    // The reader splits "A,B" at the comma into two artists, which is the reason for the comma
    // rules that follow.
    auto document = openNew(QStringLiteral("song.caf"), {"-f", "caf", "-metadata", "artist=A,B"});
    const QVariantMap raw = document->originalMetadata();
    ASSERT_EQ(raw.value("valueSeparator").toString(), ",");
    ASSERT_TRUE(raw.value("multiWritableFields").toStringList().contains("artist"));
    // Comment is not a multiple-value field here, so its commas separate nothing and remain
    // allowed.
    ASSERT_FALSE(raw.value("multiWritableFields").toStringList().contains("comment"));
    EXPECT_EQ(document->fieldValues("artist"), (QVariantList{"A", "B"}));

    // As one text "C,D" would come back from the file as two values, so it is refused before it
    // reaches the draft.
    EXPECT_FALSE(document->setField("artist", "C,D"));
    EXPECT_EQ(document->statusText(), "Edit not accepted.");
    EXPECT_EQ(document->errorText(), "CAF separates values with commas; use Values for separate entries.");
    EXPECT_FALSE(document->dirty());

    EXPECT_TRUE(document->setField("comment", "one, two"));
    EXPECT_EQ(document->fields().value("comment").toString(), "one, two");

    // A single entry with a comma refuses the whole list; "A" is not staged on its own.
    EXPECT_FALSE(document->setFieldValues("artist", {"A", "B,C"}));
    EXPECT_EQ(document->statusText(), "Values rejected.");
    EXPECT_EQ(document->errorText(),
              "CAF separates values with commas; each individual value must not contain a comma.");
    EXPECT_EQ(document->fieldValues("artist"), (QVariantList{"A", "B"}));

    // The same two names pass as separate entries, and the first becomes the plain text.
    EXPECT_TRUE(document->setFieldValues("artist", {"C", "D"}));
    EXPECT_EQ(document->fields().value("artist").toString(), "C");
}

TEST_F(DocumentFields, CafAcceptsItsCurrentCommaTextAgain) {
    // A tag family's reader may hand over a joined text; sending it back unchanged is no edit.
    lyrotest::makeAudio(stdPath("joined.caf"), {"-f", "caf", "-metadata", "artist=A,B"});
    auto document = makeDocument();
    // Has to be installed before open, since it changes the result of the opening job.
    document->replaceJobInterceptorForTests([](const QString &, const auto &work, const tonewright::CancelFlag &cancel) {
        tonewright::FileResult result = work(cancel);
        // Makes the plain text the joined form, a text that setField would refuse in this family
        // if it were new.
        result.file.fieldModel.insert(QStringLiteral("artist"), QStringLiteral("A,B"));
        return result;
    });
    ASSERT_TRUE(open(*document, path("joined.caf")));
    QSignalSpy changed(document.get(), &AudioDocument::fieldsChanged);
    // Passes because equality with the current text is accepted ahead of the comma rule.
    EXPECT_TRUE(document->setField("artist", "A,B"));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(document->setField("artist", "A,C"));
    EXPECT_EQ(document->errorText(), "CAF separates values with commas; use Values for separate entries.");
}

TEST_F(DocumentFields, SetFieldValuesChecksEveryEntry) {
    auto document = openSong();
    // Holds v0 to v64, one too many; the first 64 are the longest list that passes.
    QVariantList sixtyFive;
    for (int i = 0; i < 65; ++i) sixtyFive.append(QStringLiteral("v%1").arg(i));
    const QVariantList sixtyFour = sixtyFive.mid(0, 64);
    struct Case {
        const char *label;
        QVariantList values;
    };
    // The type of an entry counts, not whether it converts: 3.0 and the byte array would both turn
    // into text and are still refused. One bad entry spoils the list, as the empty string after
    // "a" shows.
    const Case refused[] = {
        {"65 values", sixtyFive},
        {"a number, as QML sends it", {QVariant(3.0)}},
        {"bytes convertible to text", {QVariant(QByteArray("x"))}},
        {"an empty value", {QStringLiteral("a"), QString()}},
        {"4,097 characters", {QString(4097, QLatin1Char('x'))}},
        {"an embedded NUL", {QStringLiteral("a") + QChar(u'\0')}},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.label);
        // The whole map is kept, so a partly stored list would show up as well as a changed text.
        const QVariantMap before = document->fields();
        QSignalSpy changed(document.get(), &AudioDocument::fieldsChanged);
        EXPECT_FALSE(document->setFieldValues("artist", c.values));
        EXPECT_EQ(document->statusText(), "Values rejected.");
        EXPECT_EQ(document->errorText(), kValuesError);
        EXPECT_EQ(document->fields(), before);
        EXPECT_EQ(changed.count(), 0);
    }

    EXPECT_TRUE(document->setFieldValues("artist", sixtyFour));
    EXPECT_EQ(document->fieldValues("artist"), sixtyFour);
    EXPECT_EQ(document->fields().value("artist").toString(), "v0");

    // A field that the tag keeps as one text takes no list.
    ASSERT_FALSE(document->originalMetadata().value("multiWritableFields").toStringList().contains("year"));
    QSignalSpy status(document.get(), &AudioDocument::statusChanged);
    EXPECT_FALSE(document->setFieldValues("year", {"2001"}));
    // The kind of field is at fault here and not the values, so the refusal is silent.
    EXPECT_EQ(status.count(), 0);
}

TEST_F(DocumentFields, ValueListsDifferFromTheFileOrVanish) {
    auto document = openSong();
    ASSERT_EQ(document->fieldValues("artist"), QVariantList{"Singer"});

    EXPECT_TRUE(document->setFieldValues("artist", {"A", "B"}));
    EXPECT_EQ(document->fieldValues("artist"), (QVariantList{"A", "B"}));
    EXPECT_EQ(document->fields().value("artist").toString(), "A");
    // The list is held whole under "__values", while the plain text above shows only its first
    // entry.
    EXPECT_EQ(valueEdits(*document).value("artist"), (QVariantList{"A", "B"}));
    EXPECT_EQ(document->modifiedFields(), QStringList{"artist"});

    // The file's own list is no edit at all.
    QSignalSpy changed(document.get(), &AudioDocument::fieldsChanged);
    // Matches the file, so the staged entry disappears instead of being kept as a list that
    // changes nothing.
    EXPECT_TRUE(document->setFieldValues("artist", {"Singer"}));
    EXPECT_FALSE(valueEdits(*document).contains("artist"));
    EXPECT_FALSE(document->dirty());
    EXPECT_TRUE(document->setFieldValues("artist", {"Singer"}));
    // Both calls announce themselves. Unlike setField, a list that is sent again unchanged still
    // sends a signal.
    EXPECT_EQ(changed.count(), 2);

    // An empty list clears the text and stays an edit.
    EXPECT_TRUE(document->setFieldValues("artist", {}));
    EXPECT_EQ(document->fields().value("artist").toString(), "");
    // An empty staged list means that the field is to be cleared; a missing one means no list
    // edit. Only contains tells them apart for certain.
    ASSERT_TRUE(valueEdits(*document).contains("artist"));
    EXPECT_EQ(valueEdits(*document).value("artist"), QVariantList{});
    EXPECT_TRUE(document->fieldValues("artist").isEmpty());
    EXPECT_EQ(document->modifiedFields(), QStringList{"artist"});

    // Typing replaces a list with the one text.
    EXPECT_TRUE(document->setFieldValues("artist", {"A", "B"}));
    // The plain text is already "A" as the first entry of the list. The call must still drop the
    // list, so equal text alone is not enough to skip the work.
    EXPECT_TRUE(document->setField("artist", "A"));
    EXPECT_FALSE(valueEdits(*document).contains("artist"));
    EXPECT_EQ(document->fieldValues("artist"), QVariantList{"A"});
    // An empty text reads back as no values, not as a list with one empty entry.
    EXPECT_TRUE(document->setField("artist", ""));
    EXPECT_TRUE(document->fieldValues("artist").isEmpty());
    EXPECT_TRUE(document->setField("artist", "Singer"));
    EXPECT_FALSE(document->dirty());
}

// Edits are staged out of order on purpose. The result lists the ordinary fields in key order,
// then the custom names sorted, so ALPHA precedes ZED although it was staged later. A list edit,
// as for album, counts like a text edit.
TEST_F(DocumentFields, ModifiedFieldsFollowTheKeyOrder) {
    auto document = openSong();
    ASSERT_TRUE(document->setCustomValues("ZED", {"z"}));
    ASSERT_TRUE(document->setField("barcode", "123"));
    ASSERT_TRUE(document->setCustomValues("ALPHA", {"a"}));
    ASSERT_TRUE(document->setField("title", "New"));
    ASSERT_TRUE(document->setFieldValues("album", {"One"}));
    EXPECT_EQ(document->modifiedFields(),
              (QStringList{"title", "album", "barcode", "custom:ALPHA", "custom:ZED"}));
}

// In title and album, runs of spaces, tabs and line breaks shrink to one space and the ends are
// trimmed. Comment is trimmed at its ends only: its line break and the double spaces inside it
// survive.
TEST_F(DocumentFields, CleanSpacingTrimsTextsAndLeavesListsAlone) {
    auto document = openSong();
    ASSERT_TRUE(document->setField("title", "  A   b  "));
    ASSERT_TRUE(document->setField("album", "\tOne \t two\n"));
    ASSERT_TRUE(document->setField("comment", "  first line\n  second  line \n"));
    ASSERT_TRUE(document->setFieldValues("artist", {"  Two  ", " values "}));
    document->cleanSpacing();
    const QVariantMap fields = document->fields();
    EXPECT_EQ(fields.value("title").toString(), "A b");
    EXPECT_EQ(fields.value("album").toString(), "One two");
    EXPECT_EQ(fields.value("comment").toString(), "first line\n  second  line");
    // This text mirrors the first list entry. Trimming it alone would put the two out of step.
    EXPECT_EQ(fields.value("artist").toString(), "  Two  ");
    EXPECT_EQ(document->fieldValues("artist"), (QVariantList{"  Two  ", " values "}));
    EXPECT_EQ(document->statusText(),
              "Spacing cleaned in writable single-value fields. Multiple values preserved. Review before saving.");
    EXPECT_EQ(document->errorText(), "");
}

TEST_F(DocumentFields, RevertRestoresTheFileUnlessBusy) {
    auto document = openSong();
    ASSERT_TRUE(document->setField("title", "New"));
    // A custom edit is staged as well, so that revert is shown to clear both kinds.
    ASSERT_TRUE(document->setCustomValues("MOOD", {"calm"}));

    // A session's hold keeps the draft as it is.
    document->setBusy(true);
    // While busy is set, revert returns without touching the draft, as the next checks show.
    document->revert();
    EXPECT_TRUE(document->dirty());
    EXPECT_EQ(document->fields().value("title").toString(), "New");
    document->setBusy(false);

    QStringList order;
    // Both handlers write into one list because two separate spies could not tell which signal
    // came first.
    QObject::connect(document.get(), &AudioDocument::fieldsChanged, [&] { order.append("fields"); });
    QObject::connect(document.get(), &AudioDocument::documentChanged, [&] { order.append("document"); });
    document->revert();
    EXPECT_EQ(order, (QStringList{"fields", "document"}));
    EXPECT_FALSE(document->dirty());
    // Compares the entire map, so a leftover "__custom" or "__values" entry would fail too.
    EXPECT_EQ(document->fields(), document->fileSnapshot().fieldModel);
    EXPECT_EQ(document->lastChangeKind(), "revert");
    EXPECT_EQ(document->statusText(), "Edits reverted.");
    EXPECT_EQ(document->errorText(), "");
}

TEST_F(DocumentFields, RevertDoesNothingWhileAJobIsHeld) {
    auto document = openSong();
    lyrotest::makeAudio(stdPath("other.mp3"));
    // Keeps the second opening from finishing until the flag is set at the end of the test.
    auto release = std::make_shared<std::atomic_bool>(false);
    document->replaceJobInterceptorForTests(documenttest::holdJobs(release));
    document->requestOpen(QUrl::fromLocalFile(path("other.mp3")));
    ASSERT_TRUE(document->busy());
    // Taken after the request, so the comparison is with the state during the job and not with the
    // one before it.
    const QString status = document->statusText();
    const QVariantMap fields = document->fields();
    QSignalSpy changed(document.get(), &AudioDocument::fieldsChanged);
    QSignalSpy replaced(document.get(), &AudioDocument::documentChanged);
    QSignalSpy statusChanged(document.get(), &AudioDocument::statusChanged);
    document->revert();
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(replaced.count(), 0);
    EXPECT_EQ(statusChanged.count(), 0);
    EXPECT_EQ(document->statusText(), status);
    EXPECT_EQ(document->fields(), fields);
    // Still the kind left by the first opening; a revert that went through would have set
    // "revert".
    EXPECT_EQ(document->lastChangeKind(), "open");
    // The job is let go and waited for, so it does not outlive the test still running.
    release->store(true);
    EXPECT_TRUE(documenttest::waitFor([&] { return !document->busy(); }));
}

TEST_F(DocumentFields, Id3v22TagIsFrozen) {
    lyrotest::makeAudio(stdPath("old.mp3"));
    using namespace id3test;
    // Puts an ID3v2.2 title frame at the front of the MP3. Such a frame has a three-letter name
    // and a three-byte size, here 5: one encoding byte plus the four letters of "Song".
    lyrotest::spliceLeadingTag(stdPath("old.mp3"), tag(2, cat({S("TT2"), B({0, 0, 5}), B({0}), S("Song")}), 32));
    auto document = makeDocument();
    ASSERT_TRUE(open(*document, path("old.mp3")));
    EXPECT_TRUE(document->legacyConversionRequired());
    EXPECT_TRUE(document->metadataFrozen());
    // Freezing covers all the keys, including title, which the old tag does hold.
    for (const QString &key : allFieldKeys()) EXPECT_FALSE(document->fieldWritable(key)) << key.toStdString();

    const QString status = document->statusText();
    EXPECT_EQ(status, "Original tag is read only. Review Compatibility before saving or editing.");
    EXPECT_FALSE(document->setField("title", "New"));
    EXPECT_FALSE(document->setFieldValues("title", {"New"}));
    EXPECT_FALSE(document->setCustomValues("MOOD", {"calm"}));
    document->cleanSpacing();
    // None of the four attempts replaces the notice about the tag, so the user still sees why
    // editing is closed.
    EXPECT_EQ(document->statusText(), status);
    EXPECT_FALSE(document->dirty());
}

} // namespace
