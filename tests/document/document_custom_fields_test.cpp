// Custom fields: each tag family's naming rules, the rows the interface
// lists, and edits measured against the file's own values. Files are made by
// ffmpeg; mutagen adds what ffmpeg cannot (MP4 freeform items, two values
// under one name).
#include "document_fixtures.h"

#include "media_fixtures.h"

#include <QSignalSpy>

#include <map>
#include <string>
#include <vector>

using documenttest::DocumentTest;

// Checks how AudioDocument stages custom tag fields on real audio files: which names and values
// setCustomValues takes, how customFields lists them, and when an edit counts as one. The fixture
// writes a file holding one known field and opens it. The tests then stage edits and read them
// back through rows, modifiedFields, dirty and the status texts. Nothing is saved here, so each
// expectation concerns the draft held against the values read at opening. PrintTo sits outside the
// unnamed namespace, in the namespace of QString, where GoogleTest looks it up to print readable
// text.
inline void PrintTo(const QString &value, std::ostream *os) { *os << '"' << value.toStdString() << '"'; }

namespace {

// Goes with the status for a refused name or value. The read-only and 128-name refusals leave the
// error text empty instead.
const QString kRejectedError =
    QStringLiteral("Use an unreserved name and values supported by this format. The accepted draft was preserved.");
// The same name is spelled out again in the ffmpeg argument and in the Python script below, so a
// change has to reach all three.
const QString kProvider = QStringLiteral("KARAOKE_PROVIDER");

// The six families, by the extension that makes a file of each.
const std::vector<std::string> kFamilies = {"mp3", "flac", "wv", "wma", "caf", "m4a"};

// Compares names with letter case and returns the first match. An unknown name gives an empty map,
// whose "values" is an invalid QVariant, so a comparison with an expected list fails instead of
// passing by accident.
QVariantMap rowNamed(const AudioDocument &document, const QString &name) {
    for (const QVariant &row : document.customFields())
        if (row.toMap().value("key").toString() == name) return row.toMap();
    return {};
}

// Keeps row order and repeated names, which lets tests check that a new field comes last and that
// a name is listed once.
QStringList rowNames(const AudioDocument &document) {
    QStringList names;
    for (const QVariant &row : document.customFields()) names.append(row.toMap().value("key").toString());
    return names;
}

class DocumentCustomFields : public DocumentTest {
protected:
    // A file of the family holding KARAOKE_PROVIDER = the given values, opened
    // in a fresh document.
    std::unique_ptr<AudioDocument> openFamily(const std::string &extension, const QStringList &provider = {"SF"},
                                              const std::vector<std::string> &options = {}) {
        // The name depends on the extension alone, so a second call for the same family in one
        // test writes to the same path as the first.
        const QString name = QStringLiteral("song.") + QString::fromStdString(extension);
        std::vector<std::string> args = options;
        // The script opens whatever is not m4a as FLAC, so a list of several values works for flac
        // and m4a only. One value in the other families goes through ffmpeg.
        const bool viaMutagen = extension == "m4a" || provider.size() > 1;
        if (!viaMutagen) args.insert(args.end(), {"-metadata", "KARAOKE_PROVIDER=" + provider.value(0).toStdString()});
        // The order matters: mutagen edits a file that must already exist, and the document has to
        // open it after the last write.
        lyrotest::makeAudio(stdPath(name), args);
        if (viaMutagen) addWithMutagen(name, extension, provider);
        auto document = makeDocument();
        // ASSERT macros need a function returning void, so this records the failure and still
        // hands the document back.
        if (!open(*document, path(name))) ADD_FAILURE() << "could not open " << extension;
        return document;
    }

