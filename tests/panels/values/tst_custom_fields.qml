import QtQuick
import QtQuick.Controls
import QtTest
import LyroTonewright
import LyroPanelTest

// The custom fields page over the real document: a new field written and
// read back by metaflac, names compared by each family's letter-case rule,
// Apple's freeform prefix dropped, a refused name kept in the dialog with
// the document's reason, and a removed item's note.
TestHost {
    id: host

    Component { id: panelMaker; MetadataValuesPanel {} }

    TestCase {
        id: test
        name: "CustomFields"
        when: windowShown

        property var doc: null
        property var panel: null
        property var files: ({})
        readonly property string refusal: "Use an unreserved name and values supported by this format. "
                                          + "The accepted draft was preserved."

        function initTestCase() {
            const tone = ["-f", "lavfi", "-i", "sine=f=440:d=1", "-metadata", "title=Song"]
            files.flac = fixture.path("custom.flac")
            // MOOD is one of the names Vorbis comments reserve; the FLAC cases
            // use a free name.
            verify(fixture.ffmpeg(tone.concat(["-metadata", "SESSION-MOOD=calm", files.flac])), fixture.lastError)
            files.mp3 = fixture.path("custom.mp3")
            verify(fixture.ffmpeg(tone.concat(["-metadata", "MOOD=calm", files.mp3])), fixture.lastError)
            files.m4a = fixture.path("custom.m4a")
            verify(fixture.ffmpeg(tone.concat(["-c:a", "aac", files.m4a])), fixture.lastError)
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
            panel = panelMaker.createObject(host, { document: doc, customMode: true, width: 760, height: 520 })
            verify(panel)
            doc.requestOpen(fixture.url(path))
            tryVerify(() => doc.filePath === path && !doc.busy, 20000, "opened " + path + ": " + doc.status)
            waitForItemPolished(named("addCustomValueButton").parent)
        }

        function named(name) {
            const found = findChild(panel, name)
            verify(found, name)
            return found
        }

        function dialogChild(name) {
            const found = findChild(host.Window.contentItem, name)
            verify(found, name)
            return found
        }

        function typeText(text) {
            for (const c of text)
                keyClick(c)
        }

        // Opens the new-field dialog and types a name and a value with keys.
        function addField(name, value) {
            const button = named("newCustomFieldButton")
            verify(button.enabled)
            mouseClick(button)
            const dialog = dialogChild("addCustomValueDialog")
            tryCompare(dialog, "opened", true)
            compare(dialog.title, "New custom field")
            const nameField = dialogChild("newCustomFieldName")
            tryVerify(() => nameField.activeFocus, 5000)
            typeText(name)
            dialogChild("newCustomFieldValue").forceActiveFocus()
            typeText(value)
            mouseClick(dialogChild("confirmCustomValueButton"))
            return dialog
        }

        function customKeys() {
            return doc.customFields.map(row => row.key)
        }

        function test_newFieldIsWritten() {
            const path = fixture.path("custom-written.flac")
            compare(fixture.run("/usr/bin/cp", [files.flac, path]).exitCode, 0)
            openPanel(path)
            doc.setSetting("confirmWrite", false)
            doc.setSetting("backupBeforeWrite", false)
            const dialog = addField("SESSION-NOTE", "hi")
            tryCompare(dialog, "visible", false)
            compare(panel.chosenKey, "SESSION-NOTE")
            compare(panel.fieldKey, "SESSION-NOTE")
            compare(named("customFieldSelector").currentText, "SESSION-NOTE")
            compare(named("customValue0").text, "hi")
            verify(named("customModifiedNotice").visible)
            doc.requestWriteMetadata()
            tryVerify(() => !doc.busy && !doc.dirty, 30000, doc.status + " " + doc.error)
            const read = fixture.run("/usr/bin/metaflac", ["--show-tag=SESSION-NOTE", path])
            compare(read.exitCode, 0, read.err)
            compare(read.out.trim(), "SESSION-NOTE=hi")
        }

        function test_letterCase_data() {
            return [
                { tag: "flac", file: "flac", existing: "SESSION-MOOD", typed: "session-mood", accepted: false },
                { tag: "mp3", file: "mp3", existing: "MOOD", typed: "mood", accepted: true },
            ]
        }

        // A name that differs only in letter case: the same field for Vorbis
        // comments, another one for ID3.
        function test_letterCase(row) {
            openPanel(files[row.file])
            verify(customKeys().indexOf(row.existing) >= 0, JSON.stringify(customKeys()))
            const dialog = addField(row.typed, "bright")
            if (row.accepted) {
                tryCompare(dialog, "visible", false)
                verify(customKeys().indexOf(row.typed) >= 0)
                verify(customKeys().indexOf(row.existing) >= 0)
                compare(panel.chosenKey, row.typed)
                return
            }
            compare(dialog.validation, "That field exists. Select it to edit its values.")
            verify(dialog.opened)
            verify(dialogChild("customValueValidation").visible)
            verify(!doc.dirty)
            dialog.close()
            tryCompare(dialog, "visible", false)
        }

        function test_itunesPrefixIsDropped() {
            openPanel(files.m4a)
            compare(panel.customKey("----:com.apple.iTunes:FOO"), "FOO")
            compare(panel.customKey("----:org.example:FOO"), "----:org.example:FOO")
            const dialog = addField("----:com.apple.iTunes:FOO", "bar")
            tryCompare(dialog, "visible", false)
            compare(panel.chosenKey, "FOO")
            verify(customKeys().indexOf("FOO") >= 0, JSON.stringify(customKeys()))
            compare(named("customValue0").text, "bar")
            // A second value only where the format keeps several.
            compare(named("addCustomValueButton").enabled, doc.metadataDetails.customMultiple === true)
        }

        function test_refusedNameStaysInTheDialog_data() {
            return [
                { tag: "equals sign", name: "a=b" },
                { tag: "reserved", name: "MOOD" },
                { tag: "rating prefix", name: "rating:x" },
            ]
        }

        // The document's refusal shows inside the dialog, which keeps what
        // was typed; the draft stays as it was.
        function test_refusedNameStaysInTheDialog(row) {
            openPanel(files.flac)
            const dialog = addField(row.name, "v")
            compare(dialog.validation, refusal)
            verify(dialog.opened)
            compare(dialogChild("newCustomFieldName").text, row.name)
            compare(dialogChild("newCustomFieldValue").text, "v")
            compare(dialogChild("customValueValidation").text, refusal)
            verify(!doc.dirty)
            keyClick(Qt.Key_Escape)
            tryCompare(dialog, "visible", false)
        }

        function test_removingTheLastValue() {
            openPanel(files.flac)
            compare(panel.fieldKey, "SESSION-MOOD")
            compare(named("customValue0").text, "calm")
            mouseClick(named("removeCustomValue0"))
            compare(doc.customFields.filter(r => r.key === "SESSION-MOOD")[0].removed, true)
            const note = named("customNoValues")
            verify(note.visible)
            compare(note.text, "Field removed in the draft. Revert restores the original.")
            doc.revert()
            compare(named("customValue0").text, "calm")
            verify(!note.visible)
        }

        // A value typed into an item is staged as the item's whole list; an
        // emptied value is refused and returns.
        function test_editingAValue() {
            openPanel(files.flac)
            const editor = named("customValue0")
            editor.forceActiveFocus()
            keyClick(Qt.Key_End)
            typeText("er")
            compare(doc.customFields.filter(r => r.key === "SESSION-MOOD")[0].values, ["calmer"])
            keyClick(Qt.Key_A, Qt.ControlModifier)
            keyClick(Qt.Key_Delete)
            compare(editor.text, "calmer")
            compare(doc.status, "Custom field rejected.")
        }
    }
}
