// The karaoke provider field, the suggestions a file name gives, and file
// names built from templates; tags judged by mutagen.
#include "document_fixtures.h"

#include "media_fixtures.h"

#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>

#include <string>
#include <vector>

using documenttest::DocumentTest;
using documenttest::waitFor;

namespace {

// The tests compare this text exactly, so it has to change together with the document's own
// wording.
const QString kNeedsReview =
    QStringLiteral("Existing provider values need review in More → Custom Fields. They are preserved.");

// Prints the provider values mutagen finds: TXXX:KARAOKE_PROVIDER for ID3,
// the iTunes freeform item for MP4.
const char *kReadProvider = R"(import sys, mutagen
f = mutagen.File(sys.argv[1])
if f.tags is None:
    print([])
elif hasattr(f.tags, 'getall'):
    print([t for frame in f.tags.getall('TXXX:KARAOKE_PROVIDER') for t in frame.text])
else:
    print([bytes(v).decode() for v in f.tags.get('----:com.apple.iTunes:KARAOKE_PROVIDER', [])])
)";

// The result is Python's printed list with its newline, so one value reads "['SC']\n" and none
// reads "[]\n".
std::string mutagenProvider(const std::string &file) {
    const auto run = lyrotest::python3(kReadProvider, {file});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return run.out;
}

// The script gets its imports from here and finds the file in sys.argv[1]. A failing ASSERT leaves
// only this function; the failure is recorded and the caller continues.
void mutagen(const std::string &script, const std::string &file) {
    const auto run = lyrotest::python3("import sys, mutagen, mutagen.id3, mutagen.mp4\n" + script, {file});
    ASSERT_EQ(run.exitCode, 0) << run.err;
}

class DocumentProvider : public DocumentTest {
protected:
    // The order matters: ffmpeg writes the tags, the optional mutagen script then edits them, and
    // only then is the file opened, so the document reads the final state.
    std::unique_ptr<AudioDocument> openFile(const QString &name, const std::vector<std::string> &tags = {},
                                            const std::string &script = {}, bool persist = false) {
        lyrotest::makeAudio(stdPath(name), tags);
        if (!script.empty()) mutagen(script, stdPath(name));
        auto document = makeDocument(persist);
        EXPECT_TRUE(open(*document, path(name)));
        return document;
    }

    static bool writeNow(AudioDocument &document) {
        // The confirmation is switched off so that the request below leads to a write without a
        // further answer.
        document.setSetting(QStringLiteral("confirmWrite"), false);
        // The spy exists before the request, so a write that finishes during the call is counted
        // as well.
        QSignalSpy finished(&document, &AudioDocument::operationFinished);
        document.requestWriteMetadata();
        EXPECT_TRUE(waitFor([&] { return finished.count() > 0; }));
        // The second argument of the last signal is the success flag. If no signal came, the
        // result is false, and last() is not called on an empty list.
        return !finished.isEmpty() && finished.last().at(1).toBool();
    }
};