    // Values travel as program arguments, not as script text, so quotes or spaces in them need no
    // escaping. MP4 freeform items take bytes, hence the encode; FLAC takes the list and writes
    // one comment per value.
    void addWithMutagen(const QString &name, const std::string &extension, const QStringList &values) {
        std::vector<std::string> args = {extension, stdPath(name)};
        for (const QString &value : values) args.push_back(value.toStdString());
        const auto python = lyrotest::python3(R"(
import sys
kind, target, values = sys.argv[1], sys.argv[2], sys.argv[3:]
if kind == "m4a":
    from mutagen.mp4 import MP4, MP4FreeForm
    f = MP4(target)
    f["----:com.apple.iTunes:KARAOKE_PROVIDER"] = [MP4FreeForm(v.encode()) for v in values]
else:
    from mutagen.flac import FLAC
    f = FLAC(target)
    f["KARAOKE_PROVIDER"] = values
f.save()
)",
                                              args);
        EXPECT_EQ(python.exitCode, 0) << python.err;
    }
};

// Runs one table over all families. A refusal must leave fields and signals untouched, and an
// accepted edit must appear under its stored name.
TEST_F(DocumentCustomFields, NamesFollowEachFamilysRules) {
    struct Case {
        std::string family;
        QString name;
        QVariantList values;
        QString stored; // empty: refused
    };
    // The stored name can differ from the one sent: in m4a "----:com.apple.iTunes:FOO" is
    // shortened to "FOO", but "----:com.apple.iTunes:a:b" stays whole, as "a:b" alone is refused.
    // Names that belong to ordinary fields, such as title or barcode, are refused in any spelling
    // listed for them. CAF goes by exact case: "AlbumArtist" passes and "ALBUMARTIST" does not.
    std::vector<Case> cases = {
        {"m4a", "----:com.apple.iTunes:FOO", {"v"}, "FOO"},
        {"m4a", "----:com.apple.iTunes:a:b", {"v"}, "----:com.apple.iTunes:a:b"},
        {"m4a", "----:org.example:Crowd", {"v"}, "----:org.example:Crowd"},
        {"m4a", "a:b", {"v"}, ""},
        {"m4a", "----::x", {"v"}, ""},
        {"m4a", "----:org.example:", {"v"}, ""},
        {"m4a", "----:org.example: Crowd", {"v"}, ""},
        {"m4a", "barcode", {"v"}, ""},
        {"m4a", "----:com.apple.iTunes:Barcode", {"v"}, ""},
        {"wv", "A", {"v"}, ""},
        {"wv", QString::fromUtf8("é"), {"v"}, ""},
        {"wv", QString::fromUtf8("Caf\u00e9"), {"v"}, ""},
        {"wv", "A~", {"v"}, "A~"},
        {"wv", "title", {"v"}, ""},
        {"flac", "a=b", {"v"}, ""},
        {"flac", "rating:x", {"v"}, ""},
        {"flac", "A~", {"v"}, ""},
        {"flac", "A}", {"v"}, "A}"},
        {"flac", "RATING", {"v"}, ""},
        {"flac", "title", {"v"}, ""},
        {"flac", "mood", {"v"}, ""},
        {"caf", "lower", {"v"}, ""},
        {"caf", ".X", {"v"}, ""},
        {"caf", "Rec date", {"v"}, ""},
        {"caf", "Rec Date", {"v"}, "Rec Date"},
        {"caf", "Crowd", {"a,b"}, ""},
        {"caf", "ALBUMARTIST", {"v"}, ""},
        {"caf", "AlbumArtist", {"v"}, "AlbumArtist"},
        {"mp3", "CATALOGNUMBER", {"v"}, ""},
        {"mp3", "catalogNumber", {"v"}, ""},
        {"mp3", "Crowd", {"v"}, "Crowd"},
        {"wma", "wm/albumtitle", {"v"}, ""},
        {"wma", "Crowd", {"v"}, "Crowd"},
    };
    // Holds v0 to v64, one more than allowed. The first 64 entries form the longest accepted list.
    QVariantList many;
    for (int i = 0; i < 65; ++i) many.append(QStringLiteral("v%1").arg(i));
    cases.push_back({"flac", "Crowd", many.mid(0, 64), "Crowd"});
    cases.push_back({"flac", "Crowd", many, ""});
    cases.push_back({"mp3", "Crowd", {QString(4096, QLatin1Char('x'))}, "Crowd"});
    cases.push_back({"mp3", "Crowd", {QString(4097, QLatin1Char('x'))}, ""});
    // The NUL is appended as a QChar because converting a plain C string would stop in front of
    // it.
    cases.push_back({"mp3", "Crowd", {QStringLiteral("a") + QChar(u'\0')}, ""});
    cases.push_back({"mp3", QStringLiteral("Cro") + QChar(u'\0') + QStringLiteral("wd"), {"v"}, ""});
    // Limits common to all families: 128 characters pass and 129 fail. A number is refused
    // although it converts to text, and an empty string is refused as a value, whereas an empty
    // list would mean removal.
    for (const std::string &family : kFamilies) {
        const QString longest(128, QLatin1Char('N'));
        cases.push_back({family, longest, {"v"}, longest});
        cases.push_back({family, longest + QLatin1Char('N'), {"v"}, ""});
        cases.push_back({family, " Crowd", {"v"}, ""});
        cases.push_back({family, "Crowd ", {"v"}, ""});
        cases.push_back({family, "CRO\tWD", {"v"}, ""});
        cases.push_back({family, "", {"v"}, ""});
        cases.push_back({family, "Crowd", {QVariant(1.0)}, ""});
        cases.push_back({family, "Crowd", {QString()}, ""});
    }

    // Files are made once per family and shared by its cases, so each case must leave the document
    // as it found it.
    std::map<std::string, std::unique_ptr<AudioDocument>> documents;
    for (const std::string &family : kFamilies) documents[family] = openFamily(family);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.family + " " + c.name.toStdString());
        // A family missing from kFamilies makes at() throw here instead of handing over a null
        // document.
        AudioDocument &document = *documents.at(c.family);
        const QVariantMap before = document.fields();
        // Created anew for each case, so the count starts at zero and covers a single call.
        QSignalSpy changed(&document, &AudioDocument::fieldsChanged);
        const bool accepted = document.setCustomValues(c.name, c.values);
        EXPECT_EQ(accepted, !c.stored.isEmpty());
        if (!accepted) {
            EXPECT_EQ(document.statusText(), "Custom field rejected.");
            EXPECT_EQ(document.errorText(), kRejectedError);
            EXPECT_EQ(document.fields(), before);
            EXPECT_EQ(changed.count(), 0);
            continue;
        }
        EXPECT_EQ(document.modifiedFields(), QStringList{"custom:" + c.stored});
        EXPECT_EQ(rowNamed(document, c.stored).value("values"), QVariant(c.values));
        // Without this the next accepted case of the family would find two names in
        // modifiedFields.
        document.revert();
    }
}

