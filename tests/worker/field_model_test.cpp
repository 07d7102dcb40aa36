// The field model built from a describe reply, and the two comparison forms.
#include "media/field_model.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using tonewright::canonicalRecordSet;
using tonewright::comparableRecordList;
using tonewright::fieldModelFromReply;

namespace {

// Checks what a field model keeps from a describe reply and how two record lists are judged equal.
// Literal JSON goes through object or records into Qt values, and the parameterized suites hand
// those to the functions under test, one row per test. A model row is checked key by key and then
// by total size, so an extra key fails as surely as a missing one. A comparison row runs the same
// two lists through the ordered and the unordered form, and two plain tests fix the key order and
// the exact canonical bytes.
QJsonObject object(const char *json) { return QJsonDocument::fromJson(QByteArray(json)).object(); }

// Malformed JSON parses to a null document and so to an empty list without an error, so a typo in
// a row shows up only as a wrong comparison.
QVariant records(const char *json) { return QJsonDocument::fromJson(QByteArray(json)).array().toVariantList(); }

TEST(WorkerFoundationFieldModel, KeysInTheirFixedOrder) {
    const QStringList expected{"title",     "artist",    "album",     "year",      "track",    "genre",
                               "comment",   "albumArtist", "composer", "conductor", "lyricist", "publisher",
                               "copyright", "language",  "disc",      "isrc",      "key",      "bpm",
                               "grouping",  "subtitle",  "catalog",   "barcode"};
    EXPECT_EQ(tonewright::metadataFieldKeys(), expected);
    // The standard keys must stay the first seven, title through albumArtist's predecessor
    // comment, in the same order.
    EXPECT_EQ(tonewright::standardFieldKeys(), expected.mid(0, 7));
}

// Each row: a describe reply and what the model must hold.
struct ModelCase {
    const char *name;
    const char *reply;
    QVariantMap expectedFields; // keys not listed must be present and empty
    // Presence is tracked apart from the count because an empty lyrics array still puts the key in
    // the model.
    bool hasLyrics;
    // Read only when hasLyrics is true.
    int lyricsCount;
    bool hasChapters;
    // The artwork key is expected in every row, so 0 means an empty list and not a missing key.
    int artworkCount;
};

// Names the row in test listings (the default prints raw bytes, addresses included).
void PrintTo(const ModelCase &c, std::ostream *os) { *os << c.name; }

class WorkerFoundationFieldModelFromReply : public ::testing::TestWithParam<ModelCase> {};

TEST_P(WorkerFoundationFieldModelFromReply, Builds) {
    const ModelCase &c = GetParam();
    const QVariantMap model = fieldModelFromReply(object(c.reply));
    for (const QString &key : tonewright::metadataFieldKeys()) {
        ASSERT_TRUE(model.contains(key)) << key.toStdString();
        // An invalid variant also converts to an empty string, so the type is checked as well as
        // the text.
        EXPECT_EQ(model.value(key).typeId(), QMetaType::QString) << key.toStdString();
        // A key the row leaves out yields an invalid variant, whose toString() is empty; that is
        // how unlisted keys are required to be empty.
        EXPECT_EQ(model.value(key).toString(), c.expectedFields.value(key).toString()) << key.toStdString();
    }
    // These two stay empty even for ListsInReplyOrder, whose reply does carry "values" and
    // "custom".
    EXPECT_EQ(model.value(QStringLiteral("__values")), QVariant(QVariantMap()));
    EXPECT_EQ(model.value(QStringLiteral("__custom")), QVariant(QVariantMap()));
    EXPECT_EQ(model.value(QStringLiteral("__artwork")).typeId(), QMetaType::QVariantList);
    EXPECT_EQ(model.value(QStringLiteral("__artwork")).toList().size(), c.artworkCount);
    EXPECT_EQ(model.contains(QStringLiteral("__lyrics")), c.hasLyrics);
    if (c.hasLyrics) {
        EXPECT_EQ(model.value(QStringLiteral("__lyrics")).toList().size(), c.lyricsCount);
    }
    EXPECT_EQ(model.contains(QStringLiteral("__chapters")), c.hasChapters);
    // Nothing else: the reply's own "values", "custom" and the like stay out.
    EXPECT_EQ(model.size(), 22 + 3 + (c.hasLyrics ? 1 : 0) + (c.hasChapters ? 1 : 0));
}

// In NumberTrackReadsEmpty the track is a JSON number, and the model must hold an empty string for
// it, not "5".
INSTANTIATE_TEST_SUITE_P(
    Replies, WorkerFoundationFieldModelFromReply,
    ::testing::Values(
        ModelCase{"NoFields", R"({"ok":true})", {}, false, 0, false, 0},
        ModelCase{"FieldsNotAnObject", R"({"ok":true,"fields":["title"]})", {}, false, 0, false, 0},
        ModelCase{"NumberTrackReadsEmpty",
                  R"({"ok":true,"fields":{"title":"Song","track":5,"barcode":"123"}})",
                  {{"title", "Song"}, {"barcode", "123"}}, false, 0, false, 0},
        ModelCase{"EmptyLyricsArrayKept", R"({"ok":true,"lyrics":[]})", {}, true, 0, false, 0},
        ModelCase{"ListsInReplyOrder",
                  R"({"ok":true,"fields":{"artist":"A"},"values":{"artist":["A","B"]},
                      "custom":[{"key":"X","values":["1"]}],
                      "artwork":[{"type":3,"mime":"image/png","description":"","data":"AA=="}],
                      "lyrics":[{"text":"la"}],"chapters":[]})",
                  {{"artist", "A"}}, true, 1, true, 1}),
    [](const ::testing::TestParamInfo<ModelCase> &row) { return std::string(row.param.name); });