TEST_F(DocumentProvider, TheProviderIsNamedByEachFamilysRule) {
    // The extension selects the tag family, and the last column is the code the document should
    // show. The value "zm" is shown as "ZM", so reading normalises case even where the file holds
    // lower case.
    const struct {
        const char *file;
        std::vector<std::string> tags;
        std::string script;
        const char *provider;
    } cases[] = {
        {"upper.mp3", {"-metadata", "KARAOKE_PROVIDER=SC"}, "", "SC"},
        // ID3 names are case-sensitive; Vorbis names are not.
        {"lower.mp3", {"-metadata", "karaoke_provider=SC"}, "", ""},
        {"lower.flac", {"-metadata", "karaoke_provider=SC"}, "", "SC"},
        {"lower.ogg", {"-metadata", "karaoke_provider=zm"}, "", "ZM"},
        {"freeform.m4a", {}, "f = mutagen.mp4.MP4(sys.argv[1])\n"
                             "f['----:com.apple.iTunes:KARAOKE_PROVIDER'] = [b'SC']\nf.save()\n", "SC"},
        {"invalid.mp3", {"-metadata", "KARAOKE_PROVIDER=S C"}, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        auto document = openFile(QString::fromLatin1(c.file), c.tags, c.script);
        EXPECT_EQ(document->karaokeProvider(), QString::fromLatin1(c.provider));
        // Both lower.mp3 and invalid.mp3 show no provider, but for different reasons. In the first
        // the field counts as absent and can be set; in the second it holds "S C", which is not a
        // code, so it is locked with a warning.
        const bool invalid = std::string(c.file) == "invalid.mp3";
        EXPECT_EQ(document->karaokeProviderWritable(), !invalid);
        EXPECT_EQ(document->karaokeProviderWarning(), invalid ? kNeedsReview : QString());
    }
}

TEST_F(DocumentProvider, TwoValuesAreShownAsNoneAndKeptAsTheyAre) {
    // This is a single TXXX frame with two texts. The document does not choose one of them: it
    // shows none and refuses edits.
    auto document = openFile(QStringLiteral("song.mp3"), {},
                             "t = mutagen.id3.ID3(sys.argv[1])\n"
                             "t.add(mutagen.id3.TXXX(encoding=3, desc='KARAOKE_PROVIDER', text=['SC', 'ZM']))\n"
                             "t.save()\n");
    EXPECT_EQ(document->karaokeProvider(), "");
    EXPECT_EQ(document->karaokeProviderWarning(), kNeedsReview);
    EXPECT_FALSE(document->karaokeProviderWritable());
    QSignalSpy fields(document.get(), &AudioDocument::fieldsChanged);
    // Even the valid "SC" and the empty code, which would normally set or remove the value, are
    // refused while the field is locked.
    for (const char *code : {"SC", "", "ABCD"}) EXPECT_FALSE(document->setKaraokeProvider(QString::fromLatin1(code)));
    EXPECT_EQ(fields.count(), 0);
    // This refusal leaves the status line alone, unlike a malformed code on a writable field,
    // which reports "Provider rejected."
    EXPECT_EQ(document->statusText(), "Ready to edit.");
}

TEST_F(DocumentProvider, ACodeIsWrittenUpperCaseAndABlankOneRemovesIt) {
    // The two files cover both ways of storing the value, an ID3 frame and an MP4 freeform item,
    // and so both branches of the mutagen reader.
    for (const char *name : {"song.mp3", "song.m4a"}) {
        SCOPED_TRACE(name);
        auto document = openFile(QString::fromLatin1(name), {"-metadata", "title=Song"});
        // Surrounding spaces are trimmed and the letters raised, so " sc " becomes "SC" in the
        // draft already, before anything is written.
        ASSERT_TRUE(document->setKaraokeProvider(QStringLiteral(" sc ")));
        EXPECT_EQ(document->karaokeProvider(), "SC");
        EXPECT_TRUE(document->dirty());
        ASSERT_TRUE(writeNow(*document));
        EXPECT_EQ(mutagenProvider(stdPath(name)), "['SC']\n");
        EXPECT_EQ(document->karaokeProvider(), "SC");

        // Removed in the draft, the code is gone before the file changes.
        ASSERT_TRUE(document->setKaraokeProvider(QStringLiteral("  ")));
        EXPECT_EQ(document->karaokeProvider(), "");
        // The file still holds the old code here, which shows that setting the field touches only
        // the draft until a write is requested.
        EXPECT_EQ(mutagenProvider(stdPath(name)), "['SC']\n");
        ASSERT_TRUE(writeNow(*document));
        EXPECT_EQ(mutagenProvider(stdPath(name)), "[]\n");
    }
}

TEST_F(DocumentProvider, CodesThatAreNotCodesAreRejected) {
    auto document = openFile(QStringLiteral("song.mp3"));
    // One code is a character too long, one contains a hyphen, and one is a letter outside ASCII.
    // A blank is not among them, because it is accepted and removes the provider.
    for (const char *code : {"ABCD", "S-C", "é"}) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(document->setKaraokeProvider(QString::fromUtf8(code)));
        EXPECT_EQ(document->statusText(), "Provider rejected.");
        EXPECT_EQ(document->errorText(), QString::fromUtf8("Use 1–3 letters or digits. The accepted draft was preserved."));
        // A rejected code must not count as an edit, so the document stays unmodified.
        EXPECT_FALSE(document->dirty());
    }
}