TEST_F(DocumentCustomFields, SeveralValuesNeedAFamilyThatKeepsThem) {
    // Asks ffmpeg for an ID3v2.3 tag, for which the reader reports customMultiple as false. Its
    // default, used further down, gives a tag that takes several values.
    auto single = openFamily("mp3", {"SF"}, {"-id3v2_version", "3"});
    ASSERT_FALSE(single->originalMetadata().value("customMultiple").toBool());
    EXPECT_FALSE(single->setCustomValues("Crowd", {"calm", "warm"}));
    EXPECT_EQ(single->statusText(), "Custom field rejected.");
    EXPECT_TRUE(single->setCustomValues("Crowd", {"calm"}));
    EXPECT_EQ(single->statusText(), "Metadata changes staged.");
    EXPECT_EQ(single->errorText(), "");
    // Removing a field works here too, since an empty list is not a list of several values.
    EXPECT_TRUE(single->setCustomValues(kProvider, {}));

    auto multiple = openFamily("mp3");
    ASSERT_TRUE(multiple->originalMetadata().value("customMultiple").toBool());
    EXPECT_TRUE(multiple->setCustomValues("Crowd", {"calm", "warm"}));
}

// Takes the file's field through change, restore, removal and restore, then adds and withdraws a
// new one, in every family.
TEST_F(DocumentCustomFields, EditsAreMeasuredAgainstTheFileValues) {
    for (const std::string &family : kFamilies) {
        SCOPED_TRACE(family);
        auto document = openFamily(family);
        ASSERT_EQ(rowNamed(*document, kProvider).value("values"), QVariant(QVariantList{"SF"}));
        QSignalSpy changed(document.get(), &AudioDocument::fieldsChanged);

        EXPECT_TRUE(document->setCustomValues(kProvider, {"ZK"}));
        QVariantMap row = rowNamed(*document, kProvider);
        EXPECT_EQ(row.value("values"), QVariant(QVariantList{"ZK"}));
        EXPECT_TRUE(row.value("modified").toBool());
        EXPECT_FALSE(row.value("removed").toBool());
        EXPECT_EQ(document->modifiedFields(), QStringList{"custom:" + kProvider});

        EXPECT_TRUE(document->setCustomValues(kProvider, {"SF"}));
        row = rowNamed(*document, kProvider);
        // Tests for the key itself: an unedited row carries no "modified" entry at all, not one
        // set to false.
        EXPECT_FALSE(row.contains("modified"));
        EXPECT_FALSE(row.contains("removed"));
        EXPECT_TRUE(document->modifiedFields().isEmpty());
        EXPECT_FALSE(document->dirty());

        // Removing a field the file has keeps its row, marked removed and with no values. A field
        // known only to the draft loses its row instead, as NEWNAME shows below.
        EXPECT_TRUE(document->setCustomValues(kProvider, {}));
        row = rowNamed(*document, kProvider);
        EXPECT_TRUE(row.value("removed").toBool());
        EXPECT_TRUE(row.value("modified").toBool());
        EXPECT_EQ(row.value("values"), QVariant(QVariantList{}));
        // Puts the file's value back; a pending removal would keep the document dirty and spoil
        // the last check of the loop.
        EXPECT_TRUE(document->setCustomValues(kProvider, {"SF"}));

        // A field only the draft has is added at the end, and [] takes it away again.
        EXPECT_TRUE(document->setCustomValues("NEWNAME", {"x"}));
        EXPECT_EQ(rowNames(*document).last(), "NEWNAME");
        // Compares with a real false, because toBool would also accept a row that lacks the key.
        EXPECT_EQ(rowNamed(*document, "NEWNAME").value("readOnly"), QVariant(false));
        // Earlier edits have already raised the count, so only the difference made by the next
        // call is checked.
        const int before = int(changed.count());
        EXPECT_TRUE(document->setCustomValues("NEWNAME", {}));
        EXPECT_EQ(changed.count(), before + 1);
        EXPECT_FALSE(rowNames(*document).contains("NEWNAME"));
        EXPECT_FALSE(document->dirty());
    }
}

