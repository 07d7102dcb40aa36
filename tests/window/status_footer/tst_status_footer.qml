import QtQuick
import QtQuick.Controls
import QtTest
import LyroTonewright
import "../main_window"

// The footer's one status line, its Cancel and its two buttons over a
// recording document.
Item {
    id: stage
    width: 900
    height: 120

    Component { id: documentMaker; FakeDocument {} }
    Component { id: footerMaker; StatusFooter { width: 900 } }
    Component {
        id: actionMaker
        Action {
            property int runs: 0
            text: "Save Copy…"
            onTriggered: runs += 1
        }
    }

    TestCase {
        name: "StatusFooter"
        when: windowShown

        property var doc
        property var action
        property var footer

        function init() {
            failOnWarning(/.*/)
            doc = createTemporaryObject(documentMaker, stage)
            action = createTemporaryObject(actionMaker, stage)
            footer = footerMaker.createObject(stage, { document: doc, saveAction: action })
            verify(footer)
        }

        // The footer goes before the fakes its bindings read.
        function cleanup() {
            footer.destroy()
            footer = null
            wait(0)
        }

        function named(name) {
            return findChild(footer, name)
        }

        function test_statusLine_data() {
            return [
                { tag: "error first", error: "Write failed.", dirty: true, status: "Metadata written. Original backup: a.bak",
                  line: "Write failed.", tip: "Write failed.", failed: true },
                { tag: "DFF needs review", error: "", dirty: true, format: "DFF", allowed: false, status: "Ready to edit.",
                  line: "Review DFF native text before saving", tip: "Ready to edit.", failed: false },
                { tag: "DFF applied", error: "", dirty: true, format: "DFF", allowed: true, status: "Ready to edit.",
                  line: "Unsaved changes", tip: "Ready to edit.", failed: false },
                { tag: "dirty", error: "", dirty: true, format: "MP3", allowed: false, status: "Ready to edit.",
                  line: "Unsaved changes", tip: "Ready to edit.", failed: false },
                { tag: "written with a backup", error: "", dirty: false,
                  status: "Metadata written. Original backup: Song.tonewright-backup-1.bak",
                  line: "Metadata written · backup saved",
                  tip: "Metadata written. Original backup: Song.tonewright-backup-1.bak", failed: false },
                { tag: "plain status", error: "", dirty: false, status: "Ready to edit.", line: "Ready to edit.",
                  tip: "Ready to edit.", failed: false },
            ]
        }

        function test_statusLine(row) {
            doc.error = row.error
            doc.dirty = row.dirty
            doc.status = row.status
            doc.formatLabel = row.format || "MP3"
            doc.metadataSaveAllowed = row.allowed === true
            const line = named("footerStatus")
            compare(line.text, row.line)
            compare(Qt.colorEqual(line.color, row.failed ? Theme.error : Theme.secondary), true)
            mouseMove(line, 4, line.height / 2)
            tryCompare(line.ToolTip, "visible", true)
            compare(line.ToolTip.text, row.tip)
        }

        function test_cancelOnlyWhileBusy() {
            const cancel = named("footerCancelButton")
            compare(cancel.visible, false)
            compare(named("footerBusy").visible, false)
            doc.busy = true
            verify(cancel.visible)
            verify(named("footerBusy").running)
            mouseClick(cancel)
            compare(doc.calls, ["cancelOperation()"])
            doc.busy = false
            compare(cancel.visible, false)
        }

        function test_writeButton_data() {
            return [
                { tag: "ready", loaded: true, dirty: true, allowed: true, busy: false, enabled: true },
                { tag: "not loaded", loaded: false, dirty: true, allowed: true, busy: false, enabled: false },
                { tag: "clean", loaded: true, dirty: false, allowed: true, busy: false, enabled: false },
                { tag: "save not allowed", loaded: true, dirty: true, allowed: false, busy: false, enabled: false },
                { tag: "busy", loaded: true, dirty: true, allowed: true, busy: true, enabled: false },
            ]
        }

        function test_writeButton(row) {
            doc.loaded = row.loaded
            doc.dirty = row.dirty
            doc.metadataSaveAllowed = row.allowed
            doc.busy = row.busy
            const button = named("metaWriteButton")
            compare(button.enabled, row.enabled)
            mouseClick(button)
            compare(doc.called("requestWriteMetadata"), row.enabled ? 1 : 0)
        }

        function test_saveCopyFollowsTheAction() {
            const button = named("saveCopyButton")
            compare(button.text, "Save Copy…")
            verify(button.primary)
            action.enabled = false
            compare(button.enabled, false)
            mouseClick(button)
            compare(action.runs, 0)
            action.enabled = true
            action.text = "Save Bundle Copy…"
            compare(button.text, "Save Bundle Copy…")
            mouseClick(button)
            compare(action.runs, 1)
        }
    }
}
