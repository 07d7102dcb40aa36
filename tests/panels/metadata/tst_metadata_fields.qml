import QtQuick
import QtQuick.Controls
import QtTest
import LyroTonewright
import LyroPanelTest

// The field editors over the real document: every refusal snaps back with
// the document's reason, read-only fields refuse typing, and an input-method
// composition is neither interrupted nor lost.
TestHost {
    id: host

    Component { id: panelMaker; MetadataPanel {} }

    TestCase {
        id: test
        name: "MetadataFields"
        when: windowShown

        property var doc: null
        property var panel: null
        property var files: ({})
        readonly property string lengthSentence: "Edit rejected: maximum 4,096 characters. Previous value preserved."

        function initTestCase() {
            const tone = ["-f", "lavfi", "-i", "sine=f=440:d=1"]
            files.mp3 = fixture.path("Song.mp3")
            verify(fixture.ffmpeg(tone.concat(["-metadata", "title=Song", "-metadata", "artist=Singer", files.mp3])),
                   fixture.lastError)
            files.caf = fixture.path("Song.caf")
            verify(fixture.ffmpeg(tone.concat(["-metadata", "artist=Singer", files.caf])), fixture.lastError)
            files.m4a = fixture.path("Tune.m4a")
            verify(fixture.ffmpeg(tone.concat(["-c:a", "aac", "-metadata", "title=Tune", files.m4a])), fixture.lastError)
        }

        function init() {
            failOnWarning(/\.qml:\d+|QML [A-Z]|Binding loop detected|TypeError|ReferenceError/)
        }

        function cleanup() {
            if (panel)
                panel.destroy()
            panel = null
            wait(0)
            fixture.dropDocuments()
            doc = null
        }

        function openPanel(path) {
            doc = fixture.makeDocument(false)
            panel = panelMaker.createObject(host, { document: doc, width: 800 })
            verify(panel)
            doc.requestOpen(fixture.url(path))
            tryVerify(() => doc.filePath === path && !doc.busy, 20000, "opened " + path + ": " + doc.status)
        }

        function named(name) {
            const found = findChild(panel, name)
            verify(found, name)
            return found
        }

        // Focuses an editor with the caret at its end.
        function focusEnd(editor) {
            editor.forceActiveFocus()
            verify(editor.activeFocus)
            editor.cursorPosition = editor.length
        }

        function test_overLongEdit_data() {
            return [
                { tag: "title", editor: "titleField", label: "titleRejection", key: "title",
                  sentence: "Edit rejected: maximum 4,096 characters. Previous value preserved." },
                { tag: "genre", editor: "genreField", label: "genreRejection", key: "genre",
                  sentence: "Edit rejected: maximum 4,096 characters. Previous value preserved." },
                { tag: "comment", editor: "commentField", label: "commentRejection", key: "comment",
                  sentence: "Comment rejected: maximum 4,096 characters. Previous value preserved." },
            ]
        }

        function test_overLongEdit(row) {
            openPanel(files.mp3)
            const full = "a".repeat(4096)
            verify(doc.setField(row.key, full))
            const editor = named(row.editor)
            compare(editor.text, full)
            focusEnd(editor)
            keyClick(Qt.Key_B)
            compare(editor.text, full)
            compare(doc.fields[row.key], full)
            const label = named(row.label)
            verify(label.visible)
            compare(label.text, row.sentence)
            compare(doc.error, row.key + " must contain at most 4,096 characters and no NUL. The accepted value was preserved.")
            // The next accepted edit clears it.
            focusEnd(editor)
            keyClick(Qt.Key_Backspace)
            compare(doc.fields[row.key], "a".repeat(4095))
            verify(!label.visible)
        }

        function test_nulRefused() {
            openPanel(files.mp3)
            const editor = named("artistField")
            focusEnd(editor)
            editor.insert(editor.length, "\u0000")
            editor.textEdited()
            compare(editor.text, "Singer")
            compare(doc.fields.artist, "Singer")
            compare(named("artistRejection").text, lengthSentence)
        }

        function test_cafCommaShowsTheDocumentsReason() {
            openPanel(files.caf)
            compare(doc.metadataDetails.valueSeparator, ",")
            const editor = named("artistField")
            verify(!editor.readOnly)
            focusEnd(editor)
            keyClick(Qt.Key_Comma)
            const sentence = "CAF separates values with commas; use Values for separate entries."
            compare(doc.error, sentence)
            compare(named("artistRejection").text, sentence)
            verify(named("artistRejection").visible)
            compare(editor.text, doc.fields.artist)
            // A plain letter goes through and clears the label.
            keyClick(Qt.Key_X)
            compare(doc.fields.artist, "Singerx")
            verify(!named("artistRejection").visible)
        }

        function test_m4aPublisherReadOnly() {
            openPanel(files.m4a)
            panel.currentSection = 1
            const editor = named("publisherField")
            const readOnly = named("publisherReadOnly")
            tryVerify(() => readOnly.visible)
            compare(readOnly.text, "Read only")
            verify(editor.readOnly)
            verify(!named("metadataFrozenLabel").visible)
            const before = doc.fields.publisher === undefined ? "" : doc.fields.publisher
            focusEnd(editor)
            keyClick(Qt.Key_P)
            compare(editor.text, before)
            verify(!doc.dirty)
            // A writable neighbour takes typing at once.
            const composer = named("composerField")
            verify(!named("composerReadOnly").visible)
            focusEnd(composer)
            keyClick(Qt.Key_Z)
            compare(doc.fields.composer, "z")
            verify(named("composerModifiedMark").visible)
        }

        // Several saved artists: the notice wraps at the compact width and
        // typing replaces them with one value.
        function test_multipleOriginalValues() {
            const bare = fixture.path("multi-bare.mp3")
            verify(fixture.ffmpeg(["-f", "lavfi", "-i", "sine=d=1", "-map_metadata", "-1", "-id3v2_version", "0",
                                   "-write_xing", "0", bare]), fixture.lastError)
            const multi = fixture.path("Multi.mp3")
            verify(fixture.spliceId3(multi, 4, { TIT2: "Duet", TPE1: "One\u0000Two" }, bare))
            compare(fixture.mutagen(multi).TPE1, ["One", "Two"])
            openPanel(multi)
            panel.width = 649
            const notice = named("artistMultipleNotice")
            verify(notice.visible)
            verify(!named("titleMultipleNotice").visible)
            waitForRendering(panel)
            verify(!notice.truncated)
            verify(notice.lineCount > 1)
            const editor = named("artistField")
            focusEnd(editor)
            keyClick(Qt.Key_S)
            compare(doc.fieldValues("artist").length, 1)
        }

        function test_typingIsSentAtOnce() {
            openPanel(files.mp3)
            const editor = named("titleField")
            focusEnd(editor)
            keyClick(Qt.Key_S)
            compare(doc.fields.title, "Songs")
            verify(doc.dirty)
            verify(named("titleModifiedMark").visible)
            compare(editor.Accessible.description, "Modified")
            // Another writer's value reaches the editor.
            verify(doc.setField("title", "From elsewhere"))
            compare(editor.text, "From elsewhere")
        }

        function test_commentPassesTab() {
            openPanel(files.mp3)
            const comment = named("commentField")
            comment.forceActiveFocus()
            keyClick(Qt.Key_Tab)
            verify(!comment.activeFocus)
            compare(comment.text, "")
            comment.forceActiveFocus()
            keyClick(Qt.Key_Backtab, Qt.ShiftModifier)
            verify(!comment.activeFocus)
            compare(comment.text, "")
            verify(!doc.dirty)
        }

        function test_compositionSurvivesDocumentChange_data() {
            return [
                { tag: "field", editor: "titleField", key: "title", saved: "Song" },
                { tag: "comment", editor: "commentField", key: "comment", saved: "" },
            ]
        }

        function test_compositionSurvivesDocumentChange(row) {
            openPanel(files.mp3)
            const editor = named(row.editor)
            focusEnd(editor)
            fixture.preedit(editor, "ko")
            verify(editor.inputMethodComposing)
            compare(editor.preeditText, "ko")
            // No edit is sent while composing.
            verify(!doc.dirty)
            // A draft change and a re-based draft leave the composition alone.
            verify(doc.setField("album", "Elsewhere"))
            doc.revert()
            verify(editor.inputMethodComposing)
            compare(editor.preeditText, "ko")
            compare(editor.text, row.saved)
            fixture.commit(editor, "한")
            verify(!editor.inputMethodComposing)
            compare(editor.text, row.saved + "한")
            compare(doc.fields[row.key], row.saved + "한")
        }
    }
}
