import QtQuick
import QtQuick.Controls
import QtTest
import LyroTonewright

// Main with recording fakes: the header's two widths, the opening road, the
// command guards, the actions' routing and keys, the visualizer rule, full
// screen, bundle mode and the menus.
Item {
    id: stage
    width: 200
    height: 200

    Component { id: mainMaker; Main {} }
    Component { id: documentMaker; FakeDocument {} }
    Component { id: editorMaker; FakeEditor {} }
    Component { id: bundleMaker; FakeBundle {} }
    Component { id: sessionsMaker; FakeSessions {} }
    Component { id: fieldMaker; DarkField { text: "Some title" } }

    TestCase {
        id: test
        name: "MainWindow"
        when: windowShown

        property var win
        property var doc
        property var editor
        property var bundle
        property var sessions
        readonly property string visualizerCall: {
            const calls = doc ? doc.calls.filter(call => call.startsWith("setVisualizerVisible")) : []
            return calls.length ? calls[calls.length - 1] : ""
        }

        function openWindow(extra) {
            doc = createTemporaryObject(documentMaker, stage)
            editor = createTemporaryObject(editorMaker, stage)
            bundle = createTemporaryObject(bundleMaker, stage)
            sessions = createTemporaryObject(sessionsMaker, stage)
            const properties = {
                document: doc, audioEditor: editor, batch: sessions, renamer: sessions, bundle: bundle,
                vaultAccess: sessions, shortcutLabels: ({ trim: "Ctrl+T" }), width: 1120, height: 860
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

        // The window goes before the fakes its bindings read.
        function cleanup() {
            if (win)
                win.destroy()
            win = null
            wait(0)
        }

        // Leaves the window with no text item focused.
        function clearTextFocus() {
            while (win.activeFocusItem && win.textTarget)
                win.activeFocusItem.focus = false
            compare(win.textTarget, null)
        }

        function named(name) {
            return findChild(win.contentItem, name) || findChild(win, name)
        }

        // Every action of the menu bar by its text (both texts of the
        // full-screen item read as "Full Screen").
        function menuActions() {
            const found = {}
            const bar = win.menuBar
            for (let m = 0; m < bar.count; ++m) {
                const menu = bar.menuAt(m)
                for (let i = 0; i < menu.count; ++i) {
                    const item = menu.itemAt(i)
                    if (item.action)
                        found[item.action.text.replace(/^(Enter|Exit) /, "")] = item.action
                }
            }
            return found
        }

        function menuTexts() {
            const texts = []
            const bar = win.menuBar
            for (let m = 0; m < bar.count; ++m) {
                const menu = bar.menuAt(m)
                const items = []
                for (let i = 0; i < menu.count; ++i) {
                    const item = menu.itemAt(i)
                    items.push(item.text === undefined ? "—" : item.text)
                }
                texts.push(menu.title + ": " + items.join(", "))
            }
            return texts
        }

        function test_header_data() {
            return [
                { tag: "999", width: 999, title: 22, wide: false, tabs: 240, open: "Open…" },
                { tag: "1000", width: 1000, title: 28, wide: true, tabs: 330, open: "Open Audio…" },
            ]
        }

        function test_header(row) {
            win.width = row.width
            tryCompare(win.contentItem, "width", row.width)
            compare(named("headerTitle").font.pixelSize, row.title)
            compare(named("headerDivider").visible, row.wide)
            compare(named("headerLyro").visible, row.wide)
            tryCompare(named("workspaceTabs"), "width", row.tabs)
            compare(named("openAudioButton").text, row.open)
        }

        function test_requestPaths_data() {
            const song = "file:///tmp/a/Song.mp3"
            return [
                { tag: "bundle with slash", urls: ["file:///tmp/Show.LYRO/"], append: false,
                  bundle: "file:///tmp/Show.LYRO/", files: "", report: 0 },
                { tag: "bundle without slash", urls: ["file:///tmp/Show.lyro"], append: false,
                  bundle: "file:///tmp/Show.lyro", files: "", report: 0 },
                { tag: "bundle beside audio", urls: ["file:///tmp/Show.LYRO/", song], append: false,
                  bundle: "", files: "", report: 1 },
                { tag: "two bundles", urls: ["file:///tmp/A.lyro", "file:///tmp/B.lyro"], append: true,
                  bundle: "", files: "", report: 1 },
                { tag: "audio appended", urls: [song, "file:///tmp/a/Other.flac"], append: true,
                  bundle: "", files: song + "|file:///tmp/a/Other.flac,true", report: 0 },
                { tag: "audio replacing", urls: [song], append: undefined,
                  bundle: "", files: song + ",false", report: 0 },
                { tag: "non-file url", urls: ["https://example.com/Song.mp3"], append: true,
                  bundle: "", files: "https://example.com/Song.mp3,true", report: 0 },
                { tag: "empty list", urls: [], append: true, bundle: "", files: "", report: 0 },
            ]
        }

        function test_requestPaths(row) {
            win.requestPaths(row.urls, row.append)
            compare(bundle.called("report"), row.report)
            if (row.report)
                compare(bundle.calls, ["report(Open one Lyro bundle at a time.)"])
            compare(doc.called("requestFiles"), row.files === "" ? 0 : 1)
            if (row.files !== "")
                verify(doc.calls.indexOf("requestFiles(" + row.files + ")") >= 0, doc.calls.join(" "))
            compare(doc.called("requestExternalNavigation"), row.bundle === "" ? 0 : 1)
            if (row.bundle === "")
                return
            win.workspaceIndex = 1
            doc.externalNavigationApproved()
            compare(win.workspaceIndex, 0)
            compare(doc.called("stopPlayback"), 1)
            compare(bundle.calls.filter(call => call.startsWith("open(")), ["open(" + row.bundle + ")"])
        }

        function test_guards_data() {
            return [
                { tag: "document busy", set: () => doc.busy = true, nav: false },
                { tag: "bundle busy", set: () => bundle.busy = true, nav: false },
                { tag: "about", set: () => win.openAbout(), nav: false },
                { tag: "settings", set: () => win.openSettings(), nav: false },
                { tag: "batch editor", set: () => win.openBatchEditor(), nav: false },
                { tag: "bundle error", set: () => bundle.operationFinished("open", false), nav: false },
                { tag: "audio panel dialog", set: () => named("audioPanel").modalOpen = true, nav: false },
                { tag: "metadata panel dialog", set: () => named("metadataPanel").modalOpen = true, nav: false },
                { tag: "files panel dialog", set: () => named("renameConfirmation").open(), nav: false },
                { tag: "context menu", set: () => named("audioPanel").contextOpen = true, nav: false, base: true },
            ]
        }

        function test_guards(row) {
            doc.loaded = true
            doc.dirty = true
            doc.metadataSaveAllowed = true
            doc.files = ["a", "b", "c"]
            doc.currentFileIndex = 1
            const navNames = ["Open Audio…", "Open Lyro Bundle…", "Save Copy…", "Save Copy with Different Name…",
                              "Write Metadata", "Previous File", "Next File", "Smart Filenames…", "Settings…",
                              "Full Screen", "Encrypted Sessions…"]
            const audioNames = ["Undo", "Redo", "Cut", "Copy", "Paste", "Select All", "Trim to Selection",
                                "Delete Selection", "Deselect", "Preview Selection", "Export Audio…"]
            const always = ["Show Inspector", "Quit", "About Lyro Tonewright"]
            const all = menuActions()
            for (const name of navNames.concat(audioNames).concat(always))
                verify(all[name].enabled, name + " before")
            verify(win.navigationAllowed)

            row.set()
            compare(win.navigationAllowed, false)
            compare(win.baseCommandsAllowed, row.base === true)
            for (const name of navNames)
                compare(all[name].enabled, false, name)
            // A context menu holds navigation only; the edits it offers go on.
            compare(win.audioCommandsAllowed, row.base === true)
            for (const name of audioNames)
                compare(all[name].enabled, row.base === true, name)
            for (const name of always)
                verify(all[name].enabled, name)
        }

        function test_textEditsStayEnabledWhileBusy() {
            win.workspaceIndex = 1
            const field = createTemporaryObject(fieldMaker, named("metaScroll"))
            field.forceActiveFocus()
            field.selectAll()
            doc.busy = true
            const all = menuActions()
            verify(all["Copy"].enabled)
            verify(all["Cut"].enabled)
            verify(all["Select All"].enabled)
            all["Cut"].trigger()
            compare(field.text, "")
            verify(all["Undo"].enabled)
            all["Undo"].trigger()
            compare(field.text, "Some title")
            compare(editor.calls, [])
        }

        function test_trimKeyFollowsFocus() {
            win.workspaceIndex = 1
            const field = createTemporaryObject(fieldMaker, named("metaScroll"))
            field.forceActiveFocus()
            keyClick(Qt.Key_T, Qt.ControlModifier)
            compare(editor.called("trim"), 0)

            win.workspaceIndex = 0
            clearTextFocus()
            keyClick(Qt.Key_T, Qt.ControlModifier)
            compare(editor.called("trim"), 1)
            keyClick(Qt.Key_A, Qt.ControlModifier | Qt.ShiftModifier)
            compare(editor.calls[editor.calls.length - 1], "select(1200,1200)")
        }

        function test_undoInFilesReviewsTheRename() {
            win.workspaceIndex = 2
            clearTextFocus()
            const undo = menuActions()["Undo Last Rename…"]
            verify(undo)
            compare(undo.enabled, false)
            sessions.canUndo = true
            compare(undo.enabled, true)
            keySequence(StandardKey.Undo)
            compare(sessions.calls, ["reviewUndo()"])
            compare(editor.called("undo"), 0)
            win.workspaceIndex = 0
            compare(undo.text, "Undo")
        }

        function test_selectAll() {
            doc.files = ["a", "b"]
            win.workspaceIndex = 1
            const list = named("fileList")
            tryVerify(() => list.visible)
            list.forceActiveFocus()
            keySequence(StandardKey.SelectAll)
            compare(sessions.calls, ["selectAll()"])

            win.workspaceIndex = 0
            clearTextFocus()
            keySequence(StandardKey.SelectAll)
            compare(editor.calls, ["select(0,5000)"])
        }

        function test_fileNavigation_data() {
            return [
                { tag: "no current file", index: -1, count: 3, previous: false, next: false },
                { tag: "first", index: 0, count: 3, previous: false, next: true },
                { tag: "middle", index: 1, count: 3, previous: true, next: true },
                { tag: "last", index: 2, count: 3, previous: true, next: false },
            ]
        }

        function test_fileNavigation(row) {
            doc.files = ["a", "b", "c"].slice(0, row.count)
            doc.currentFileIndex = row.index
            const all = menuActions()
            compare(all["Previous File"].enabled, row.previous)
            compare(all["Next File"].enabled, row.next)
            keyClick(Qt.Key_F2)
            keyClick(Qt.Key_F1)
            compare(doc.called("navigateFiles"), (row.previous ? 1 : 0) + (row.next ? 1 : 0))
        }

        function test_zoomKeepsTheRange_data() {
            return [
                { tag: "in at 12", start: 12, key: StandardKey.ZoomIn, stored: 12 },
                { tag: "out at -4", start: -4, key: StandardKey.ZoomOut, stored: -4 },
                { tag: "in at 4", start: 4, key: StandardKey.ZoomIn, stored: 6 },
                { tag: "out at 4", start: 4, key: StandardKey.ZoomOut, stored: 2 },
            ]
        }

        function test_zoomKeepsTheRange(row) {
            doc.settings = { fontAdjustment: row.start, increasedContrast: false, reducedMotion: false }
            compare(Theme.fontAdjustment, row.start)
            keySequence(row.key)
            compare(doc.calls.filter(call => call.startsWith("setSetting")),
                    ["setSetting(fontAdjustment," + row.stored + ")"])
            compare(Theme.fontAdjustment, row.stored)
        }

        function test_visualizer_data() {
            return [
                { tag: "1151 with two files", files: 2, width: 1151, visible: false },
                { tag: "1152 with two files", files: 2, width: 1152, visible: true },
                { tag: "932 with one file", files: 1, width: 932, visible: true },
                { tag: "931 with one file", files: 1, width: 931, visible: false },
            ]
        }

        function test_visualizer(row) {
            doc.files = ["a", "b"].slice(0, row.files)
            win.width = row.width
            tryCompare(win.contentItem, "width", row.width)
            tryCompare(test, "visualizerCall", "setVisualizerVisible(" + row.visible + ")")
            doc.calls = []
            win.workspaceIndex = 1
            win.workspaceIndex = 2
            wait(0)
            compare(visualizerCall, "")
        }

        function test_visualizerOffWhileMinimised() {
            win.showMinimized()
            tryCompare(win, "visibility", Window.Minimized)
            tryCompare(test, "visualizerCall", "setVisualizerVisible(false)")
        }

        function test_fullScreen() {
            win.showMaximized()
            tryCompare(win, "visibility", Window.Maximized)
            keyClick(Qt.Key_F11)
            tryCompare(win, "visibility", Window.FullScreen)
            compare(menuActions()["Full Screen"].text, "Exit Full Screen")
            doc.busy = true
            keyClick(Qt.Key_Escape)
            wait(0)
            compare(win.visibility, Window.FullScreen)
            doc.busy = false
            keyClick(Qt.Key_Escape)
            tryCompare(win, "visibility", Window.Maximized)
            keyClick(Qt.Key_Escape)
            compare(win.visibility, Window.Maximized)

            win.showNormal()
            tryCompare(win, "visibility", Window.Windowed)
            keyClick(Qt.Key_F11)
            tryCompare(win, "visibility", Window.FullScreen)
            keyClick(Qt.Key_F11)
            tryCompare(win, "visibility", Window.Windowed)
        }

        function test_bundleModeRoutesToTheBundle() {
            bundle.loaded = true
            verify(win.activeEditor === bundle)
            compare(named("filesTab").enabled, false)
            verify(named("bundlePanel"))
            tryVerify(() => named("audioPanel") === null, 5000, "the audio panel is gone")
            compare(win.title, "Lyro Tonewright — Show.lyro")
            bundle.edited = true
            compare(win.title, "Lyro Tonewright — Show.lyro •")
            const transport = named("bundleTransportButton")
            compare(transport.text, "Play")
            compare(String(transport.iconSource), "qrc:/icons/play.svg")
            bundle.playing = true
            compare(transport.text, "Pause")
            compare(String(transport.iconSource), "qrc:/icons/pause.svg")
            mouseClick(transport)
            compare(bundle.called("togglePlayback"), 1)
            verify(named("openBundleButton").visible)
            clearTextFocus()
            keyClick(Qt.Key_T, Qt.ControlModifier)
            compare(bundle.called("trim"), 1)
            compare(editor.called("trim"), 0)
            bundle.close()
            verify(win.activeEditor === editor)
            verify(named("audioPanel"))
        }

        function test_editedBundleAsksFirst_data() {
            return [
                { tag: "discard", answer: "discardBundleButton", runs: true },
                { tag: "cancel", answer: "cancelBundleButton", runs: false },
                { tag: "escape", answer: "", runs: false },
            ]
        }

        function test_editedBundleAsksFirst(row) {
            bundle.loaded = true
            bundle.edited = true
            win.requestPaths(["file:///tmp/a/Song.mp3"], false)
            const dialog = named("bundleUnsavedDialog")
            tryCompare(dialog, "opened", true)
            compare(doc.called("requestFiles"), 0)
            compare(win.navigationAllowed, false)
            if (row.answer === "")
                keyClick(Qt.Key_Escape)
            else
                mouseClick(named(row.answer))
            tryCompare(dialog, "visible", false)
            compare(win.bundlePending, null)
            compare(doc.called("requestFiles"), row.runs ? 1 : 0)
            compare(bundle.called("close"), row.runs ? 1 : 0)
            // Nothing left over runs later.
            bundle.operationFinished("save", true)
            compare(doc.called("requestFiles"), row.runs ? 1 : 0)
        }

        function test_savedBundleClosesThenRunsTheStep() {
            cleanup()
            openWindow({ smokeMode: true })
            bundle.loaded = true
            bundle.edited = true
            win.requestPaths(["file:///tmp/a/Song.mp3"], true)
            const dialog = named("bundleUnsavedDialog")
            tryCompare(dialog, "opened", true)
            mouseClick(named("saveBundleButton"))
            tryCompare(dialog, "visible", false)
            verify(win.bundlePending !== null)
            bundle.operationFinished("save", false)
            compare(doc.called("requestFiles"), 0)
            bundle.operationFinished("save", true)
            compare(bundle.calls[bundle.calls.length - 1], "close()")
            compare(doc.calls.filter(call => call.startsWith("requestFiles")),
                    ["requestFiles(file:///tmp/a/Song.mp3,true)"])
            compare(win.bundlePending, null)
        }

        function test_failedOpenShowsTheBundleStatus() {
            bundle.status = "Choose a Lyro bundle folder."
            bundle.operationFinished("open", true)
            compare(named("bundleOpenError").visible, false)
            bundle.operationFinished("open", false)
            const dialog = named("bundleOpenError")
            tryCompare(dialog, "opened", true)
            compare(dialog.title, "Unable to Open Bundle")
            compare(named("bundleOpenErrorText").text, "Choose a Lyro bundle folder.")
            keyClick(Qt.Key_Escape)
            tryCompare(dialog, "visible", false)
        }

        function test_saveRoads() {
            doc.loaded = true
            doc.metadataSaveAllowed = true
            win.showPreferredSave()
            compare(doc.calls.filter(call => !call.startsWith("setVisualizerVisible")), ["suggestedCopyUrl()"])
            compare(String(win.manualSaveSuggestion), "file:///tmp/Song - edited.mp3")
            const saveDialog = named("filePickers").saveDialog
            tryCompare(saveDialog, "visible", true)
            compare(win.navigationAllowed, false)
            saveDialog.reject()
            tryCompare(saveDialog, "visible", false)
            compare(doc.called("cancelPending"), 1)

            doc.filenamePreview = "Artist - Song.mp3"
            win.showPreferredSave()
            compare(doc.called("requestSaveFilenameAs"), 1)
            compare(saveDialog.visible, false)

            bundle.loaded = true
            win.showPreferredSave()
            const bundleSave = named("filePickers").bundleSaveDialog
            tryCompare(bundleSave, "visible", true)
            bundleSave.reject()
            tryCompare(bundleSave, "visible", false)
            compare(bundle.called("saveCopy"), 0)
        }

        function test_openedBundleShowsAudio() {
            win.workspaceIndex = 1
            bundle.loaded = true
            bundle.opened()
            compare(win.workspaceIndex, 0)
            compare(named("workspaceTabs").currentIndex, 0)
            win.workspaceIndex = 1
            verify(named("bundleOriginalsCard").visible)
            compare(named("metaScroll").visible, false)
        }

        // Qt 6.4's own save dialog hands back a typed name as a bare path.
        function test_pickedPathsBecomeLocalUrls_data() {
            return [
                { tag: "bare path", picked: "/tmp/My Song #2.mp3", url: "file:///tmp/My%20Song%20%232.mp3" },
                { tag: "file url", picked: "file:///tmp/a.mp3", url: "file:///tmp/a.mp3" },
                { tag: "empty", picked: "", url: "" },
            ]
        }

        function test_pickedPathsBecomeLocalUrls(row) {
            compare(String(named("filePickers").localUrl(row.picked)), row.url)
        }

        function test_menus() {
            compare(menuTexts(), [
                "&File: Open Audio…, Open Lyro Bundle…, Save Bundle Copy…, Save Copy…, Save Copy with Different Name…, Write Metadata, —, Quit",
                "&Edit: Undo, Redo, —, Cut, Copy, Paste, Select All, —, Trim to Selection, Delete Selection, Deselect",
                "&Audio: Preview Selection, Export Audio…",
                "&View: Show Inspector, —, Enter Full Screen",
                "&Navigate: Previous File, Next File",
                "&Tools: Encrypted Sessions…, Smart Filenames…, Preview Filename Changes, Batch Metadata…, Settings…, From Filename, Clean Spacing",
                "&Help: About Lyro Tonewright",
            ])
            const more = named("moreMenu")
            const texts = []
            for (let i = 0; i < more.count; ++i)
                texts.push(more.itemAt(i).text)
            compare(texts, ["Settings…", "Enter Full Screen", "About Tonewright"])
            more.itemAt(2).triggered()
            tryCompare(named("aboutDialog"), "opened", true)
        }

        function test_narrowerThanTheMinimumWarnsNothing() {
            win.width = 300
            tryCompare(win.contentItem, "width", 300)
            win.workspaceIndex = 1
            win.workspaceIndex = 2
            bundle.loaded = true
            win.workspaceIndex = 0
            wait(0)
        }
    }
}
