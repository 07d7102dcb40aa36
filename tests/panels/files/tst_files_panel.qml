import QtQuick
import QtQuick.Controls
import QtTest
import LyroTonewright
import LyroPanelTest

// The Smart Filenames workspace: the rules it sends, the review it shows and
// the confirmation it drives, over a recording rename session.
TestHost {
    id: host

    width: 900
    height: 760

    property var panel: null
    property var rail: null

    Component { id: renamerMaker; FakeRenamer {} }
    Component { id: docMaker; FakeFilesDocument {} }
    Component {
        id: panelMaker
        FilesPanel { anchors.fill: parent }
    }
    Component {
        id: railMaker
        FileRail { height: 600 }
    }

    TestCase {
        name: "FilesPanel"
        when: windowShown

        property var doc: null
        property var renamer: null

        function init() {
            // Every QML warning fails a case, except the layouts' polish-loop
            // notice from the rule columns' wrapped captions, which Qt 6.4
            // logs now and then under load; the layout it ends in is right.
            failOnWarning(/^(?!.*Polish loop detected)(?:.*(\.qml:\d+|QML [A-Z]|Binding loop detected|TypeError|ReferenceError))/)
        }

        function cleanup() {
            if (panel)
                panel.destroy()
            if (rail)
                rail.destroy()
            panel = null
            rail = null
            wait(0)
            fixture.dropEditors()
            fixture.dropDocuments()
            host.width = 900
            host.height = 760
        }

        function makePanel(docProps) {
            doc = docMaker.createObject(host, docProps || {})
            renamer = renamerMaker.createObject(host)
            // The fake document doubles as the batch: both only need selectedPaths.
            panel = panelMaker.createObject(host, { document: doc, batch: doc, renamer: renamer })
            verify(panel)
            waitForRendering(panel)
        }

        function named(name) {
            const found = findChild(panel, name)
            verify(found, name)
            return found
        }

        function sh(script) {
            const result = fixture.run("/bin/sh", ["-c", script])
            compare(result.exitCode, 0, result.err)
            return result.out
        }

        // The folder's names as ls reads them from disk.
        function listing(folder) {
            return sh("ls -1 '" + folder + "'").trim().split("\n")
        }

        // Three one-second MP3s (and any extra names as plain bytes) in a
        // fresh folder, loaded into a real document with real sessions
        // behind the panel.
        function makeRealPanel(folder, audio, extra) {
            sh("rm -rf '" + folder + "' && mkdir -p '" + folder + "'")
            const paths = []
            for (const name of audio) {
                const path = folder + "/" + name
                verify(fixture.ffmpeg(["-f", "lavfi", "-i", "sine=d=1", path]), fixture.lastError)
                paths.push(path)
            }
            for (const name of extra)
                sh("head -c 7200 /dev/zero > '" + folder + "/" + name + "'")
            doc = fixture.makeDocument(false)
            const batch = fixture.makeBatchSession(doc)
            renamer = fixture.makeRenameSession(doc, batch)
            verify(renamer)
            doc.requestFiles(paths.map(p => fixture.url(p)), false)
            tryVerify(() => doc.files.length === audio.length && doc.currentFileIndex === 0 && !doc.busy, 20000,
                      doc.status)
            panel = panelMaker.createObject(host, { document: doc, batch: batch, renamer: renamer })
            verify(panel)
            waitForRendering(panel)
            return paths
        }

        function pressSpace(item) {
            item.forceActiveFocus()
            verify(item.activeFocus)
            keyClick(Qt.Key_Space)
        }

        // Tab from the dialog's first control to its confirm button, then
        // Space.
        function confirmByKeys() {
            const dialog = named("renameConfirmation")
            tryCompare(dialog, "opened", true)
            const confirm = named("confirmNamesButton")
            named("cancelNamesConfirmation").forceActiveFocus()
            let steps = 0
            while (!confirm.activeFocus && steps < 10) {
                keyClick(Qt.Key_Tab)
                steps += 1
            }
            verify(confirm.activeFocus, "confirm reached by Tab")
            keyClick(Qt.Key_Space)
            tryCompare(dialog, "visible", false)
        }

        function waitIdle() {
            tryVerify(() => !renamer.busy && !doc.busy, 20000, renamer.status)
        }

        function copyFolder(folder, name) {
            const target = fixture.shotPath(name)
            if (target !== "")
                sh("rm -rf '" + target + "' && cp -r '" + folder + "' '" + target + "'")
        }

        // The "01_" prefix comes off every loaded file through the real
        // session, the paired CD+G file follows its audio, and the undo
        // review puts every name back; ls judges the folder each time.
        function test_renameEndToEnd() {
            const folder = fixture.path("rename-songs")
            makeRealPanel(folder, ["01_A.mp3", "01_B.mp3", "01_C.mp3"], ["01_C.cdg"])
            const before = ["01_A.mp3", "01_B.mp3", "01_C.cdg", "01_C.mp3"]
            compare(listing(folder), before)
            copyFolder(folder, "rename-before")

            const scope = named("renameScope")
            scope.forceActiveFocus()
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Down)
            compare(scope.currentText, "All loaded files (3)")
            named("nameRule_find").forceActiveFocus()
            keyClick("0")
            keyClick("1")
            keyClick("_")
            compare(panel.rules, { find: "01_" })

            pressSpace(named("previewNamesButton"))
            waitIdle()
            verify(renamer.reviewed, renamer.status)
            compare(renamer.readyCount, 3)
            compare(renamer.rows.map(r => r.after), ["A.mp3", "B.mp3", "C.mp3"])
            compare(renamer.rows.map(r => r.status), ["Ready", "Ready", "Ready"])
            const list = named("renameReviewList")
            tryCompare(list, "count", 3)
            const cdgRow = list.itemAtIndex(2)
            verify(findChild(cdgRow, "renameRowSidecar").visible)
            verify(!findChild(list.itemAtIndex(0), "renameRowSidecar").visible)
            compare(listing(folder), before, "nothing moves before the confirmation")

            const apply = named("applyNamesButton")
            compare(apply.text, "Rename 3 File(s)…")
            pressSpace(apply)
            confirmByKeys()
            waitIdle()
            const after = ["A.mp3", "B.mp3", "C.cdg", "C.mp3"]
            compare(listing(folder), after)
            compare(doc.files.map(f => f.name), ["A.mp3", "B.mp3", "C.mp3"])
            compare(doc.filePath, folder + "/A.mp3")
            copyFolder(folder, "rename-after")
            rail = railMaker.createObject(host, { document: doc, batch: panel.batch })
            const railList = findChild(rail, "fileList")
            tryCompare(railList, "count", 3)
            railList.forceLayout()
            for (let i = 0; i < 3; ++i)
                compare(findChild(railList.itemAtIndex(i), "railFileName").text, after.filter(n => n.endsWith(".mp3"))[i])

            const undo = named("undoNamesButton")
            compare(undo.text, "Undo Last Rename…")
            verify(undo.enabled)
            pressSpace(undo)
            waitIdle()
            verify(renamer.undoing && renamer.reviewed, renamer.status)
            compare(apply.text, "Undo 3 File(s)…")
            compare(listing(folder), after, "nothing moves before the undo is confirmed")
            pressSpace(apply)
            confirmByKeys()
            waitIdle()
            compare(listing(folder), before)
            compare(doc.files.map(f => f.name), ["01_A.mp3", "01_B.mp3", "01_C.mp3"])
            verify(!renamer.canUndo)
        }

        // The session's refusal shows verbatim, and no file moves.
        function test_previewOfNoSelectedFiles() {
            const folder = fixture.path("rename-none")
            makeRealPanel(folder, ["01_A.mp3", "01_B.mp3"], [])
            const scope = named("renameScope")
            scope.forceActiveFocus()
            keyClick(Qt.Key_Down)
            compare(scope.currentText, "Selected files (0)")
            panel.setRule("find", "01_")
            pressSpace(named("previewNamesButton"))
            tryCompare(named("renameStatus"), "text", "Choose between 1 and 128 audio files.")
            waitIdle()
            verify(!renamer.reviewed)
            verify(!named("applyNamesButton").enabled)
            compare(listing(folder), ["01_A.mp3", "01_B.mp3"])
        }

        function showTab(index) {
            panel.ruleTab = index
            tryCompare(named("filenameRuleTabs"), "currentIndex", index)
        }

        // Each keystroke sets the rule and drops the review; a composition
        // sends nothing until it is committed.
        function test_findFieldSendsEachKey() {
            makePanel()
            const find = named("nameRule_find")
            find.forceActiveFocus()
            keyClick("0")
            compare(panel.rules, { find: "0" })
            keyClick("1")
            keyClick("_")
            compare(panel.rules, { find: "01_" })
            compare(renamer.calls, ["invalidate()", "invalidate()", "invalidate()"])
            fixture.preedit(find, "x")
            compare(renamer.called("invalidate"), 3)
            compare(panel.rules.find, "01_")
            fixture.commit(find, "x")
            compare(panel.rules.find, "01_x")
            compare(renamer.called("invalidate"), 4)
        }

        function test_templatePreset() {
            makePanel()
            const preset = named("renameTemplatePreset")
            compare(preset.displayText, "Original filename")
            panel.setRule("template", "%t")
            compare(preset.displayText, "Custom metadata format")
            panel.setRule("template", "%n - %a - %t")
            compare(preset.displayText, "Track – Artist – Title")
            named("resetRulesButton").clicked()
            compare(panel.rules, {})
            compare(preset.displayText, "Original filename")
            // Custom with no template starts from the artist and title.
            preset.activated(3)
            compare(panel.rules, { template: "%a - %t" })
            compare(preset.displayText, "Artist – Title")
            compare(named("nameRule_template").text, "%a - %t")
        }

        // A number box shows its initial value and sends nothing until the
        // user changes it.
        function test_numberRuleSendsOnlyUserChanges() {
            makePanel()
            showTab(1)
            const removeAt = named("nameRule_removeAt")
            compare(removeAt.value, 1)
            compare(renamer.calls, [])
            compare(panel.rules, {})
            removeAt.forceActiveFocus()
            keyClick(Qt.Key_Up)
            compare(panel.rules, { removeAt: 2 })
            compare(renamer.calls, ["invalidate()"])
            named("resetRulesButton").clicked()
            compare(panel.rules, {})
            compare(removeAt.value, 1)
        }

        function test_keyboardReachesRules_data() {
            return [
                { tag: "Regex by Space", tab: 0, name: "renameRegex", keys: [Qt.Key_Space], rule: "regex", value: true },
                { tag: "case by Down", tab: 0, name: "renameCase", keys: [Qt.Key_Down], rule: "case", value: "lower" },
                { tag: "spacing by Space", tab: 0, name: "renameCleanSpacing", keys: [Qt.Key_Space],
                  rule: "cleanSpacing", value: true },
                { tag: "trim side by Down", tab: 1, name: "renameTrimSide", keys: [Qt.Key_Down], rule: "trimSide",
                  value: "start" },
                { tag: "remove first by Up", tab: 1, name: "nameRule_removeFirst", keys: [Qt.Key_Up],
                  rule: "removeFirst", value: 1 },
                { tag: "prefix by typing", tab: 2, name: "nameRule_prefix", keys: ["x"], rule: "prefix", value: "x" },
                { tag: "numbering by Down", tab: 2, name: "renameNumberSide", keys: [Qt.Key_Down], rule: "numberSide",
                  value: "prefix" },
                { tag: "digits by Down", tab: 2, name: "nameRule_numberWidth", keys: [Qt.Key_Down],
                  rule: "numberWidth", value: 1 },
            ]
        }

        // Each control is in the Tab chain of its tab and works by key.
        function test_keyboardReachesRules(row) {
            makePanel()
            showTab(row.tab)
            const target = named(row.name)
            named("filenameRuleTabs").forceActiveFocus()
            let steps = 0
            while (!target.activeFocus && !(target.contentItem && target.contentItem.activeFocus) && steps < 40) {
                keyClick(Qt.Key_Tab)
                steps += 1
            }
            verify(steps < 40, row.name + " reached by Tab")
            for (const key of row.keys)
                keyClick(key)
            compare(panel.rules[row.rule], row.value)
        }

        function test_previewNeedsFiles() {
            makePanel({ files: [], loaded: false })
            const preview = named("previewNamesButton")
            verify(!preview.enabled)
            compare(named("filesCurrentFileName").text, "No audio file open")
            doc.files = [{ path: "/music/a.mp3", name: "a.mp3", folder: "/music" }]
            verify(preview.enabled)
            panel.setRule("find", "a")
            panel.selectScope(2)
            mouseClick(preview)
            compare(renamer.calls[renamer.calls.length - 1], 'review(2,{"find":"a"})')
            compare(named("renameScope").currentText, "All loaded files (1)")
        }

        // Rows as the session reports them: the status colour, an optional
        // sidecar, and the texts of an undo review.
        function test_reviewRows() {
            makePanel()
            const list = named("renameReviewList")
            verify(named("renameEmptyText").visible)
            compare(named("renameEmptyText").text, "Choose rules, then Preview.\nNo files change until you apply.")
            renamer.rows = [
                { before: "01_A.mp3", after: "A.mp3", folder: "/music", status: "Ready", message: "",
                  sidecar: "", actualPaths: "" },
                { before: "01_C.mp3", after: "C.mp3", folder: "/music", status: "Blocked", message: "Exists",
                  sidecar: "01_C.cdg → C.cdg", actualPaths: "" },
            ]
            renamer.readyCount = 2
            renamer.reviewed = true
            renamer.undoing = true
            renamer.canUndo = true
            tryCompare(list, "count", 2)
            verify(!named("renameEmptyText").visible)
            const first = list.itemAtIndex(0)
            const second = list.itemAtIndex(1)
            compare(findChild(first, "renameRowStatus").color, Theme.accent)
            compare(findChild(second, "renameRowStatus").color, Theme.secondary)
            verify(!findChild(first, "renameRowSidecar").visible)
            verify(findChild(second, "renameRowSidecar").visible)
            compare(findChild(second, "renameRowSidecar").text, "01_C.cdg → C.cdg")
            const apply = named("applyNamesButton")
            compare(apply.text, "Undo 2 File(s)…")
            verify(apply.enabled)
            mouseClick(apply)
            compare(renamer.calls, ["requestApply()"])
            const undo = named("undoNamesButton")
            compare(undo.text, "Undo Last Rename…")
            renamer.busy = true
            compare(undo.text, "Cancel Work")
            mouseClick(undo)
            compare(renamer.calls, ["requestApply()", "cancel()"])
        }

        // The dialog follows the session's request; Escape withdraws it and
        // keeps the review.
        function test_confirmation() {
            makePanel()
            renamer.rows = [{ before: "01_A.mp3", after: "A.mp3", folder: "/music", status: "Ready" }]
            renamer.readyCount = 1
            renamer.reviewed = true
            renamer.confirmationPending = true
            renamer.changed()
            const dialog = named("renameConfirmation")
            tryCompare(dialog, "opened", true)
            verify(panel.modalOpen)
            keyClick(Qt.Key_Escape)
            tryCompare(dialog, "visible", false)
            verify(!panel.modalOpen)
            compare(renamer.calls, ["cancelConfirmation()"])
            compare(named("renameReviewList").count, 1)

            renamer.changed()
            tryCompare(dialog, "opened", true)
            const confirm = named("confirmNamesButton")
            compare(confirm.text, "Rename Files")
            confirm.forceActiveFocus()
            keyClick(Qt.Key_Space)
            tryCompare(dialog, "visible", false)
            compare(renamer.calls, ["cancelConfirmation()", "confirmApply()"])
            renamer.confirmationPending = false
            renamer.changed()
            verify(!dialog.visible)
        }

        function test_splitOrientation_data() {
            return [
                { tag: "820x700", width: 820, height: 700, orientation: Qt.Horizontal, size: 360,
                  shot: "files-panel-820x700.png" },
                { tag: "819x700", width: 819, height: 700, orientation: Qt.Vertical, size: 350,
                  shot: "files-panel-819x700.png" },
                { tag: "819x699", width: 819, height: 699, orientation: Qt.Vertical, size: 145, shot: "" },
            ]
        }

        function test_splitOrientation(row) {
            host.width = row.width
            host.height = row.height
            makePanel()
            const split = named("filesSplit")
            tryCompare(split, "orientation", row.orientation)
            const rules = named("filenameRulesCard")
            tryCompare(rules, row.orientation === Qt.Horizontal ? "width" : "height", row.size)
            // Back and forth keeps the preferred sizes.
            host.width = row.width === 820 ? 819 : 820
            host.width = row.width
            tryCompare(split, "orientation", row.orientation)
            tryCompare(rules, row.orientation === Qt.Horizontal ? "width" : "height", row.size)
            const shot = row.shot !== "" ? fixture.shotPath(row.shot) : ""
            if (shot !== "")
                grabImage(panel).save(shot)
        }
    }
}
