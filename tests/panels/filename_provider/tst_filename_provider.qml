import QtQuick
import QtQuick.Controls
import QtTest
import LyroTonewright
import LyroPanelTest

// The filename panel and the karaoke provider field over the real document,
// stacked as the Meta workspace stacks them: the keyboard path through the
// Tags page, the template picker and editor, the provider code's verdicts,
// the help dialog in both modes and the cost of one keystroke.
TestHost {
    id: host

    Component {
        id: workspaceMaker
        Column {
            id: column
            required property QtObject document
            property alias filenamePanel: filenamePanel
            property alias metadataPanel: metadataPanel
            width: 800
            spacing: 12
            FilenamePanel {
                id: filenamePanel
                objectName: "filenamePanel"
                width: column.width
                document: column.document
                onProviderHelpRequested: metadataPanel.openProviderHelp()
            }
            MetadataPanel {
                id: metadataPanel
                objectName: "metadataPanel"
                width: column.width
                document: column.document
            }
        }
    }

    TestCase {
        id: test
        name: "FilenameProvider"
        when: windowShown

        property var doc: null
        property var view: null
        property var files: ({})

        function initTestCase() {
            const tone = ["-f", "lavfi", "-i", "sine=f=440:d=1"]
            files.mp3 = fixture.path("Artist - Song.mp3")
            verify(fixture.ffmpeg(tone.concat(["-metadata", "title=Song", "-metadata", "artist=Artist", files.mp3])),
                   fixture.lastError)
            files.twoProviders = fixture.path("Two providers.mp3")
            verify(fixture.ffmpeg(tone.concat(["-metadata", "title=Two", files.twoProviders])), fixture.lastError)
            const script = "import sys\nfrom mutagen.id3 import ID3, TXXX\n"
                         + "t = ID3(sys.argv[1])\nt.add(TXXX(encoding=3, desc='KARAOKE_PROVIDER', text=['SC', 'SF']))\n"
                         + "t.save(sys.argv[1])\n"
            const result = fixture.run("/usr/bin/python3", ["-c", script, files.twoProviders])
            compare(result.exitCode, 0, result.err)
        }

        function init() {
            failOnWarning(/\.qml:\d+|QML [A-Z]|Binding loop detected|TypeError|ReferenceError/)
        }

        function cleanup() {
            if (view)
                view.destroy()
            view = null
            wait(0)
            fixture.dropDocuments()
            fixture.clearOpenedUrls()
            doc = null
            host.width = 800
            host.height = 700
        }

        function makeView(persist) {
            doc = fixture.makeDocument(persist === true)
            view = workspaceMaker.createObject(host, { document: doc })
            verify(view)
        }

        function open(path) {
            doc.requestOpen(fixture.url(path))
            tryVerify(() => doc.filePath === path && !doc.busy, 20000, "opened " + path + ": " + doc.status)
        }

        function named(name) {
            const found = findChild(view, name)
            verify(found, name)
            return found
        }

        function dialogChild(name) {
            const found = findChild(host.Window.contentItem, name) || findChild(Overlay.overlay, name)
            verify(found, name)
            return found
        }

        function typeText(text) {
            for (const c of text)
                keyClick(c)
        }

        function test_tagsPageTabOrder() {
            makeView()
            open(files.mp3)
            const chain = ["titleField", "artistField", "albumField", "karaokeProviderField", "chooseKaraokeProvider",
                           "karaokeProviderHelpButton", "yearField", "trackField", "genreField", "commentField"]
            named(chain[0]).forceActiveFocus(Qt.TabFocusReason)
            for (let i = 1; i < chain.length; ++i) {
                keyClick(Qt.Key_Tab)
                verify(named(chain[i]).activeFocus, "Tab to " + chain[i])
            }
            for (let i = chain.length - 2; i >= 0; --i) {
                keyClick(Qt.Key_Backtab)
                verify(named(chain[i]).activeFocus, "Backtab to " + chain[i])
            }
        }

        // A typed template outside the list reads "Custom"; once a saved
        // copy remembered it, the list holds it as "Custom: " and the text.
        function test_presetPickerNamesTemplates() {
            makeView(true)
            open(files.mp3)
            const panel = named("filenamePanel")
            mouseClick(named("filenameOptionsButton"))
            verify(panel.expanded)
            compare(named("filenameOptionsButton").text, "Format ▴")
            const picker = named("formatPresetPicker")
            const editor = named("filenameFormat")
            compare(editor.text, doc.filenameFormat)
            compare(picker.displayText, panel.labels[doc.filenameFormats.indexOf(doc.filenameFormat)])
            editor.forceActiveFocus()
            keyClick(Qt.Key_A, Qt.ControlModifier)
            typeText("%t")
            compare(doc.filenameFormat, "%t")
            compare(picker.displayText, "Custom")
            compare(named("filenamePreview").text, "Song.mp3")
            doc.requestSaveFilenameAs()
            tryVerify(() => doc.filenameFormats.indexOf("%t") >= 8, 5000, doc.status + " " + doc.error)
            compare(picker.displayText, "Custom: %t")
            // A fresh document reads the remembered template from the store.
            view.destroy()
            view = null
            wait(0)
            fixture.dropDocuments()
            makeView(true)
            mouseClick(named("filenameOptionsButton"))
            compare(named("filenameFormat").text, "%t")
            compare(named("formatPresetPicker").displayText, "Custom: %t")
        }

        function test_presetChoiceAndError() {
            makeView()
            open(files.mp3)
            const panel = named("filenamePanel")
            panel.expanded = true
            const picker = named("formatPresetPicker")
            compare(picker.currentIndex, 0)
            picker.forceActiveFocus()
            for (let i = 0; i < 6; ++i)
                keyClick(Qt.Key_Down)
            compare(doc.filenameFormat, "%a - %t [%p]")
            compare(named("filenameFormat").text, "%a - %t [%p]")
            compare(picker.displayText, "Artist – Title [Provider]")
            // No provider: the preview is empty and the error shows.
            const error = named("filenameError")
            verify(error.visible)
            compare(error.text, doc.filenameError)
            verify(error.text !== "")
            compare(named("filenamePreview").text, "")
            compare(named("filenamePreview").placeholderText, "Choose a name when saving a copy")
            verify(doc.setKaraokeProvider("sc"))
            compare(named("filenamePreview").text, "Artist - Song [SC].mp3")
            verify(!error.visible)
        }

        // The insert button never takes the focus, so the selection made
        // before the menu is the one replaced.
        function test_insertReplacesTheSelection() {
            makeView()
            open(files.mp3)
            named("filenamePanel").expanded = true
            const editor = named("filenameFormat")
            editor.forceActiveFocus()
            keyClick(Qt.Key_A, Qt.ControlModifier)
            typeText("%a - %t (x)")
            editor.select(8, 11)
            compare(editor.selectedText, "(x)")
            mouseClick(named("insertFieldButton"))
            const item = dialogChild("insertProviderToken")
            tryVerify(() => item.visible, 5000)
            mouseClick(item)
            compare(editor.text, "%a - %t [%p]")
            compare(doc.filenameFormat, "%a - %t [%p]")
            compare(editor.cursorPosition, 12)
            verify(editor.activeFocus)
            // Collapsing moves the focus off the editor that goes away.
            mouseClick(named("filenameOptionsButton"))
            verify(!named("filenamePanel").expanded)
            verify(!editor.visible)
        }

        function test_providerCodeVerdicts_data() {
            return [
                { tag: "accepted lower case", start: "", keys: "sc", shown: "SC", name: "Sound Choice" },
                { tag: "a fourth character", start: "", keys: "sfxy", shown: "SFX", name: "Custom code" },
                { tag: "punctuation refused", start: "SC", keys: ".", shown: "SC", name: "Sound Choice",
                  status: "Provider rejected." },
                { tag: "cleared", start: "SC", keys: "", shown: "", name: "Optional" },
                { tag: "custom code", start: "", keys: "XYZ", shown: "XYZ", name: "Custom code" },
            ]
        }

        function test_providerCodeVerdicts(row) {
            makeView()
            open(files.mp3)
            if (row.start !== "")
                verify(doc.setKaraokeProvider(row.start))
            const field = named("karaokeProviderField")
            compare(field.text, row.start)
            field.forceActiveFocus()
            if (row.keys === "") {
                keyClick(Qt.Key_A, Qt.ControlModifier)
                keyClick(Qt.Key_Backspace)
            } else {
                field.cursorPosition = field.length
                typeText(row.keys)
            }
            compare(field.text, row.shown)
            compare(doc.karaokeProvider, row.shown)
            compare(named("karaokeProviderName").text, row.name)
            if (row.status)
                compare(doc.status, row.status)
            compare(named("karaokeProviderModifiedMark").visible, row.shown !== "")
        }

        // A composition reaches neither the code nor the template until it
        // ends; a draft change meanwhile leaves it alone.
        function test_compositionsWaitForTheirEnd() {
            makeView()
            open(files.mp3)
            const code = named("karaokeProviderField")
            code.forceActiveFocus()
            fixture.preedit(code, "s")
            verify(code.inputMethodComposing)
            verify(doc.setField("album", "Elsewhere"))
            compare(code.preeditText, "s")
            compare(doc.karaokeProvider, "")
            fixture.commit(code, "sf")
            compare(doc.karaokeProvider, "SF")
            compare(code.text, "SF")
            named("filenamePanel").expanded = true
            const template = named("filenameFormat")
            template.forceActiveFocus()
            template.cursorPosition = template.length
            const before = doc.filenameFormat
            fixture.preedit(template, "%")
            compare(doc.filenameFormat, before)
            fixture.commit(template, " [%p]")
            compare(doc.filenameFormat, before + " [%p]")
            compare(named("filenamePreview").text, "Artist - Song [SF].mp3")
        }

        function test_twoProviderValuesAreReadOnly() {
            makeView()
            open(files.twoProviders)
            const field = named("karaokeProviderField")
            verify(field.readOnly)
            verify(!named("chooseKaraokeProvider").enabled)
            const warning = named("karaokeProviderWarning")
            verify(warning.visible)
            compare(warning.text, doc.karaokeProviderWarning)
            verify(warning.text !== "")
            waitForRendering(warning)
            verify(!warning.truncated)
        }

        function test_helpInGuideMode() {
            makeView()
            open(files.mp3)
            const helpButton = named("karaokeProviderHelpButton")
            helpButton.forceActiveFocus()
            keyClick(Qt.Key_Space)
            const dialog = named("karaokeProviderHelp")
            tryCompare(dialog, "opened", true)
            verify(named("metadataPanel").modalOpen)
            compare(dialog.title, "Karaoke Provider help")
            verify(dialogChild("providerHelpDone").activeFocus)
            compare(dialogChild("providerHelpTabs").currentIndex, 0)
            dialogChild("providerHelpTabs").currentIndex = 1
            const use = findChild(dialog.contentItem, "useProvider_SC")
            verify(use)
            verify(!use.visible)
            keyClick(Qt.Key_Escape)
            tryCompare(dialog, "visible", false)
            verify(!named("metadataPanel").modalOpen)
        }

        // The filename panel's menu opens the same dialog in guide mode.
        function test_insertMenuOpensTheGuide() {
            makeView()
            open(files.mp3)
            named("filenamePanel").expanded = true
            mouseClick(named("insertFieldButton"))
            const item = dialogChild("insertProviderHelp")
            tryVerify(() => item.visible, 5000)
            mouseClick(item)
            const dialog = named("karaokeProviderHelp")
            tryCompare(dialog, "opened", true)
            verify(!dialog.choosing)
            mouseClick(dialogChild("providerHelpDone"))
            tryCompare(dialog, "visible", false)
        }

        function test_helpInChoosingMode() {
            host.width = 1120
            host.height = 860
            makeView()
            view.width = 1080
            open(files.mp3)
            named("chooseKaraokeProvider").forceActiveFocus()
            keyClick(Qt.Key_Space)
            const dialog = named("karaokeProviderHelp")
            tryCompare(dialog, "opened", true)
            compare(dialog.title, "Choose a Karaoke Provider")
            const search = dialogChild("providerCodeSearch")
            verify(search.activeFocus)
            const list = dialogChild("providerCodeList")
            compare(list.count, doc.karaokeProviders.length)
            typeText("sunfly")
            compare(list.count, 1)
            const card = findChild(list, "providerEntry_SF")
            verify(card)
            verify(!findChild(list, "providerEntry_SC"))
            waitForRendering(dialog.contentItem)
            const shot = fixture.shotPath("provider-help-1120x860.png")
            if (shot !== "") {
                grabImage(host.Window.contentItem).save(shot)
                compare(fixture.run("/usr/bin/test", ["-s", shot]).exitCode, 0, shot)
            }
            const source = findChild(card, "providerSource_SF")
            mouseClick(source)
            compare(fixture.openedUrls.map(String), [doc.karaokeProviders[1].source])
            const use = findChild(card, "useProvider_SF")
            verify(use.visible && use.enabled)
            use.forceActiveFocus()
            keyClick(Qt.Key_Space)
            tryCompare(dialog, "visible", false)
            compare(doc.karaokeProvider, "SF")
            compare(named("karaokeProviderField").text, "SF")
            compare(named("karaokeProviderName").text, "Sunfly")
        }

        function test_searchWithoutMatch() {
            makeView()
            open(files.mp3)
            named("karaokeProviderRow").openHelp(true)
            const dialog = named("karaokeProviderHelp")
            tryCompare(dialog, "opened", true)
            typeText("zzqq")
            compare(dialogChild("providerCodeList").count, 0)
            verify(dialogChild("providerNoMatch").visible)
            keyClick(Qt.Key_Escape)
            tryCompare(dialog, "visible", false)
            // Opening again clears the search.
            dialog.choosing = true
            dialog.open()
            tryCompare(dialog, "opened", true)
            compare(dialogChild("providerCodeSearch").text, "")
            verify(!dialogChild("providerNoMatch").visible)
            keyClick(Qt.Key_Escape)
            tryCompare(dialog, "visible", false)
        }
    }

    // One keystroke in the title with both panels bound to the document,
    // beside the document's own setField.
    TestCase {
        name: "FilenameProviderBench"
        when: windowShown

        property var doc: null
        property var view: null
        property int count: 0

        function initTestCase() {
            const path = fixture.path("bench.mp3")
            verify(fixture.ffmpeg(["-f", "lavfi", "-i", "sine=d=1", "-metadata", "title=Song", path]), fixture.lastError)
            doc = fixture.makeDocument(false)
            view = workspaceMaker.createObject(host, { document: doc })
            doc.requestOpen(fixture.url(path))
            tryVerify(() => doc.filePath === path && !doc.busy, 20000, doc.status)
        }

        function cleanupTestCase() {
            view.destroy()
            view = null
            wait(0)
            fixture.dropDocuments()
            doc = null
        }

        function benchmark_titleEdit_data() {
            return [{ tag: "keystroke in titleField" }, { tag: "setField alone" }]
        }

        function benchmark_titleEdit(row) {
            const odd = count++ % 2 === 1
            if (row.tag === "setField alone") {
                doc.setField("title", odd ? "Song" : "SongX")
                return
            }
            const title = findChild(view, "titleField")
            if (!title.activeFocus)
                title.forceActiveFocus()
            keyClick(odd ? Qt.Key_Backspace : Qt.Key_X)
        }
    }
}
