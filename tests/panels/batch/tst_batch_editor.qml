import QtQuick
import QtQuick.Controls
import QtTest
import LyroTonewright
import LyroPanelTest

// The batch metadata editor: end to end over the real document and batch
// session on ffmpeg-made MP3s, and over a recording session for the rest.
TestHost {
    id: host

    width: 1120
    height: 860

    property var editor: null
    property var rail: null

    Component { id: batchMaker; FakeBatch {} }
    Component { id: docMaker; FakeBatchDocument {} }
    Component {
        id: editorMaker
        BatchEditor { anchors.centerIn: parent }
    }
    Component {
        id: railMaker
        FileRail { height: 600; selectionMode: true }
    }

    TestCase {
        name: "BatchEditor"
        when: windowShown

        property var doc: null
        property var batch: null

        function init() {
            failOnWarning(/\.qml:\d+|QML [A-Z]|Binding loop detected|TypeError|ReferenceError/)
        }

        function cleanup() {
            if (editor)
                editor.destroy()
            if (rail)
                rail.destroy()
            editor = null
            rail = null
            wait(0)
            fixture.dropEditors()
            fixture.dropDocuments()
            host.width = 1120
            host.height = 860
        }

        function makeFakeEditor(docProps) {
            doc = docMaker.createObject(host, docProps || {})
            batch = batchMaker.createObject(host)
            editor = editorMaker.createObject(host, { document: doc, batch: batch })
            verify(editor)
            editor.open()
            tryCompare(editor, "opened", true)
        }

        // The dialog's controls live in its content item, the confirmation
        // beside it.
        function named(name, root) {
            const found = root ? findChild(root, name) : findChild(editor.contentItem, name) || findChild(editor, name)
            verify(found, name)
            return found
        }

        function chooseAction(key, index) {
            const combo = named("batchAction_" + key)
            combo.forceActiveFocus()
            while (combo.currentIndex < index)
                keyClick(Qt.Key_Down)
            while (combo.currentIndex > index)
                keyClick(Qt.Key_Up)
        }

        function typeInto(field, text) {
            field.forceActiveFocus()
            for (const ch of text)
                keyClick(ch)
        }

        function tabTo(item) {
            let steps = 0
            while (!item.activeFocus && steps < 20) {
                keyClick(Qt.Key_Tab)
                steps += 1
            }
            verify(item.activeFocus, "reached by Tab")
        }

        function audioMd5(path) {
            const result = fixture.run("/usr/bin/ffmpeg", ["-v", "error", "-i", path, "-map", "0:a", "-c", "copy",
                                                           "-f", "md5", "-"])
            compare(result.exitCode, 0, result.err)
            return result.out.trim()
        }

        function copyFile(from, to) {
            const result = fixture.run("/usr/bin/cp", [from, to])
            compare(result.exitCode, 0, result.err)
        }

        // Rail selection, review and write through the real session; ffprobe
        // judges the written genre and the audio stays bit for bit.
        function test_batchEndToEnd() {
            const paths = []
            for (const name of ["one.mp3", "two.mp3", "three.mp3"]) {
                const path = fixture.path(name)
                verify(fixture.ffmpeg(["-f", "lavfi", "-i", "sine=d=1", "-metadata", "genre=Pop", path]),
                       fixture.lastError)
                paths.push(path)
            }
            const before = paths.map(audioMd5)
            const original = fixture.shotPath("batch-original.mp3")
            if (original !== "")
                copyFile(paths[0], original)

            doc = fixture.makeDocument(false)
            batch = fixture.makeBatchSession(doc)
            doc.requestFiles(paths.map(p => fixture.url(p)), false)
            tryVerify(() => doc.files.length === 3 && doc.currentFileIndex === 0 && !doc.busy, 20000, doc.status)
            rail = railMaker.createObject(host, { document: doc, batch: batch })
            editor = editorMaker.createObject(host, { document: doc, batch: batch })
            rail.batchRequested.connect(() => editor.open())
            tryCompare(rail, "width", 208)

            const list = findChild(rail, "fileList")
            list.forceLayout()
            const first = list.itemAtIndex(0)
            mouseClick(first, first.width - 20, first.height / 2)
            tryVerify(() => !doc.busy, 20000, doc.status)
            const third = list.itemAtIndex(2)
            mouseClick(third, third.width - 20, third.height / 2, Qt.LeftButton, Qt.ShiftModifier)
            tryVerify(() => batch.selectedPaths.length === 3, 5000, JSON.stringify(batch.selectedPaths))

            mouseClick(named("railBatchButton", rail))
            tryCompare(editor, "opened", true)
            chooseAction("genre", 1)
            typeInto(named("batchValue_genre"), "Rock")
            compare(editor.operations, { genre: { action: "set", value: "Rock" } })

            const review = named("reviewBatchButton")
            review.forceActiveFocus()
            keyClick(Qt.Key_Space)
            const cards = named("batchReviewList")
            tryVerify(() => batch.reviewed && !batch.busy, 20000, batch.status)
            tryCompare(cards, "count", 3)
            cards.forceLayout()
            for (let i = 0; i < 3; ++i) {
                cards.positionViewAtIndex(i, ListView.Contain)
                cards.forceLayout()
                const card = cards.itemAtIndex(i)
                verify(card, "card " + i)
                compare(findChild(card, "batchRowStatus").text, "Ready")
                compare(findChild(card, "batchChangeBefore").text, "Before: Pop")
                compare(findChild(card, "batchChangeAfter").text, "After: Rock")
            }

            const apply = named("applyBatchButton")
            compare(apply.text, "Apply to 3 File(s)")
            mouseClick(apply)
            const confirmation = named("batchConfirmation")
            tryCompare(confirmation, "opened", true)
            verify(editor.confirming)
            tabTo(named("confirmBatchButton"))
            keyClick(Qt.Key_Space)
            tryVerify(() => !batch.busy && batch.rows.length === 3 && batch.rows.every(r => r.status === "Written"),
                      30000, batch.status)
            verify(!confirmation.visible)
            cards.positionViewAtIndex(0, ListView.Contain)
            cards.forceLayout()
            compare(findChild(cards.itemAtIndex(0), "batchRowStatus").text, "Written")

            for (let i = 0; i < 3; ++i) {
                compare(fixture.ffprobe(paths[i]).tags.genre, "Rock")
                compare(audioMd5(paths[i]), before[i])
            }
            const written = fixture.shotPath("batch-written.mp3")
            if (written !== "")
                copyFile(paths[0], written)
        }

        // Keep drops the field; Clear keeps the typed text, disabled, and
        // still sends it; any change drops the preview.
        function test_operations() {
            makeFakeEditor()
            chooseAction("title", 1)
            typeInto(named("batchValue_title"), "New")
            compare(editor.operations, { title: { action: "set", value: "New" } })
            // A composition sends nothing until it is committed.
            fixture.preedit(named("batchValue_title"), "s")
            compare(editor.operations, { title: { action: "set", value: "New" } })
            fixture.commit(named("batchValue_title"), "s")
            compare(editor.operations, { title: { action: "set", value: "News" } })
            chooseAction("title", 2)
            compare(editor.operations, { title: { action: "clear", value: "News" } })
            const value = named("batchValue_title")
            compare(value.text, "News")
            verify(!value.enabled)
            compare(value.placeholderText, "Remove this field")
            chooseAction("title", 1)
            compare(editor.operations, { title: { action: "set", value: "News" } })
            chooseAction("title", 0)
            compare(editor.operations, {})
            compare(batch.called("invalidate"), 3 + 1 + 4)
            verify(named("batchEmptyText").visible)
            compare(named("batchEmptyText").text, "Preview to see each file’s changes.")
            const apply = named("applyBatchButton")
            compare(apply.text, "Apply to 0 File(s)")
            verify(!apply.enabled)
            named("reviewBatchButton").clicked()
            compare(batch.calls[batch.calls.length - 1], "review(false,{})")
        }

        function test_settingsTexts_data() {
            return [
                { tag: "backups and CD+G", backup: true, cdg: true,
                  text: "A complete original backup will be kept beside each changed file." },
                { tag: "neither", backup: false, cdg: false,
                  text: "Backups are disabled. These writes replace the selected files." },
            ]
        }

        function test_settingsTexts(row) {
            makeFakeEditor({ settings: { backupBeforeWrite: row.backup, warnCdg: row.cdg } })
            batch.rows = [{ name: "a.mp3", folder: "/music", status: "Ready", message: "", cdg: true, changes: [] }]
            batch.readyCount = 1
            batch.reviewed = true
            batch.confirmationPending = true
            batch.changed()
            const list = named("batchReviewList")
            tryCompare(list, "count", 1)
            list.forceLayout()
            compare(findChild(list.itemAtIndex(0), "batchRowCdg").visible, row.cdg)
            const confirmation = named("batchConfirmation")
            tryCompare(confirmation, "opened", true)
            compare(named("batchBackupText").text, row.text)
            keyClick(Qt.Key_Escape)
            tryCompare(confirmation, "visible", false)
            compare(batch.calls, ["cancelConfirmation()"])
            verify(editor.opened)
        }

        // While the session works, Escape is ignored, the fields are off and
        // the left button cancels the work.
        function test_busy() {
            makeFakeEditor()
            batch.busy = true
            keyClick(Qt.Key_Escape)
            verify(editor.visible)
            verify(!named("batchScope").enabled)
            verify(!named("batchAction_album").enabled)
            verify(!named("batchValue_album").enabled)
            verify(!named("reviewBatchButton").enabled)
            const close = named("closeBatchButton")
            compare(close.text, "Cancel Work")
            mouseClick(close)
            compare(batch.calls, ["cancel()"])
            verify(editor.visible)
        }

        function test_closingWithdrawsTheConfirmation() {
            makeFakeEditor()
            mouseClick(named("closeBatchButton"))
            tryCompare(editor, "visible", false)
            compare(batch.calls, ["cancelConfirmation()"])
            // A request while the editor is hidden opens nothing.
            batch.confirmationPending = true
            batch.changed()
            verify(!named("batchConfirmation").visible)
        }

        // Visible wrapping texts under `item` that do not fit.
        function collectTruncated(item, found) {
            if (!item || !item.visible)
                return
            if (item.truncated === true && item.wrapMode !== undefined && item.wrapMode !== Text.NoWrap)
                found.push(item.text)
            for (let i = 0; i < item.children.length; ++i)
                collectTruncated(item.children[i], found)
        }

        function test_size_data() {
            return [
                { tag: "1120x860", width: 1120, height: 860, w: 980, h: 800, combo: 155,
                  shot: "batch-editor-1120x860.png" },
                { tag: "700x600", width: 700, height: 600, w: 660, h: 560, combo: 130,
                  shot: "batch-editor-700x600.png" },
            ]
        }

        function test_size(row) {
            host.width = row.width
            host.height = row.height
            makeFakeEditor()
            compare(editor.width, row.w)
            compare(editor.height, row.h)
            tryCompare(named("batchAction_title"), "width", row.combo)
            waitForRendering(editor.contentItem)
            const cut = []
            collectTruncated(editor.contentItem, cut)
            collectTruncated(editor.header, cut)
            compare(cut, [], "wrapping texts cut short")
            const shot = fixture.shotPath(row.shot)
            if (shot !== "") {
                waitForRendering(editor.contentItem)
                grabImage(host).save(shot)
            }
        }
    }
}