TEST_F(DocumentProvider, TheFileNameSuggestsACatalogCode) {
    // A bracketed code counts at the start or the end of the name, in either case. One in the
    // middle, one with no name beside it, or two at once give no suggestion, and neither does the
    // well-formed but unlisted QQQ.
    const struct {
        const char *file;
        const char *suggestion;
    } cases[] = {
        {"[SC] Artist - Title.mp3", "SC"}, {"Artist - Title [sc].mp3", "SC"}, {"Artist [SC] Title.mp3", ""},
        {"[SC].mp3", ""},                  {"[SC] Artist - Title [ZM].mp3", ""}, {"[QQQ] Artist - Title.mp3", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        auto document = openFile(QString::fromUtf8(c.file));
        EXPECT_EQ(document->karaokeProviderSuggestion(), QString::fromLatin1(c.suggestion));
    }
    // A document with no file open has an empty suggestion.
    EXPECT_EQ(makeDocument()->karaokeProviderSuggestion(), "");
}

TEST_F(DocumentProvider, UseFilenameFillsArtistAndTitle) {
    // The name is split at its first separator, so "Band  -  Long - Song" gives "Band" and "Long -
    // Song", with the extra spaces trimmed. A leading bracketed code is dropped. If either half is
    // empty, nothing is filled.
    const struct {
        const char *file;
        const char *artist; // nullptr: nothing is filled
        const char *title;
    } cases[] = {
        {"[SC] Artist - Title.mp3", "Artist", "Title"},
        {"Band  -  Long - Song.mp3", "Band", "Long - Song"},
        {" - Title.mp3", nullptr, nullptr},
        {"Artist - .mp3", nullptr, nullptr},
        {"Title only.mp3", nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        // The file starts with old values in both fields, so a match has to overwrite them and a
        // mismatch has to leave them.
        auto document = openFile(QString::fromUtf8(c.file), {"-metadata", "title=Old", "-metadata", "artist=Old"});
        document->useFilename();
        if (c.artist) {
            EXPECT_EQ(document->fields().value("artist").toString(), QString::fromUtf8(c.artist));
            EXPECT_EQ(document->fields().value("title").toString(), QString::fromUtf8(c.title));
            EXPECT_EQ(document->statusText(), "Artist and title filled from the filename. Review before saving.");
        } else {
            EXPECT_FALSE(document->dirty());
            EXPECT_EQ(document->statusText(), "Use a filename like Artist - Title to fill both fields.");
        }
        EXPECT_EQ(document->errorText(), "");
    }
}

TEST_F(DocumentProvider, TheTemplatePreviewFollowsTheDraft) {
    auto document = openFile(QStringLiteral("song.mp3"), {"-metadata", "title=Title", "-metadata", "artist=Artist",
                                                           "-metadata", "KARAOKE_PROVIDER=SC"});
    QSignalSpy changed(document.get(), &AudioDocument::filenameChanged);
    document->setFilenameFormat(QStringLiteral("%a - %t [%p]"));
    EXPECT_EQ(changed.count(), 1);
    document->setFilenameFormat(QStringLiteral("%a - %t [%p]"));
    // Setting the same template again emits nothing, so the count stays at 1.
    EXPECT_EQ(changed.count(), 1);
    // The template gives the name without its extension; the ".mp3" comes from the open file.
    EXPECT_EQ(document->filenamePreview(), "Artist - Title [SC].mp3");
    EXPECT_EQ(document->filenameError(), "");

    ASSERT_TRUE(document->setField(QStringLiteral("title"), QStringLiteral("Other")));
    ASSERT_TRUE(document->setKaraokeProvider(QStringLiteral("zm")));
    // One signal came from the template, and each of the two edits must add at least one. More are
    // allowed, so only the lower bound is checked.
    EXPECT_GE(changed.count(), 3);
    EXPECT_EQ(document->filenamePreview(), "Artist - Other [ZM].mp3");

    document->setFilenameFormat(QStringLiteral("%q"));
    // A template that cannot be used gives an empty preview, not a partly filled one, and the
    // error names the placeholder.
    EXPECT_EQ(document->filenamePreview(), "");
    EXPECT_EQ(document->filenameError(), "Unknown filename placeholder: %q");
}

TEST_F(DocumentProvider, SavingUnderATemplateRemembersTwentyTemplates) {
    auto document = openFile(QStringLiteral("song.mp3"), {"-metadata", "title=Title", "-metadata", "artist=Artist"},
                             {}, true);
    // The built-in templates are noted before anything is saved, so that they can be compared with
    // the start of the list later.
    const QStringList builtIn = document->offeredFilenameFormats();
    ASSERT_EQ(builtIn.size(), 8);
    QSignalSpy requested(document.get(), &AudioDocument::saveFilenameAsRequested);
    const QString folder = QFileInfo(document->filePath()).absolutePath() + QLatin1Char('/');
    for (int i = 1; i <= 21; ++i) {
        // arg() replaces only the numbered marker %1 and leaves %a and %t alone, so the first pass
        // sets "%a - %t v1".
        document->setFilenameFormat(QStringLiteral("%a - %t v%1").arg(i));
        document->requestSaveFilenameAs();
        ASSERT_EQ(requested.count(), i);
        EXPECT_EQ(requested.last().at(0).toUrl(), QUrl::fromLocalFile(folder + QStringLiteral("Artist - Title v%1.mp3").arg(i)));
        // The limit is 8 built-in plus 20 remembered templates, 28 in all. The 21st save therefore
        // has to push out the oldest, v1.
        EXPECT_LE(document->offeredFilenameFormats().size(), 28);
    }
    // Saving again under a remembered template moves it to the front only.
    document->setFilenameFormat(QStringLiteral("%a - %t v10"));
    document->requestSaveFilenameAs();

    const QStringList remembered = QSettings().value(QStringLiteral("filename/customFormats")).toStringList();
    ASSERT_EQ(remembered.size(), 20);
    // After 21 saves the stored list ran from v21 down to v2. Using v10 again puts it first and
    // moves v21 to second place, with the size still 20.
    EXPECT_EQ(remembered.first(), "%a - %t v10");
    EXPECT_EQ(remembered.value(1), "%a - %t v21");
    EXPECT_FALSE(remembered.contains("%a - %t v1"));
    EXPECT_EQ(QSettings().value(QStringLiteral("filename/format")).toString(), "%a - %t v10");
    const QStringList offered = document->offeredFilenameFormats();
    EXPECT_EQ(offered.size(), 28);
    EXPECT_EQ(offered.mid(0, 8), builtIn);
    EXPECT_FALSE(offered.contains("%a - %t v1"));
    // The offered list is ordered differently from the stored one: it ends with v21, the last
    // template that was new, although v10 was used after it.
    EXPECT_EQ(offered.last(), "%a - %t v21");

    // A new document offers what was remembered.
    auto next = makeDocument(true);
    EXPECT_EQ(next->currentFilenameFormat(), "%a - %t v10");
    EXPECT_EQ(next->offeredFilenameFormats().size(), 28);
}

TEST_F(DocumentProvider, ARefusedTemplateIsNotSavedUnder) {
    for (const bool persist : {true, false}) {
        SCOPED_TRACE(persist ? "persisting" : "not persisting");
        // The first pass ends by storing a template, which would break the check for an absent
        // setting in the second. The settings are cleared before the document is made, because a
        // persisting one reads them when it is created.
        QSettings().clear();
        auto document = openFile(QStringLiteral("song.mp3"), {"-metadata", "title=Title"}, {}, persist);
        QSignalSpy requested(document.get(), &AudioDocument::saveFilenameAsRequested);
        document->setFilenameFormat(QStringLiteral("%a - %t %q"));
        // The reason is kept here so that the failed save can be shown to repeat the same text as
        // its error.
        const QString reason = document->filenameError();
        EXPECT_FALSE(reason.isEmpty());
        document->requestSaveFilenameAs();
        EXPECT_EQ(document->statusText(), "Check the filename format.");
        EXPECT_EQ(document->errorText(), reason);
        // The refused template stops the save before a name is offered, and the lines below check
        // that neither the settings nor the list of eight took it in.
        EXPECT_EQ(requested.count(), 0);
        EXPECT_FALSE(QSettings().contains(QStringLiteral("filename/format")));
        EXPECT_EQ(document->offeredFilenameFormats().size(), 8);

        // A document that does not persist still offers the save, but keeps no list.
        document->setFilenameFormat(QStringLiteral("%t"));
        document->requestSaveFilenameAs();
        EXPECT_EQ(requested.count(), 1);
        // "%t" is not a built-in template, so remembering it raises the count from 8 to 9; without
        // persistence it stays at 8.
        EXPECT_EQ(document->offeredFilenameFormats().size(), persist ? 9 : 8);
        EXPECT_EQ(QSettings().contains(QStringLiteral("filename/format")), persist);
    }
}

} // namespace
