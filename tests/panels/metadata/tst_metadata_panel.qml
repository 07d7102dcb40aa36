import QtQuick
import QtQuick.Controls
import QtTest
import LyroTonewright
import LyroPanelTest

// The metadata panel over the real document: the primary tabs by keyboard,
// the page a file opens on, the More button's text, focusField and the
// screenshots of the Tags page on both sides of the compact width.
TestHost {
    id: host

    Component { id: panelMaker; MetadataPanel {} }

    TestCase {
        id: test
        name: "MetadataPanel"
        when: windowShown

        property var doc: null
        property var panel: null
        property var files: ({})

        function initTestCase() {
            const tone = ["-f", "lavfi", "-i", "sine=f=440:d=1"]
            files.mp3 = fixture.path("Singer - Song.mp3")
            verify(fixture.ffmpeg(tone.concat(["-metadata", "title=Song", "-metadata", "artist=Singer", files.mp3])),
                   fixture.lastError)
            files.m4a = fixture.path("Tune.m4a")
            verify(fixture.ffmpeg(tone.concat(["-c:a", "aac", "-metadata", "title=Tune", files.m4a])), fixture.lastError)
            const bare = fixture.path("bare.mp3")
            verify(fixture.ffmpeg(tone.concat(["-map_metadata", "-1", "-id3v2_version", "0", "-write_xing", "0", bare])),
                   fixture.lastError)
            files.legacy = fixture.path("Legacy.mp3")
            verify(fixture.spliceId3(files.legacy, 2, { TT2: "Old title", TP1: "Old artist" }, bare), fixture.lastError)
            files.dff = fixture.path("Native.dff")
            verify(fixture.writeDff(files.dff, "Native title", "Native artist"), fixture.lastError)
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
            fixture.setRightToLeft(false)
        }

        function makePanel(width, height) {
            doc = fixture.makeDocument(false)
            panel = panelMaker.createObject(host, { document: doc, width: width || 800 })
            verify(panel)
            if (height)
                panel.height = height
        }

        function open(path) {
            doc.requestOpen(fixture.url(path))
            tryVerify(() => doc.filePath === path && !doc.busy, 20000, "opened " + path + ": " + doc.status)
        }

        function named(name) {
            const found = findChild(panel, name)
            verify(found, name)
            return found
        }

        function test_primaryTabsByKeyboard_data() {
            return [
                { tag: "left to right", rightToLeft: false, start: "metadataFieldsTab",
                  keys: [Qt.Key_Left, Qt.Key_Right, Qt.Key_Right, Qt.Key_Right], pages: [0, 4, 9, 9] },
                { tag: "right to left", rightToLeft: true, start: "metadataFieldsTab",
                  keys: [Qt.Key_Right, Qt.Key_Left, Qt.Key_Left, Qt.Key_Left, Qt.Key_Right], pages: [0, 4, 9, 9, 4] },
            ]
        }

        function test_primaryTabsByKeyboard(row) {
            makePanel()
            fixture.setRightToLeft(row.rightToLeft)
            compare(named("metadataPrimaryTabs").count, 3)
            const first = named(row.start)
            first.forceActiveFocus(Qt.TabFocusReason)
            verify(first.activeFocus)
            const tabs = { 0: "metadataFieldsTab", 4: "metadataArtworkTab", 9: "metadataLyricsTab" }
            for (let i = 0; i < row.keys.length; ++i) {
                keyClick(row.keys[i])
                compare(panel.currentSection, row.pages[i], "key " + i)
                const tab = named(tabs[row.pages[i]])
                verify(tab.activeFocus, "focus on " + tab.objectName)
                verify(tab.checked)
                compare(named("metadataTabs").currentIndex, row.pages[i])
            }
        }

        function test_modifiedArrowDoesNothing() {
            makePanel()
            const artwork = named("metadataArtworkTab")
            mouseClick(artwork)
            compare(panel.currentSection, 4)
            artwork.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Right, Qt.ControlModifier)
            compare(panel.currentSection, 4)
            verify(artwork.activeFocus)
            keyClick(Qt.Key_Left, Qt.ShiftModifier)
            compare(panel.currentSection, 4)
        }

        function test_moreButtonAndMenus() {
            makePanel()
            open(files.mp3)
            const more = named("metadataMoreButton")
            compare(more.text, "More ▾")
            mouseClick(named("metadataLyricsTab"))
            compare(more.text, "More ▾")
            mouseClick(more)
            const menu = named("metadataSectionsMenu")
            tryCompare(menu, "opened", true)
            const raw = named("metadataRawTab")
            mouseClick(raw)
            compare(panel.currentSection, 5)
            compare(more.text, "Raw ▾")
            tryCompare(menu, "visible", false)
            // The review pages follow what the file offers.
            compare(named("metadataDFFTab").enabled, false)
            compare(named("metadataID3v1Tab").enabled, doc.secondaryAvailable)
            // The credits entry shows one ampersand.
            compare(named("metadataMoreTab").text, "Credits && Identifiers")
            mouseClick(more)
            tryCompare(menu, "opened", true)
            mouseClick(named("metadataMoreTab"))
            compare(panel.currentSection, 1)
            compare(more.text, "Credits ▾")
            tryCompare(menu, "visible", false)
        }

        function test_sectionsMenu_data() {
            return [
                { tag: "credits", item: "metadataMoreTab", page: 1, card: "", height: 300 },
                { tag: "values", item: "metadataValuesTab", page: 2, card: "", height: 300 },
                { tag: "custom", item: "metadataCustomTab", page: 3, card: "", height: 300 },
                { tag: "raw", item: "metadataRawTab", page: 5, card: "", height: 300 },
                { tag: "chapters", item: "metadataChaptersTab", page: 10, card: "", height: 560 },
                { tag: "secondary", item: "metadataID3v1Tab", page: 7, card: "", height: 340 },
            ]
        }

        // Each entry shows its page; the pages still to come are cards
        // naming themselves, with no dialog open.
        function test_sectionsMenu(row) {
            makePanel()
            open(files.mp3)
            const menu = named("metadataSectionsMenu")
            mouseClick(named("metadataMoreButton"))
            tryCompare(menu, "opened", true)
            const item = named(row.item)
            verify(item.enabled)
            mouseClick(item)
            compare(panel.currentSection, row.page)
            compare(named("metadataMoreButton").text, panel.sectionLabels[row.page] + " ▾")
            const stack = named("metadataStack")
            compare(stack.pageHeight, row.height)
            if (row.card !== "")
                compare(findChild(stack.children[row.page], "placeholderLabel").text, row.card)
            compare(panel.modalOpen, false)
            tryCompare(menu, "visible", false)
        }

        function test_toolsMenuReverts() {
            makePanel()
            open(files.mp3)
            verify(doc.setField("title", "Changed"))
            const tools = named("metadataToolsButton")
            verify(tools.enabled)
            mouseClick(tools)
            const menu = named("metadataToolsMenu")
            tryCompare(menu, "opened", true)
            const revert = named("metadataRevert")
            verify(revert.enabled)
            mouseClick(revert)
            tryCompare(doc, "dirty", false)
            compare(named("titleField").text, "Song")
            compare(doc.status, "Edits reverted.")
        }

        // The tools menu's filename entries: the provider code in brackets,
        // then artist and title from the rest.
        function test_toolsFromFilename() {
            const named_ = fixture.path("Lead - Tune [SF].mp3")
            verify(fixture.ffmpeg(["-f", "lavfi", "-i", "sine=d=1", "-map_metadata", "-1", named_]), fixture.lastError)
            makePanel()
            open(named_)
            compare(doc.karaokeProviderSuggestion, "SF")
            const menu = named("metadataToolsMenu")
            mouseClick(named("metadataToolsButton"))
            tryCompare(menu, "opened", true)
            const provider = named("providerFromFilename")
            verify(provider.enabled)
            mouseClick(provider)
            compare(doc.karaokeProvider, "SF")
            tryCompare(menu, "visible", false)
            mouseClick(named("metadataToolsButton"))
            tryCompare(menu, "opened", true)
            verify(!provider.enabled)
            mouseClick(named("metadataFromFilename"))
            compare(doc.fields.artist, "Lead")
            compare(doc.fields.title, "Tune")
            compare(named("artistField").text, "Lead")
            compare(named("titleField").text, "Tune")
            verify(named("artistModifiedMark").visible)
        }

        function test_pageChoiceOnOpen() {
            makePanel()
            open(files.legacy)
            verify(doc.legacyConversionRequired)
            compare(panel.currentSection, 6)
            const frozen = named("metadataFrozenLabel")
            verify(frozen.visible)
            compare(frozen.text, "Read only")
            // Only the panel-wide label: no field shows one of its own.
            for (const key of ["title", "artist", "album", "year", "track", "genre"])
                verify(!named(key + "ReadOnly").visible, key)
            compare(named("metadataStack").pageHeight, 500)

            cleanupDraftAndOpen(files.dff)
            compare(doc.formatLabel, "DFF")
            compare(panel.currentSection, 8)
            verify(named("metadataDFFTab").enabled)

            cleanupDraftAndOpen(files.m4a)
            compare(panel.currentSection, 0)
            verify(!named("metadataFrozenLabel").visible)
        }

        function cleanupDraftAndOpen(path) {
            if (doc.dirty)
                doc.revert()
            open(path)
        }

        function test_focusField() {
            makePanel()
            open(files.mp3)
            const spy = createTemporaryObject(spyMaker, test, { target: panel, signalName: "fieldFocusRequested" })
            mouseClick(named("metadataArtworkTab"))
            panel.focusField("comment")
            wait(0)
            compare(panel.currentSection, 4)
            compare(spy.count, 0)
            panel.focusField("publisher")
            wait(0)
            compare(panel.currentSection, 4)
            panel.focusField("artist")
            tryCompare(spy, "count", 1)
            compare(panel.currentSection, 0)
            verify(named("artistField").activeFocus)
            compare(spy.signalArguments[0][0].fieldKey, "artist")
        }

        function test_focusFieldRefusesReadOnly() {
            makePanel()
            open(files.legacy)
            const spy = createTemporaryObject(spyMaker, test, { target: panel, signalName: "fieldFocusRequested" })
            panel.focusField("title")
            wait(0)
            compare(panel.currentSection, 6)
            compare(spy.count, 0)
        }

        Component { id: spyMaker; SignalSpy {} }

        function shoot(width) {
            makePanel(width, 700)
            open(files.mp3)
            verify(doc.setField("comment", "A comment long enough to wrap over more than one line of the editor, "
                                + "which the shot shows as the user sees it."))
            // A rejection shows its wrapping label in the shot.
            const title = named("titleField")
            title.forceActiveFocus()
            keyClick(Qt.Key_End)
            verify(doc.setField("title", "x".repeat(4096)))
            keyClick(Qt.Key_Y)
            verify(named("titleRejection").visible)
            waitForRendering(panel)
            const name = "metadata-tags-" + width + "x700.png"
            const shot = fixture.shotPath(name)
            if (shot !== "") {
                grabImage(panel).save(shot)
                compare(fixture.run("/usr/bin/test", ["-s", shot]).exitCode, 0, shot)
            }
            for (const label of ["titleRejection", "commentRejection"])
                verify(!named(label).truncated, label)
        }

        function test_tagsSideBySide() {
            shoot(650)
            verify(!panel.compact)
            const artist = named("artistField")
            const album = named("albumField")
            const a = artist.mapToItem(panel, 0, 0)
            const b = album.mapToItem(panel, 0, 0)
            compare(a.y, b.y)
            verify(b.x > a.x + artist.width)
            compare(artist.width, album.width)
            compare(named("metadataStack").pageHeight, 300)
        }

        function test_tagsStacked() {
            shoot(649)
            verify(panel.compact)
            const artist = named("artistField")
            const album = named("albumField")
            const a = artist.mapToItem(panel, 0, 0)
            const b = album.mapToItem(panel, 0, 0)
            compare(a.x, b.x)
            verify(b.y > a.y)
            compare(named("metadataStack").pageHeight, 420)
        }

        function test_columnsEvenAtWindowWidth() {
            makePanel(800)
            waitForRendering(panel)
            // Equal columns without uniform cell widths (Qt 6.6).
            compare(named("artistField").width, 374)
            compare(named("albumField").width, 374)
        }

        function test_creditsNoteWraps() {
            makePanel(649, 700)
            open(files.mp3)
            panel.currentSection = 1
            waitForRendering(panel)
            verify(!named("creditsNote").truncated)
        }
    }
}
