// The karaoke provider code: its field per tag family, the current code, a
// typed code, a suggestion from a file name and the filename preview.
#include "worker/provider_naming.h"

#include "media/field_model.h"

#include <gtest/gtest.h>

namespace {

using tonewright::karaokeProviderOf;
using tonewright::normalizeProviderCode;
using tonewright::providerFromFileName;
using tonewright::providerTagKey;

// The last member is the expected answer: whether this field name counts as the provider field in
// that tag family.
struct FamilyCase {
    const char *name;
    const char *family;
    bool provider;
};

// GoogleTest finds this overload by the argument's type and uses it in failure texts, so a failed
// row shows its family and field name rather than raw bytes.
void PrintTo(const FamilyCase &c, std::ostream *os) { *os << c.family << " " << c.name; }

TEST(WorkerFoundationProviderNaming, FamilyTable) {
    // MP4, ID3 and CAF need the exact capitals, while Vorbis and APE ignore letter case. MP4 also
    // accepts the iTunes prefix, but removes it once, so a doubled prefix leaves a name that does
    // not match. An empty family accepts the capital form.
    const FamilyCase cases[] = {
        {"----:com.apple.iTunes:KARAOKE_PROVIDER", "mp4", true},
        {"KARAOKE_PROVIDER", "mp4", true},
        {"karaoke_provider", "mp4", false},
        {"----:com.apple.iTunes:karaoke_provider", "mp4", false},
        {"----:org.example:KARAOKE_PROVIDER", "mp4", false},
        {"----:com.apple.iTunes:----:com.apple.iTunes:KARAOKE_PROVIDER", "mp4", false}, // prefix dropped once
        {"KARAOKE_PROVIDER", "id3", true},
        {"Karaoke_Provider", "id3", false},
        {"----:com.apple.iTunes:KARAOKE_PROVIDER", "id3", false}, // the prefix means nothing outside MP4
        {"KARAOKE_PROVIDER", "caf", true},
        {"karaoke_provider", "caf", false},
        {"karaoke_provider", "vorbis", true},
        {"Karaoke_Provider", "ape", true},
        {"KARAOKE_PROVIDERS", "vorbis", false},
        {"KARAOKE_PROVIDER", "", true},
    };
    for (const FamilyCase &c : cases)
        EXPECT_EQ(providerTagKey(QString::fromUtf8(c.name), QString::fromUtf8(c.family)), c.provider)
            << testing::PrintToString(c);
}

TEST(WorkerFoundationProviderNaming, NormalizedCodes) {
    // Outer spaces are trimmed and letters raised, after which one to three ASCII letters or
    // digits must remain. "Sc1" gives "SC1", while four characters, an inner space, a hyphen or É
    // give an empty code.
    const struct {
        const char *text;
        const char *code;
    } cases[] = {{" sc ", "SC"}, {"Sc1", "SC1"}, {"a", "A"},   {"SCKA", ""}, {"S-C", ""},
                 {"", ""},       {"  ", ""},     {"ÉZ", ""},   {"S C", ""}};
    for (const auto &c : cases)
        EXPECT_EQ(normalizeProviderCode(QString::fromUtf8(c.text)).toStdString(), c.code) << c.text;
}

// Builds the two members of a file's reply used here: the family, which decides how names are
// matched, and the custom fields.
QVariantMap reply(const QString &family, const QVariantList &custom) {
    return {{QStringLiteral("customNameStyle"), family}, {QStringLiteral("custom"), custom}};
}

QVariantMap customEntry(const QString &key, const QStringList &values) {
    return {{QStringLiteral("key"), key}, {QStringLiteral("values"), values}};
}

TEST(WorkerFoundationProviderNaming, CurrentCodeFromFileAndDraft) {
    // Vorbis ignores case, so the lower-case key is found, and its value " sc " is normalised to
    // "SC".
    const QVariantMap one = reply(QStringLiteral("vorbis"),
                                  {customEntry(QStringLiteral("karaoke_provider"), {QStringLiteral(" sc ")}),
                                   customEntry(QStringLiteral("OTHER"), {QStringLiteral("X")})});
    // Two stored values leave no single current code, so the expected result is empty rather than
    // the first value.
    const QVariantMap two = reply(QStringLiteral("id3"), {customEntry(QStringLiteral("KARAOKE_PROVIDER"),
                                                                      {QStringLiteral("SC"), QStringLiteral("SF")})});
    // A draft keeps edited custom fields under "__custom", keyed by field name. The title is there
    // to show that unrelated members come through.
    const auto draft = [](const QVariant &values) {
        return QVariantMap{{QStringLiteral("title"), QStringLiteral("T")},
                           {QStringLiteral("__custom"), QVariantMap{{QStringLiteral("KARAOKE_PROVIDER"), values}}}};
    };
    // A draft entry wins over the file: "sf" replaces two stored values, and an empty list hides
    // the stored "SC" instead of falling back to it.
    const struct {
        const char *name;
        QVariantMap model;
        QVariantMap reply;
        const char *code;
    } cases[] = {
        {"one stored value", {}, one, "SC"},
        {"two stored values", {}, two, ""},
        {"draft to one value", draft(QStringList{QStringLiteral("sf")}), two, "SF"},
        {"draft to nothing", draft(QStringList{}), one, ""},
        {"invalid value", {}, reply(QStringLiteral("id3"), {customEntry(QStringLiteral("KARAOKE_PROVIDER"), {QStringLiteral("ABCD")})}), ""},
        {"no provider field", {}, reply(QStringLiteral("id3"), {}), ""},
    };
    for (const auto &c : cases) {
        const QVariantMap model = karaokeProviderOf(c.model, c.reply);
        EXPECT_EQ(model.value(QStringLiteral("karaokeProvider")).toString().toStdString(), c.code) << c.name;
        // The code is added to the model, and what the model already held must stay as it was.
        for (auto it = c.model.cbegin(); it != c.model.cend(); ++it) EXPECT_EQ(model.value(it.key()), it.value());
    }
}

TEST(WorkerFoundationProviderNaming, SuggestionFromFileName) {
    // A suggestion needs a known code in brackets at the start or end of the trimmed name, with
    // some title beside it. "[XX]" has the right shape but is not suggested, a second bracketed
    // part makes the name ambiguous, and spaces inside the brackets disqualify it.
    const struct {
        const char *name;
        const char *suggestion;
    } cases[] = {
        {"[SC] Artist - Title", "SC"}, {"Artist - Title [SC]", "SC"}, {"[sc] Song", "SC"},
        {"  [SF] Song  ", "SF"},       {"Artist [SC] Title", ""},     {"[SC] Artist [Live]", ""},
        {"[ SC ] Song", ""},           {"[XX] Song", ""},             {"[SC]", ""},
        {"  [SC]  ", ""},              {"[SCKA] Song", ""},           {"Song", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(providerFromFileName(QString::fromUtf8(c.name)).toStdString(), c.suggestion) << c.name;
}

TEST(WorkerFoundationProviderNaming, FilenamePreviewThroughTheLibrary) {
    QVariantMap model;
    // Every known field starts as an empty string, so the values set below are the only ones that
    // carry content.
    for (const QString &key : tonewright::metadataFieldKeys()) model.insert(key, QString());
    model.insert(QStringLiteral("artist"), QStringLiteral("Artist"));
    model.insert(QStringLiteral("title"), QStringLiteral("Title"));
    model.insert(QStringLiteral("karaokeProvider"), QStringLiteral("SC"));
    // %a, %t and %p take the artist, title and provider code, which gives "Artist - Title [SC]"
    // before the extension is added.
    const QVariantMap named = tonewright::providerFilenamePreview(model, QStringLiteral("%a - %t [%p]"),
                                                                  QStringLiteral("mp3"));
    EXPECT_EQ(named.value(QStringLiteral("ok")), QVariant(true));
    EXPECT_EQ(named.value(QStringLiteral("filename")).toString(), QStringLiteral("Artist - Title [SC].mp3"));

    // An empty code must be refused, since filling it in would produce a name with empty brackets.
    model.insert(QStringLiteral("karaokeProvider"), QString());
    const QVariantMap refused = tonewright::providerFilenamePreview(model, QStringLiteral("%a - %t [%p]"),
                                                                    QStringLiteral("mp3"));
    EXPECT_EQ(refused.value(QStringLiteral("ok")), QVariant(false));
    // The error has to name the field, so that the user can tell which value the template lacks.
    EXPECT_TRUE(refused.value(QStringLiteral("error")).toString().contains(QStringLiteral("karaokeProvider")))
        << refused.value(QStringLiteral("error")).toString().toStdString();

    // A model without the provider key at all sends null, not a guess.
    model.remove(QStringLiteral("karaokeProvider"));
    EXPECT_EQ(tonewright::providerFilenamePreview(model, QStringLiteral("%a - %t [%p]"), QStringLiteral("mp3"))
                  .value(QStringLiteral("ok")),
              QVariant(false));
}

} // namespace
