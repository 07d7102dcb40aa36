import QtQuick
import QtQuick.Controls
import QtTest
import LyroTonewright
import LyroPanelTest

// The individual values page over the real document: values typed with keys
// reach the document as whole lists, a refused edit snaps back, the add
// dialog and its limits, a written list read back by mutagen, and the notes
// of formats that cannot hold lists or commas.
TestHost {
    id: host

    Component { id: panelMaker; MetadataValuesPanel {} }
    Component { id: metadataMaker; MetadataPanel {} }

    TestCase {
        id: test
        name: "ValuesPanel"
        when: windowShown

        property var doc: null
        property var panel: null
        property var files: ({})

        // Writes TPE1 as a list of texts with mutagen (an ID3v2.4 tag).
        function setArtists(path, artists) {
            const script = "import sys, mutagen.id3 as m\n"
                + "t = m.ID3(sys.argv[1])\n"
                + "t.delall('TPE1')\n"
                + "t.add(m.TPE1(encoding=3, text=sys.argv[2:]))\n"
                + "t.save(sys.argv[1], v2_version=4)\n"
            const result = fixture.run("/usr/bin/python3", ["-c", script, path].concat(artists))
            compare(result.exitCode, 0, result.err)
        }

        function initTestCase() {
            const tone = ["-f", "lavfi", "-i", "sine=f=440:d=1"]
            files.mp3 = fixture.path("values-source.mp3")
            verify(fixture.ffmpeg(tone.concat(["-metadata", "title=Song", files.mp3])), fixture.lastError)
            setArtists(files.mp3, ["A", "B"])
            files.v23 = fixture.path("values-v23.mp3")
            verify(fixture.ffmpeg(tone.concat(["-metadata", "artist=Singer", "-id3v2_version", "3", files.v23])),
                   fixture.lastError)
            files.caf = fixture.path("values.caf")
            verify(fixture.ffmpeg(tone.concat(["-metadata", "artist=Singer", files.caf])), fixture.lastError)
        }

        function init() {
            failOnWarning(/\.qml:\d+|QML [A-Z]|Binding loop detected|TypeError|ReferenceError/)
        }

        // The panel goes before the document its bindings read.
        function cleanup() {
            if (panel)
                panel.destroy()
            panel = null
            wait(0)
            fixture.dropDocuments()
            doc = null
            host.width = 800
            host.height = 700
        }

        function openPanel(path, custom) {
            doc = fixture.makeDocument(false)
            panel = panelMaker.createObject(host, { document: doc, customMode: custom === true, width: 760,
                                                    height: 520 })
            verify(panel)
            doc.requestOpen(fixture.url(path))
            tryVerify(() => doc.filePath === path && !doc.busy, 20000, "opened " + path + ": " + doc.status)
            settle()
        }

        // The rows are placed once their layout has been polished.
        function settle() {
            const add = findChild(panel, panel.customMode ? "addCustomValueButton" : "addMetadataValueButton")
            verify(add)
            waitForItemPolished(add.parent)
        }

        function named(name) {
            const found = findChild(panel, name)
            verify(found, name)
            return found
        }

        // The add dialog lives in the window's overlay.
        function dialogChild(name) {
            const found = findChild(host.Window.contentItem, name)
            verify(found, name)
            return found
        }

        function test_typedValueStagesTheWholeList() {
            openPanel(files.mp3)
            compare(panel.fieldKey, "artist")
            compare(panel.values, ["A", "B"])
            const second = named("metadataValue1")
            compare(second.text, "B")
            second.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_A, Qt.ControlModifier)
            keyClick("C")
            compare(second.text, "C")
            compare(doc.fieldValues("artist"), ["A", "C"])
            compare(doc.fields.artist, "A")
            verify(doc.modifiedFields.indexOf("artist") >= 0)
            verify(named("valuesModifiedNotice").visible)
            // Tab leaves the editor instead of typing into it.
            keyClick(Qt.Key_Tab)
            verify(!second.activeFocus)
            compare(second.text, "C")
            verify(named("removeMetadataValue1").activeFocus)
            keyClick(Qt.Key_Tab, Qt.ShiftModifier)
            verify(second.activeFocus)
            compare(second.text, "C")
        }

        // The selector by keys: each field's own list, and the choice
        // survives the next file when it has the field.
        function test_selectorChoosesTheField() {
            openPanel(files.mp3)
            const selector = named("valuesFieldSelector")
            compare(selector.count, 12)
            compare(selector.currentText, "Artist")
            selector.forceActiveFocus()
            for (let i = 0; i < 5; ++i)
                keyClick(Qt.Key_Down)
            compare(panel.chosenKey, "genre")
            compare(panel.fieldKey, "genre")
            compare(selector.currentText, "Genre")
            compare(panel.values, doc.fieldValues("genre"))
            verify(doc.setFieldValues("genre", ["Pop", "Rock"]))
            compare(named("metadataValue1").text, "Rock")
            doc.revert()
            doc.requestOpen(fixture.url(files.caf))
            tryVerify(() => doc.filePath === files.caf && !doc.busy, 20000, doc.status)
            compare(panel.fieldKey, "genre")
            compare(selector.currentText, "Genre")
        }

        // A composition is not staged until it ends; its end stages the
        // whole list at once.
        function test_compositionStagesAtItsEnd() {
            openPanel(files.mp3)
            const first = named("metadataValue0")
            first.forceActiveFocus()
            first.cursorPosition = first.length
            fixture.preedit(first, "x")
            verify(first.inputMethodComposing)
            compare(doc.fieldValues("artist"), ["A", "B"])
            fixture.commit(first, "x")
            verify(!first.inputMethodComposing)
            compare(first.text, "Ax")
            compare(doc.fieldValues("artist"), ["Ax", "B"])
        }

        function test_emptyingIsRefused() {
            openPanel(files.mp3)
            const first = named("metadataValue0")
            first.forceActiveFocus()
            keyClick(Qt.Key_A, Qt.ControlModifier)
            keyClick(Qt.Key_Delete)
            compare(first.text, "A")
            compare(doc.fieldValues("artist"), ["A", "B"])
            compare(doc.status, "Values rejected.")
            compare(doc.error, "Use up to 64 nonempty values of at most 4,096 characters each.")
            verify(!doc.dirty)
        }

        // A 4,097th character is refused; the editor keeps the accepted 4,096.
        function test_overLongIsRefused() {
            openPanel(files.mp3)
            const longest = "y".repeat(4096)
            verify(doc.setFieldValues("artist", ["A", longest]))
            const second = named("metadataValue1")
            compare(second.text, longest)
            second.forceActiveFocus()
            second.cursorPosition = second.length
            keyClick(Qt.Key_Z)
            compare(second.text, longest)
            compare(doc.fieldValues("artist"), ["A", longest])
            compare(doc.status, "Values rejected.")
        }

        function test_removeDropsOneValue() {
            openPanel(files.mp3)
            mouseClick(named("removeMetadataValue0"))
            compare(doc.fieldValues("artist"), ["B"])
            compare(named("metadataValue0").text, "B")
            mouseClick(named("removeMetadataValue0"))
            compare(doc.fieldValues("artist"), [])
            compare(doc.fields.artist, "")
            verify(named("fieldNoValues").visible)
            compare(named("fieldNoValues").text, "No values.")
        }

        function test_addDialog() {
            openPanel(files.mp3)
            const add = named("addMetadataValueButton")
            verify(add.enabled)
            mouseClick(add)
            const dialog = dialogChild("addMetadataValueDialog")
            tryCompare(dialog, "opened", true)
            verify(panel.modalOpen)
            compare(dialog.title, "Add a value")
            verify(!dialogChild("hiddenNewFieldName").visible)
            const value = dialogChild("newMetadataValue")
            tryVerify(() => value.activeFocus, 5000)
            const confirm = dialogChild("confirmMetadataValueButton")
            verify(!confirm.enabled)
            keyClick("D")
            verify(confirm.enabled)
            mouseClick(confirm)
            tryCompare(dialog, "visible", false)
            verify(!panel.modalOpen)
            compare(doc.fieldValues("artist"), ["A", "B", "D"])
            compare(named("metadataValue2").text, "D")
        }

        function test_addDisabledAtSixtyFour() {
            openPanel(files.mp3)
            const many = []
            for (let i = 0; i < 63; ++i)
                many.push("Artist " + i)
            verify(doc.setFieldValues("artist", many))
            verify(named("addMetadataValueButton").enabled)
            many.push("Artist 63")
            verify(doc.setFieldValues("artist", many))
            compare(panel.values.length, 64)
            verify(!named("addMetadataValueButton").enabled)
            compare(named("metadataValue63").text, "Artist 63")
        }

        // The written list read back by mutagen; both files stay beside the
        // screenshots when a shot folder is given.
        function test_writtenListReadsBack() {
            const original = fixture.path("values-original.mp3")
            const written = fixture.path("values-written.mp3")
            for (const copy of [original, written])
                compare(fixture.run("/usr/bin/cp", [files.mp3, copy]).exitCode, 0)
            openPanel(written)
            doc.setSetting("confirmWrite", false)
            doc.setSetting("backupBeforeWrite", false)
            const second = named("metadataValue1")
            second.forceActiveFocus()
            keyClick(Qt.Key_A, Qt.ControlModifier)
            keyClick("C")
            doc.requestWriteMetadata()
            tryVerify(() => !doc.busy && !doc.dirty, 30000, doc.status + " " + doc.error)
            compare(fixture.mutagen(written).TPE1, ["A", "C"])
            compare(fixture.mutagen(original).TPE1, ["A", "B"])
            // The page shows the list as read back from the file.
            compare(panel.values, ["A", "C"])
            compare(named("metadataValue1").text, "C")
            const kept = fixture.shotPath("values-original.mp3")
            if (kept !== "") {
                compare(fixture.run("/usr/bin/cp", [original, kept]).exitCode, 0)
                compare(fixture.run("/usr/bin/cp", [written, fixture.shotPath("values-written.mp3")]).exitCode, 0)
            }
        }

        function test_id3v23ShowsTheNotice() {
            openPanel(files.v23)
            const notice = named("valuesReadOnlyNotice")
            verify(notice.visible)
            compare(notice.text, "Value-list editing is unavailable for this tag. Existing values are preserved; "
                    + "ID3v2.3 lists need explicit version conversion.")
            verify(!named("addMetadataValueButton").enabled)
            verify(named("metadataValue0").readOnly)
            verify(!named("removeMetadataValue0").enabled)
        }

        function test_cafNotesAndCommas_data() {
            return [
                { tag: "values", custom: false,
                  note: "CAF separates values with commas. Each entry must not contain a comma." },
                { tag: "custom", custom: true,
                  note: "CAF names are case sensitive. Use an uppercase character in custom names; private and "
                        + "reserved keys stay protected. Commas separate values." },
            ]
        }

        function test_cafNotesAndCommas(row) {
            openPanel(files.caf, row.custom)
            const note = named("cafValuesExplanation")
            verify(note.visible)
            compare(note.text, row.note)
            if (row.custom) {
                mouseClick(named("newCustomFieldButton"))
                const dialog = dialogChild("addCustomValueDialog")
                tryCompare(dialog, "opened", true)
                dialogChild("newCustomFieldName").text = "NOTE"
                dialogChild("newCustomFieldValue").text = "one, two"
                mouseClick(dialogChild("confirmCustomValueButton"))
                compare(dialog.validation, doc.error)
                compare(doc.error, "Use an unreserved name and values supported by this format. The accepted draft "
                        + "was preserved.")
                verify(dialog.opened)
                verify(dialogChild("customValueValidation").visible)
                dialog.close()
                tryCompare(dialog, "visible", false)
                return
            }
            mouseClick(named("addMetadataValueButton"))
            const dialog = dialogChild("addMetadataValueDialog")
            tryCompare(dialog, "opened", true)
            const value = dialogChild("newMetadataValue")
            tryVerify(() => value.activeFocus, 5000)
            keyClick(Qt.Key_X)
            keyClick(Qt.Key_Comma)
            keyClick(Qt.Key_Y)
            compare(value.text, "x,y")
            mouseClick(dialogChild("confirmMetadataValueButton"))
            compare(dialog.validation, "CAF separates values with commas; each individual value must not contain a comma.")
            verify(dialog.opened)
            compare(value.text, "x,y")
            compare(doc.fieldValues("artist"), ["Singer"])
            keyClick(Qt.Key_Escape)
            tryCompare(dialog, "visible", false)
        }

        // The metadata panel's modalOpen follows the add dialogs of both
        // value pages.
        function test_metadataPanelFoldsTheDialogs() {
            doc = fixture.makeDocument(false)
            panel = metadataMaker.createObject(host, { document: doc, width: 800 })
            doc.requestOpen(fixture.url(files.mp3))
            tryVerify(() => !doc.busy && doc.loaded, 20000, doc.status)
            panel.currentSection = 2
            verify(!panel.modalOpen)
            mouseClick(named("addMetadataValueButton"))
            tryVerify(() => panel.modalOpen, 5000)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !panel.modalOpen, 5000)
            panel.currentSection = 3
            mouseClick(named("newCustomFieldButton"))
            tryVerify(() => panel.modalOpen, 5000)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !panel.modalOpen, 5000)
        }

        function test_screenshot() {
            host.width = 1120
            host.height = 860
            openPanel(files.caf)
            panel.width = 1080
            mouseClick(named("addMetadataValueButton"))
            const dialog = dialogChild("addMetadataValueDialog")
            tryCompare(dialog, "opened", true)
            // A refusal shows the wrapping validation line in the shot.
            dialogChild("newMetadataValue").text = "Singer, Second singer"
            mouseClick(dialogChild("confirmMetadataValueButton"))
            verify(dialog.validation !== "")
            waitForRendering(dialog.contentItem)
            const label = dialogChild("metadataValueValidation")
            verify(!label.truncated)
            for (const note of ["fieldValuesExplanation", "cafValuesExplanation"])
                verify(!named(note).truncated, note)
            const shot = fixture.shotPath("add-value-1120x860.png")
            if (shot !== "") {
                grabImage(host.Window.contentItem).save(shot)
                compare(fixture.run("/usr/bin/test", ["-s", shot]).exitCode, 0, shot)
            }
            dialog.close()
            tryCompare(dialog, "visible", false)
        }
    }
}