TEST_F(DocumentCustomFields, LetterCaseFollowsTheFamily) {
    struct Case {
        std::string family;
        // True where spellings that differ only in case mean the same field.
        bool oneField;
    };
    const Case cases[] = {{"flac", true}, {"wv", true}, {"wma", true}, {"mp3", false}, {"m4a", false}, {"caf", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.family);
        auto document = openFamily(c.family);
        // CAF refuses a name that starts with a small letter, so its variant differs from the
        // file's name only after the first one.
        const QString lower = c.family == "caf" ? QStringLiteral("Karaoke_provider") : QStringLiteral("karaoke_provider");
        ASSERT_TRUE(document->setCustomValues(lower, {"ZK"}));
        if (c.oneField) {
            // The edit was sent in small letters but is listed under the spelling in the file.
            EXPECT_EQ(document->modifiedFields(), QStringList{"custom:" + kProvider});
            EXPECT_EQ(rowNamed(*document, kProvider).value("values"), QVariant(QVariantList{"ZK"}));
            EXPECT_FALSE(rowNames(*document).contains(lower));
            // Sending the file's values under yet another spelling ends the edit.
            EXPECT_TRUE(document->setCustomValues("Karaoke_Provider", {"SF"}));
            EXPECT_FALSE(document->dirty());
        } else {
            // Here the other spelling is a second field, and the file's own keeps its value.
            EXPECT_EQ(document->modifiedFields(), QStringList{"custom:" + lower});
            EXPECT_EQ(rowNamed(*document, kProvider).value("values"), QVariant(QVariantList{"SF"}));
            EXPECT_EQ(rowNamed(*document, lower).value("values"), QVariant(QVariantList{"ZK"}));
        }
    }
}

