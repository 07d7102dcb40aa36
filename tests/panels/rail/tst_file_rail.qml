import QtQuick
import QtQuick.Controls
import QtTest
import LyroTonewright
import LyroPanelTest

// The file rail over recording fakes (keys, clicks, texts) and over the real
// document and batch session (width, selection, the dirty line).
TestHost {
    id: host

    width: 208
    height: 600

    property var rail: null
    property int windowSelectAll: 0

    // The window's Select All, which the list must keep silent.
    Shortcut {
        sequences: [StandardKey.SelectAll]
        context: Qt.ApplicationShortcut
        onActivated: host.windowSelectAll += 1
    }

    Component { id: fakes; RailFakes {} }
    // The peer of the rail's benchmark: a list of 1,000 plain labels.
    Component {
        id: plainList
        ListView {
            width: 208
            height: 600
            model: 1000
            delegate: Label {
                required property int index
                height: 62
                text: "file " + index + ".mp3"
            }
        }
    }
    Component {
        id: railMaker
        FileRail { height: 600 }
    }

    TestCase {
        name: "FileRail"
        when: windowShown

        property var doc: null
        property var batch: null

        function init() {
            failOnWarning(/\.qml:\d+|QML [A-Z]|Binding loop detected|TypeError|ReferenceError/)
            host.windowSelectAll = 0
        }

        function cleanup() {
            if (rail)
                rail.destroy()
            rail = null
            wait(0)
            fixture.dropEditors()
            fixture.dropDocuments()
            doc = null
            batch = null
            Theme.reducedMotion = false
        }

        function makeFakeRail(props) {
            doc = fakes.createObject(host, {
                files: ["a", "b", "c", "d", "e"].map(n => ({ path: "/music/" + n + ".mp3", name: n + ".mp3",
                                                             folder: "/music" })),
                currentFileIndex: 1
            })
            batch = fakes.createObject(host)
            rail = railMaker.createObject(host, Object.assign({ document: doc, batch: batch,
                                                                selectionMode: true }, props || {}))
            verify(rail)
            tryCompare(rail, "width", 208)
            return rail
        }

        function named(name) {
            const found = findChild(rail, name)
            verify(found, name)
            return found
        }

        function rowAt(index) {
            const list = named("fileList")
            list.forceLayout()
            const item = list.itemAtIndex(index)
            verify(item, "row " + index)
            return item
        }

        function makeMp3s(names, genre) {
            const paths = []
            for (const name of names) {
                const path = fixture.path(name)
                verify(fixture.ffmpeg(["-f", "lavfi", "-i", "sine=d=1", "-metadata", "genre=" + (genre || "Pop"),
                                       "-id3v2_version", "3", path]), fixture.lastError)
                paths.push(path)
            }
            return paths
        }

        function loadReal(paths) {
            doc = fixture.makeDocument(false)
            batch = fixture.makeBatchSession(doc)
            doc.requestFiles(paths.map(p => fixture.url(p)), false)
            tryVerify(() => doc.files.length === paths.length && doc.currentFileIndex === 0 && !doc.busy, 20000,
                      doc.status)
        }

        function test_widthFollowsTheFileCount_data() {
            return [
                { tag: "animated", reduced: false },
                { tag: "reduced motion", reduced: true },
            ]
        }

        // One file keeps the rail closed; a second opens it to 208, at once
        // when motion is reduced.
        function test_widthFollowsTheFileCount(row) {
            Theme.reducedMotion = row.reduced
            const paths = makeMp3s(["w1.mp3", "w2.mp3"])
            loadReal([paths[0]])
            rail = railMaker.createObject(host, { document: doc, batch: batch })
            compare(rail.width, 0)
            compare(rail.visible, false)
            doc.requestFiles([fixture.url(paths[1])], true)
            tryVerify(() => doc.files.length === 2, 20000, doc.status)
            if (row.reduced)
                compare(rail.width, 208)
            else
                tryCompare(rail, "width", 208)
            verify(rail.visible)
        }

        function test_keys_data() {
            return [
                { tag: "Up", key: Qt.Key_Up, call: "navigateFiles(-1)" },
                { tag: "Down", key: Qt.Key_Down, call: "navigateFiles(1)" },
                { tag: "Home", key: Qt.Key_Home, call: "selectFile(0)" },
                { tag: "End", key: Qt.Key_End, call: "selectFile(4)" },
                { tag: "Return", key: Qt.Key_Return, call: "selectFile(1)" },
            ]
        }

        // Each key asks the document; none moves the list by itself, and
        // none does anything while navigation is not allowed.
        function test_keys(row) {
            makeFakeRail()
            const list = named("fileList")
            list.forceActiveFocus()
            keyClick(row.key)
            compare(doc.calls, [row.call])
            compare(list.currentIndex, 1)
            rail.navigationAllowed = false
            keyClick(row.key)
            compare(doc.calls, [row.call])
        }

        // Ctrl+A goes to the batch once and the window's Select All stays
        // silent; without navigation the key goes back to the window.
        function test_selectAllKey() {
            makeFakeRail()
            named("fileList").forceActiveFocus()
            keySequence(StandardKey.SelectAll)
            compare(batch.calls, ["selectAll()"])
            compare(host.windowSelectAll, 0)
            rail.navigationAllowed = false
            keySequence(StandardKey.SelectAll)
            compare(batch.calls, ["selectAll()"])
            compare(host.windowSelectAll, 1)
        }

        function test_clicks_data() {
            return [
                { tag: "plain", selection: true, modifiers: Qt.NoModifier,
                  batch: ["select(3,false,false)"], doc: ["selectFile(3)"] },
                { tag: "ctrl", selection: true, modifiers: Qt.ControlModifier,
                  batch: ["select(3,true,false)"], doc: [] },
                { tag: "shift", selection: true, modifiers: Qt.ShiftModifier,
                  batch: ["select(3,false,true)"], doc: [] },
                { tag: "ctrl+shift", selection: true, modifiers: Qt.ControlModifier | Qt.ShiftModifier,
                  batch: ["select(3,true,true)"], doc: [] },
                { tag: "outside selection mode, ctrl", selection: false, modifiers: Qt.ControlModifier,
                  batch: [], doc: ["selectFile(3)"] },
                { tag: "outside selection mode, shift", selection: false, modifiers: Qt.ShiftModifier,
                  batch: [], doc: ["selectFile(3)"] },
            ]
        }

        function test_clicks(row) {
            makeFakeRail({ selectionMode: row.selection })
            const item = rowAt(3)
            mouseClick(item, item.width - 20, item.height / 2, Qt.LeftButton, row.modifiers)
            compare(batch.calls, row.batch)
            compare(doc.calls, row.doc)
            verify(named("fileList").activeFocus)
        }

        // The check box toggles the row in the batch and never opens it.
        function test_checkBoxNeverOpens() {
            makeFakeRail()
            const box = findChild(rowAt(2), "batchSelect_2")
            verify(box)
            mouseClick(box)
            compare(batch.calls, ["select(2,true,false)"])
            compare(doc.calls, [])
            batch.selectedPaths = ["/music/c.mp3"]
            verify(box.checked)
        }

        function test_noClicksWithoutNavigation() {
            makeFakeRail()
            rail.navigationAllowed = false
            const item = rowAt(3)
            mouseClick(item, item.width - 20, item.height / 2)
            mouseClick(named("batchSelect_3"))
            compare(batch.calls, [])
            compare(doc.calls, [])
            verify(!named("railBatchButton").enabled)
        }

        function test_footer_data() {
            return [
                { tag: "Meta", label: "Meta", line: "3 selected for Meta", button: "Batch Edit…" },
                { tag: "Files", label: "Files", line: "3 selected for Files", button: "Use Selected Files" },
            ]
        }

        function test_footer(row) {
            makeFakeRail({ selectionLabel: row.label })
            batch.selectedPaths = ["/music/a.mp3", "/music/b.mp3", "/music/c.mp3"]
            compare(named("railSelectionCount").text, row.line)
            const button = named("railBatchButton")
            compare(button.text, row.button)
            let requested = 0
            rail.batchRequested.connect(() => requested += 1)
            mouseClick(button)
            compare(requested, 1)
        }

        function test_accessibleNames() {
            makeFakeRail()
            compare(named("fileList").Accessible.name, "audio files")
            compare(rowAt(1).Accessible.name, "b.mp3, current file")
            compare(rowAt(2).Accessible.name, "c.mp3")
            compare(rowAt(2).Accessible.description, "/music/c.mp3")
            compare(named("batchSelect_2").Accessible.name, "Select c.mp3 for batch metadata")
        }

        // Through the real session: a plain click then a Shift-click selects
        // the range and opens only the first; the first setField marks the
        // current row "Modified".
        function test_realSelectionAndDirtyLine() {
            loadReal(makeMp3s(["r1.mp3", "r2.mp3", "r3.mp3"]))
            rail = railMaker.createObject(host, { document: doc, batch: batch, selectionMode: true })
            tryCompare(rail, "width", 208)
            const first = rowAt(0)
            compare(findChild(first, "railFileState").text, "Current file")
            compare(findChild(rowAt(1), "railFileState").text, "Audio")
            mouseClick(first, first.width - 20, first.height / 2)
            tryVerify(() => !doc.busy, 20000, doc.status)
            tryVerify(() => batch.selectedPaths.length === 1)
            const third = rowAt(2)
            mouseClick(third, third.width - 20, third.height / 2, Qt.LeftButton, Qt.ShiftModifier)
            tryVerify(() => batch.selectedPaths.length === 3, 5000, JSON.stringify(batch.selectedPaths))
            compare(doc.currentFileIndex, 0)
            verify(doc.setField("title", "Changed"))
            tryCompare(findChild(rowAt(0), "railFileState"), "text", "Modified")
        }

        function thousandFiles() {
            const files = []
            for (let i = 0; i < 1000; ++i)
                files.push({ path: "/music/file " + i + ".mp3", name: "file " + i + ".mp3", folder: "/music" })
            return files
        }

        // Building the list and its first frame, beside the plain list.
        function benchmark_plainListFirstFrame() {
            const view = plainList.createObject(host)
            waitForRendering(view)
            view.destroy()
        }

        function benchmark_railFirstFrame() {
            const files = thousandFiles()
            const benchDoc = fakes.createObject(host, { files: files })
            const benchBatch = fakes.createObject(host)
            const benchRail = railMaker.createObject(host, { document: benchDoc, batch: benchBatch,
                                                             selectionMode: true, alwaysVisible: true })
            waitForRendering(benchRail)
            benchRail.destroy()
            benchDoc.destroy()
            benchBatch.destroy()
        }

        // One change of a 1,000-path selection on a shown rail.
        function benchmark_selectionChange() {
            if (!rail) {
                doc = fakes.createObject(host, { files: thousandFiles() })
                batch = fakes.createObject(host)
                rail = railMaker.createObject(host, { document: doc, batch: batch, selectionMode: true })
                waitForRendering(rail)
            }
            const all = doc.files.map(file => file.path)
            batch.selectedPaths = batch.selectedPaths.length === 1000 ? all.slice(1) : all
        }

        // The list follows the document's current file and keeps it in view.
        function test_currentRowStaysInView() {
            makeFakeRail()
            doc.files = thousandFiles().slice(0, 40)
            const list = named("fileList")
            for (const index of [39, 0, 20]) {
                doc.currentFileIndex = index
                compare(list.currentIndex, index)
                list.forceLayout()
                const item = list.itemAtIndex(index)
                verify(item, "row " + index)
                verify(item.y >= list.contentY && item.y + item.height <= list.contentY + list.height,
                       "row " + index + " in view")
            }
        }

        function test_railScreenshot() {
            makeFakeRail()
            doc.currentFileIndex = 2
            batch.selectedPaths = ["/music/c.mp3", "/music/d.mp3", "/music/e.mp3"]
            named("fileList").forceActiveFocus()
            const shot = fixture.shotPath("rail-208x600.png")
            if (shot !== "")
                grabImage(rail).save(shot)
            verify(rowAt(2).highlighted)
        }
    }
}