// Each row: two record lists and whether each comparison form finds them equal.
struct FormCase {
    const char *name;
    const char *left;
    const char *right;
    bool orderedEqual;
    bool unorderedEqual;
};

// Names the row in test listings (the default prints raw bytes, addresses included).
void PrintTo(const FormCase &c, std::ostream *os) { *os << c.name; }

class WorkerFoundationComparisonForms : public ::testing::TestWithParam<FormCase> {};

TEST_P(WorkerFoundationComparisonForms, Compare) {
    const FormCase &c = GetParam();
    EXPECT_EQ(comparableRecordList(records(c.left)) == comparableRecordList(records(c.right)), c.orderedEqual);
    EXPECT_EQ(canonicalRecordSet(records(c.left)) == canonicalRecordSet(records(c.right)), c.unorderedEqual);
}

// The ordered form ignores readOnly while the unordered one keeps it, with false standing in for
// an absent flag. The unordered form still counts repeats, so two equal records do not match one.
INSTANTIATE_TEST_SUITE_P(
    Records, WorkerFoundationComparisonForms,
    ::testing::Values(
        FormCase{"SourceIndexIgnoredByBoth", R"([{"type":3,"data":"AA==","sourceIndex":0}])",
                 R"([{"type":3,"data":"AA==","sourceIndex":4}])", true, true},
        FormCase{"ReadOnlyIgnoredOnlyWhenOrdered", R"([{"type":3,"data":"AA==","readOnly":true}])",
                 R"([{"type":3,"data":"AA=="}])", true, false},
        FormCase{"AbsentReadOnlyIsFalse", R"([{"text":"la","readOnly":false}])", R"([{"text":"la"}])", true,
                 true},
        FormCase{"OrderMattersOnlyWhenOrdered", R"([{"type":3,"data":"AA=="},{"type":4,"data":"AQ=="}])",
                 R"([{"type":4,"data":"AQ=="},{"type":3,"data":"AA=="}])", false, true},
        FormCase{"DifferentDescriptionDiffers", R"([{"type":3,"description":"a"}])",
                 R"([{"type":3,"description":"b"}])", false, false},
        FormCase{"DuplicateIsNotTheSameSet", R"([{"text":"la"},{"text":"la"}])", R"([{"text":"la"}])", false,
                 false}),
    [](const ::testing::TestParamInfo<FormCase> &row) { return std::string(row.param.name); });

TEST(WorkerFoundationFieldModel, CanonicalRecordIsSortedCompactJson) {
    const QList<QByteArray> set =
        canonicalRecordSet(records(R"([{"text":"b","sourceIndex":1,"lang":"eng"},{"text":"a"}])"));
    ASSERT_EQ(set.size(), 2);
    // Keys come out alphabetically, sourceIndex is gone and readOnly is filled in. Bytewise
    // {"lang" sorts before {"readOnly", so the record with text b comes first.
    EXPECT_EQ(set.at(0), QByteArray(R"({"lang":"eng","readOnly":false,"text":"b"})"));
    EXPECT_EQ(set.at(1), QByteArray(R"({"readOnly":false,"text":"a"})"));
}

} // namespace
