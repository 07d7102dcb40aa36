import QtQuick
import QtQuick.Controls
import QtTest
import LyroTonewright
import "../main_window"

// Main's answers to the document with recording fakes: the two unsaved
// dialogs, the close handshake, the save and write requests and the
// settings dialog's place.
Item {
    id: stage
    width: 200
    height: 200

    Component { id: mainMaker; Main {} }
    Component { id: documentMaker; FakeDocument {} }
    Component { id: editorMaker; FakeEditor {} }
    Component { id: bundleMaker; FakeBundle {} }
    Component { id: sessionsMaker; FakeSessions {} }

    TestCase {
        id: test
        name: "MainDialogs"
        when: windowShown

        property var win
        property var doc
        property var editor
        property var bundle

        function openWindow(extra) {
            doc = createTemporaryObject(documentMaker, stage)
            editor = createTemporaryObject(editorMaker, stage)
            bundle = createTemporaryObject(bundleMaker, stage)
            const sessions = createTemporaryObject(sessionsMaker, stage)
            const properties = {
                document: doc, audioEditor: editor, batch: sessions, renamer: sessions, bundle: bundle,
                vaultAccess: sessions, shortcutLabels: ({}), width: 1120, height: 860
            }
            Object.assign(properties, extra || {})
            win = mainMaker.createObject(null, properties)
            verify(win)
            win.show()
            win.requestActivate()
            tryVerify(() => win.active, 5000, "the window is active")
        }

        function init() {
            failOnWarning(/.*/)
            openWindow()
        }

        function cleanup() {
            if (win)
                win.destroy()
            win = null
            wait(0)
        }

        function named(name) {
            return findChild(win.contentItem, name) || findChild(win, name)
        }

        // The document's calls without the visualizer's.
        function docCalls() {
            return doc.calls.filter(call => !call.startsWith("setVisualizerVisible"))
        }

        function visibleDialogs() {
            return ["audioUnsavedDialog", "unsavedDialog", "writeConfirmation", "settingsPanel",
                    "bundleUnsavedDialog"].filter(name => named(name).visible)
        }

        function test_unsavedAsksAboutAudioFirst_data() {
            return [
                { tag: "audio edits", edited: true, dialog: "audioUnsavedDialog" },
                { tag: "metadata only", edited: false, dialog: "unsavedDialog" },
            ]
        }

        function test_unsavedAsksAboutAudioFirst(row) {
            editor.edited = row.edited
            doc.unsavedChanges()
            tryCompare(named(row.dialog), "opened", true)
            compare(visibleDialogs(), [row.dialog])
            compare(win.navigationAllowed, false)
            // Asked again while it is up: still one dialog.
            doc.unsavedChanges()
            compare(visibleDialogs(), [row.dialog])
        }

        function test_metadataAnswers_data() {
            return [
                { tag: "cancel", button: "cancelChangesButton", call: "resolvePending(cancel)" },
                { tag: "discard", button: "discardChangesButton", call: "resolvePending(discard)" },
                { tag: "write", button: "writeChangesButton", call: "requestWriteMetadata()" },
                { tag: "save copy", button: "saveChangesButton", call: "resolvePending(save)" },
                { tag: "escape", button: "", call: "cancelPending()" },
            ]
        }

        function test_metadataAnswers(row) {
            doc.unsavedChanges()
            const dialog = named("unsavedDialog")
            tryCompare(dialog, "opened", true)
            compare(dialog.title, "Keep your metadata changes?")
            if (row.button === "")
                keyClick(Qt.Key_Escape)
            else
                mouseClick(named(row.button))
            tryCompare(dialog, "visible", false)
            compare(docCalls(), [row.call])
        }

        function test_audioAnswers_data() {
            return [
                { tag: "cancel", button: "cancelAudioButton", doc: ["cancelPending()"], editor: [], exportOpen: false },
                { tag: "discard", button: "discardAudioButton", doc: ["continuePending()"], editor: ["reset()"],
                  exportOpen: false },
                { tag: "export", button: "exportAudioButton", doc: [], editor: [], exportOpen: true },
                { tag: "escape", button: "", doc: ["cancelPending()"], editor: [], exportOpen: false },
            ]
        }

        function test_audioAnswers(row) {
            editor.edited = true
            doc.unsavedChanges()
            const dialog = named("audioUnsavedDialog")
            tryCompare(dialog, "opened", true)
            compare(dialog.title, "Keep your audio edits?")
            if (row.button === "")
                keyClick(Qt.Key_Escape)
            else // the audio card has an "exportAudioButton" of its own
                mouseClick(findChild(dialog.contentItem, row.button) || findChild(dialog, row.button))
            tryCompare(dialog, "visible", false)
            compare(docCalls(), row.doc)
            compare(editor.calls, row.editor)
            const exporter = named("filePickers").audioExport
            tryCompare(exporter, "visible", row.exportOpen)
            if (row.exportOpen) {
                exporter.reject()
                tryCompare(exporter, "visible", false)
                compare(docCalls(), ["cancelPending()"])
            }
        }

        // Discarding the audio edits lets the document go on; a dirty draft
        // then brings the metadata question.
        function test_discardAudioThenMetadata() {
            editor.edited = true
            doc.unsavedChanges()
            tryCompare(named("audioUnsavedDialog"), "opened", true)
            mouseClick(named("discardAudioButton"))
            editor.edited = false
            doc.unsavedChanges()
            tryCompare(named("unsavedDialog"), "opened", true)
            compare(visibleDialogs(), ["unsavedDialog"])
        }

        function test_clickOutsideKeepsTheQuestion_data() {
            return [
                { tag: "audio", edited: true, dialog: "audioUnsavedDialog" },
                { tag: "metadata", edited: false, dialog: "unsavedDialog" },
            ]
        }

        function test_clickOutsideKeepsTheQuestion(row) {
            editor.edited = row.edited
            doc.unsavedChanges()
            const dialog = named(row.dialog)
            tryCompare(dialog, "opened", true)
            mouseClick(win.contentItem, 5, win.contentItem.height - 5)
            wait(0)
            verify(dialog.visible)
            compare(docCalls(), [])
        }

        function test_closeWaitsForTheDocument() {
            win.close()
            wait(0)
            verify(win.visible)
            compare(docCalls(), ["requestClose()"])
            compare(win.allowClose, false)
            doc.closeApproved()
            verify(win.allowClose)
            tryCompare(win, "visible", false)
            compare(docCalls(), ["requestClose()"])
        }

        function test_closeRefusedAndForgotten_data() {
            return [
                { tag: "busy bundle", set: () => { bundle.loaded = true; bundle.busy = true } },
                { tag: "metadata question up", set: () => doc.unsavedChanges() },
                { tag: "settings up", set: () => win.openSettings() },
            ]
        }

        function test_closeRefusedAndForgotten(row) {
            row.set()
            const before = visibleDialogs()
            win.close()
            win.close()
            wait(0)
            verify(win.visible)
            compare(doc.called("requestClose"), 0)
            compare(visibleDialogs(), before)
            bundle.busy = false
            wait(0)
            compare(doc.called("requestClose"), 0)
        }

        function test_closeWithAnEditedBundleAsksAboutItFirst() {
            bundle.loaded = true
            bundle.edited = true
            win.close()
            tryCompare(named("bundleUnsavedDialog"), "opened", true)
            compare(doc.called("requestClose"), 0)
            mouseClick(named("discardBundleButton"))
            compare(bundle.called("close"), 1)
            compare(docCalls(), ["requestClose()"])
        }

        function test_saveCopyRequested_data() {
            return [
                { tag: "named by the format", preview: "Artist - Song.mp3", calls: ["requestSaveFilenameAs()"],
                  dialog: false },
                { tag: "suggested copy", preview: "", calls: ["suggestedCopyUrl()"], dialog: true },
            ]
        }

        function test_saveCopyRequested(row) {
            doc.filenamePreview = row.preview
            doc.saveCopyRequested()
            compare(docCalls(), row.calls)
            const saveDialog = named("filePickers").saveDialog
            tryCompare(saveDialog, "visible", row.dialog)
            if (row.dialog)
                compare(String(saveDialog.selectedFile), "file:///tmp/Song - edited.mp3")
        }

        function test_saveFilenameAsRequested_data() {
            return [
                { tag: "interactive", smoke: false },
                { tag: "smoke mode", smoke: true },
            ]
        }

        function test_saveFilenameAsRequested(row) {
            cleanup()
            openWindow({ smokeMode: row.smoke })
            doc.saveFilenameAsRequested("file:///tmp/Artist%20-%20Song.mp3")
            const saveDialog = named("filePickers").saveDialog
            wait(0)
            compare(saveDialog.visible, !row.smoke)
            if (!row.smoke)
                compare(String(saveDialog.selectedFile), "file:///tmp/Artist - Song.mp3")
        }

        function test_writeConfirmationGetsTheReview() {
            const review = { fileName: "Song.mp3", path: "/tmp/Song.mp3", backup: true,
                             changes: [{ field: "title", label: "Title", before: "A", after: "X" }] }
            doc.writeConfirmationRequested(review)
            const dialog = named("writeConfirmation")
            tryCompare(dialog, "opened", true)
            compare(dialog.review.fileName, "Song.mp3")
            compare(dialog.changes.length, 1)
            compare(win.navigationAllowed, false)
            mouseClick(named("confirmMetaWriteButton"))
            tryCompare(dialog, "visible", false)
            compare(docCalls(), ["confirmWriteMetadata()"])
            doc.writeConfirmationRequested(review)
            tryCompare(dialog, "opened", true)
            keyClick(Qt.Key_Escape)
            tryCompare(dialog, "visible", false)
            compare(docCalls(), ["confirmWriteMetadata()", "cancelWriteMetadata()", "cancelPending()"])
        }

        // The batch editor's stand-in keeps the name the reports find it by.
        function test_batchEditorHost() {
            win.openBatchEditor()
            const editorDialog = named("batchEditor")
            tryCompare(editorDialog, "opened", true)
            compare(win.navigationAllowed, false)
        }

        function test_settingsDialogIsCentred_data() {
            return [
                { tag: "1120x860", width: 1120, height: 860, w: 660, h: 700 },
                { tag: "800x640", width: 800, height: 640, w: 660, h: 600 },
                // A larger interface font widens it, as far as the window allows.
                { tag: "1120x860 at +12 px", width: 1120, height: 860, w: 820, h: 700, font: 12 },
                { tag: "800x640 at +12 px", width: 800, height: 640, w: 760, h: 600, font: 12 },
                { tag: "1120x860 at -4 px", width: 1120, height: 860, w: 660, h: 700, font: -4 },
            ]
        }

        function test_settingsDialogIsCentred(row) {
            if (row.font !== undefined)
                doc.setSetting("fontAdjustment", row.font)
            win.width = row.width
            win.height = row.height
            tryCompare(win.contentItem, "width", row.width)
            win.openSettings()
            const panel = named("settingsPanel")
            tryCompare(panel, "opened", true)
            compare(panel.width, row.w)
            compare(panel.height, row.h)
            const overlay = panel.parent
            compare(overlay.width, row.width)
            compare(panel.x, (row.width - row.w) / 2)
            compare(panel.y, (row.height - row.h) / 2)
            keyClick(Qt.Key_Escape)
            tryCompare(panel, "visible", false)
        }
    }
}