TEST_F(DocumentCustomFields, DraftEditsKeepTheirFirstSpelling) {
    // A name the file does not have keeps the spelling of its first edit.
    auto document = openFamily("flac");
    ASSERT_TRUE(document->setCustomValues("Crowd", {"calm"}));
    ASSERT_TRUE(document->setCustomValues("CROWD", {"warm"}));
    EXPECT_EQ(document->modifiedFields(), QStringList{"custom:Crowd"});
    EXPECT_EQ(rowNamed(*document, "Crowd").value("values"), QVariant(QVariantList{"warm"}));
    // A third spelling still finds the draft entry. As the file has no such field, the empty list
    // leaves nothing to save.
    EXPECT_TRUE(document->setCustomValues("crowd", {}));
    EXPECT_FALSE(document->dirty());
}

TEST_F(DocumentCustomFields, TwoItemsOfOneNameMakeOneRow) {
    auto document = openFamily("flac", {"SF", "ZK"});
    ASSERT_EQ(rowNames(*document).count(kProvider), 1);
    EXPECT_EQ(rowNamed(*document, kProvider).value("values"), QVariant(QVariantList{"SF", "ZK"}));
    // The same two values in another order count as an edit, so the comparison is by sequence and
    // not by content alone.
    EXPECT_TRUE(document->setCustomValues(kProvider, {"ZK", "SF"}));
    EXPECT_TRUE(document->dirty());
    EXPECT_TRUE(document->setCustomValues(kProvider, {"SF", "ZK"}));
    EXPECT_FALSE(document->dirty());
}

