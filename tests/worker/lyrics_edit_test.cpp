// Edited lyric records checked before they enter the draft.
#include "worker/lyrics_edit.h"

#include <gtest/gtest.h>

namespace {

const char *const kReadOnly = "Lyrics are read only for this source. Convert supported older ID3 before editing.";

QVariantMap writable() {
    return {{QStringLiteral("lyricsWritable"), true},
            {QStringLiteral("sourceReadOnly"), false},
            {QStringLiteral("requiresConversion"), false},
            {QStringLiteral("lyricsVersion"), 4},
            {QStringLiteral("lyrics"), QVariantList{}},
            {QStringLiteral("lyricsLimited"), false}};
}

TEST(WorkerFoundationLyricsEdit, ReadOnlySourcesAreRefusedBeforeTheLibrary) {
    QVariantMap conversion = writable();
    conversion.insert(QStringLiteral("requiresConversion"), true);
    QVariantMap noFlag = writable();
    noFlag.remove(QStringLiteral("lyricsWritable"));
    QVariantMap readOnly = writable();
    readOnly.insert(QStringLiteral("sourceReadOnly"), true);
    for (const QVariantMap &metadata : {conversion, noFlag, readOnly}) {
        const QVariantMap answer = tonewright::prepareLyricsEdit(metadata, {});
        EXPECT_EQ(answer.value(QStringLiteral("ok")), QVariant(false));
        EXPECT_EQ(answer.value(QStringLiteral("error")).toString().toStdString(), kReadOnly);
        EXPECT_EQ(answer.size(), 2);
    }
}

TEST(WorkerFoundationLyricsEdit, TheEntrysReplyIsPassedThrough) {
    EXPECT_EQ(tonewright::prepareLyricsEdit(writable(), {}), (QVariantMap{{QStringLiteral("ok"), true}}));

    // A report without a version sends null, which the entry refuses in its own words.
    QVariantMap noVersion = writable();
    noVersion.remove(QStringLiteral("lyricsVersion"));
    EXPECT_EQ(tonewright::prepareLyricsEdit(noVersion, {}).value(QStringLiteral("error")).toString(),
              QStringLiteral("Lyrics ID3 version must be 3 or 4"));

    // Without "lyricsLimited" the request says false, so the entry sees a well-formed request.
    QVariantMap noLimit = writable();
    noLimit.remove(QStringLiteral("lyricsLimited"));
    EXPECT_EQ(tonewright::prepareLyricsEdit(noLimit, {}).value(QStringLiteral("ok")), QVariant(true));

    // A source record without "readOnly" is the entry's refusal, unchanged.
    QVariantMap badSource = writable();
    badSource.insert(QStringLiteral("lyrics"),
                     QVariantList{QVariantMap{{QStringLiteral("sourceIndex"), 0}}});
    EXPECT_EQ(tonewright::prepareLyricsEdit(badSource, {}),
              (QVariantMap{{QStringLiteral("ok"), false},
                           {QStringLiteral("error"), QStringLiteral("Invalid or duplicated inspected lyric source")}}));
}

} // namespace