// One read-only item among several of a name locks the whole row, values from both items included.
TEST_F(DocumentCustomFields, ReadOnlyItemsRefuseEveryEdit) {
    lyrotest::makeAudio(stdPath("song.flac"), {"-metadata", "KARAOKE_PROVIDER=SF"});
    auto document = makeDocument();
    // The reader marks what it cannot rewrite; a second, read-only item of the name stands for one here.
    document->replaceJobInterceptorForTests([](const QString &, const auto &work, const tonewright::CancelFlag &cancel) {
        // Runs the real read first and then alters its result, which is why the interceptor must
        // be in place before open.
        tonewright::FileResult result = work(cancel);
        QVariantList custom = result.file.raw.value(QStringLiteral("custom")).toList();
        custom.append(QVariantMap{{QStringLiteral("key"), QStringLiteral("KARAOKE_PROVIDER")},
                                  {QStringLiteral("values"), QVariantList{QStringLiteral("ZK")}},
                                  {QStringLiteral("readOnly"), true}});
        // toList returned a copy, so the extended list has to be put back into the raw metadata.
        result.file.raw.insert(QStringLiteral("custom"), custom);
        return result;
    });
    ASSERT_TRUE(open(*document, path("song.flac")));
    ASSERT_EQ(rowNames(*document), QStringList{kProvider});
    EXPECT_EQ(rowNamed(*document, kProvider).value("values"), QVariant(QVariantList{"SF", "ZK"}));
    EXPECT_TRUE(rowNamed(*document, kProvider).value("readOnly").toBool());

    // FLAC ignores case in names, so another spelling must not get round the lock.
    for (const char *name : {"KARAOKE_PROVIDER", "Karaoke_Provider"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(document->setCustomValues(name, {"XX"}));
        EXPECT_EQ(document->statusText(), "Custom field is read only.");
        EXPECT_EQ(document->errorText(), "");
        EXPECT_FALSE(document->dirty());
    }
    // Only a rejection of the content gives way to the next accepted edit.
    EXPECT_TRUE(document->setCustomValues("Crowd", {"calm"}));
    EXPECT_EQ(document->statusText(), "Custom field is read only.");
    // This rejection replaces the read-only status, and being one of content it is ended by the
    // next accepted edit.
    EXPECT_FALSE(document->setCustomValues("a=b", {"x"}));
    EXPECT_TRUE(document->setCustomValues("Crowd", {"warm"}));
    EXPECT_EQ(document->statusText(), "Metadata changes staged.");
}

TEST_F(DocumentCustomFields, AtMost128EditedNames) {
    auto document = openFamily("flac");
    // Creates N000 to N127, which fills the limit exactly.
    for (int i = 0; i < 128; ++i)
        ASSERT_TRUE(document->setCustomValues(QStringLiteral("N%1").arg(i, 3, 10, QLatin1Char('0')), {"v"})) << i;
    const QVariantMap full = document->fields();

    EXPECT_FALSE(document->setCustomValues("N128", {"v"}));
    EXPECT_EQ(document->statusText(), "At most 128 custom edits are supported.");
    EXPECT_EQ(document->errorText(), "");
    EXPECT_EQ(document->fields(), full);
    // The limit counts edited names, so a first edit to a field already in the file is refused as
    // well.
    EXPECT_FALSE(document->setCustomValues(kProvider, {"ZK"}));

    // "n005" is N005 in FLAC, so it changes an existing edit and needs no free place.
    EXPECT_TRUE(document->setCustomValues("n005", {"w"}));
    EXPECT_EQ(rowNamed(*document, "N005").value("values"), QVariant(QVariantList{"w"}));
    EXPECT_EQ(document->statusText(), "At most 128 custom edits are supported.");
    // Withdrawing N006 brings the count to 127, which makes room for the N128 refused above.
    EXPECT_TRUE(document->setCustomValues("N006", {}));
    EXPECT_TRUE(document->setCustomValues("N128", {"v"}));
    EXPECT_EQ(document->fields().value("__custom").toMap().size(), 128);
}

// Refusals caused by the state of the document, not by the edit, leave the status text alone.
TEST_F(DocumentCustomFields, SilentRefusals) {
    auto empty = makeDocument();
    EXPECT_FALSE(empty->setCustomValues("Crowd", {"calm"}));
    EXPECT_EQ(empty->statusText(), "Open audio to get started.");

    lyrotest::makeAudio(stdPath("song.wav"), {"-metadata", "title=Song"});
    auto wav = makeDocument();
    ASSERT_TRUE(open(*wav, path("song.wav")));
    ASSERT_FALSE(wav->originalMetadata().value("customWritable").toBool());
    QSignalSpy wavStatus(wav.get(), &AudioDocument::statusChanged);
    EXPECT_FALSE(wav->setCustomValues("Crowd", {"calm"}));
    EXPECT_FALSE(wav->setCustomValues("a=b", {"calm"}));
    EXPECT_EQ(wavStatus.count(), 0);

    auto document = openFamily("mp3");
    QSignalSpy status(document.get(), &AudioDocument::statusChanged);
    document->setBusy(true);
    EXPECT_FALSE(document->setCustomValues("Crowd", {"calm"}));
    // An empty name is normally rejected with a message; silence here shows that busy is tested
    // before the name.
    EXPECT_FALSE(document->setCustomValues("", {"calm"}));
    document->setBusy(false);
    EXPECT_EQ(status.count(), 0);
    EXPECT_FALSE(document->dirty());
}

} // namespace
