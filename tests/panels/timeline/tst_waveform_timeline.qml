import QtQuick
import QtQuick.Controls
import QtTest
import LyroTonewright
import LyroPanelTest

// The waveform timeline over the real audio editor (a 6 s tone that sounds
// from 2 to 4 s) and over the real bundle session, hosted in a window that
// declares `timelinePanHeld` as the main window does.
TestHost {
    id: host

    readonly property var labels: ({ undo: "Ctrl+Z", redo: "Ctrl+Shift+Z", cut: "Ctrl+X", copy: "Ctrl+C",
                                     paste: "Ctrl+V", trim: "Ctrl+T", selectAll: "Ctrl+A", deselect: "Esc",
                                     exportAudio: "Ctrl+E" })
    Action { id: undoAction; text: "Undo" }
    Action { id: redoAction; text: "Redo" }
    Action { id: cutAction; text: "Cut" }
    Action { id: copyAction; text: "Copy" }
    Action { id: pasteAction; text: "Paste" }
    Action { id: removeAction; text: "Delete" }
    Action { id: trimAction; text: "Trim to Selection" }
    Action { id: selectAllAction; text: "Select All" }
    Action { id: deselectAction; text: "Deselect" }
    Action { id: previewAction; text: "Preview Selection" }
    Action { id: exportAction; text: "Export Audio…" }
    readonly property var actions: ({ labels: labels, undo: undoAction, redo: redoAction, cut: cutAction,
                                      copy: copyAction, paste: pasteAction, remove: removeAction,
                                      trim: trimAction, selectAll: selectAllAction, deselect: deselectAction,
                                      previewSelection: previewAction, exportAudio: exportAction })

    Component {
        id: windowComponent
        Window {
            id: win
            property bool timelinePanHeld: false
            property var editorObject
            property var documentObject
            property var rows: []
            property real zoomValue: 1
            property alias timeline: timelineItem
            property alias outer: outerFlickable
            width: 1100
            height: 300
            visible: true
            color: Theme.window
            Flickable {
                id: outerFlickable
                anchors.fill: parent
                contentWidth: width
                contentHeight: 1200
                WaveformTimeline {
                    id: timelineItem
                    width: 1100
                    height: 300
                    editor: win.editorObject
                    document: win.documentObject
                    editActions: host.actions
                    trackRows: win.rows
                    zoom: win.zoomValue
                    onZoomRequested: value => win.zoomValue = value
                }
            }
        }
    }

    SignalSpy { id: zoomSpy; signalName: "zoomRequested" }
    SignalSpy { id: paintSpy; signalName: "paint" }

    TestCase {
        id: testCase
        name: "WaveformTimeline"
        when: windowShown

        property string tonePath: ""
        property var win: null

        function init() {
            failOnWarning(/\.qml:\d+|QML [A-Z]/)
        }

        function cleanup() {
            if (win) win.destroy()
            win = null
            wait(0)
            fixture.dropEditors()
            fixture.dropDocuments()
        }

        function tone() {
            if (tonePath === "") {
                const path = fixture.path("tone.flac")
                verify(fixture.ffmpeg(["-f", "lavfi", "-i",
                    "aevalsrc='0.5*sin(2*PI*1000*t)*between(t,2,4)|0.25*sin(2*PI*1000*t)*between(t,2,4)':s=48000:d=6",
                    "-c:a", "flac", path]), fixture.lastError)
                tonePath = path
            }
            return tonePath
        }

        // A window around a timeline over `editor`; waits until it is shown.
        function showTimeline(editor, documentObject, rows) {
            win = windowComponent.createObject(null, { editorObject: editor, documentObject: documentObject,
                                                       rows: rows || [] })
            verify(win)
            tryVerify(() => win.active || win.visibility !== Window.Hidden, 5000)
            waitForRendering(win.contentItem)
            return win.timeline
        }

        // The real editor over the tone, prepared; `prepare` false leaves it unprepared.
        function toneEditor(prepare) {
            const doc = fixture.makeDocument(false)
            const editor = fixture.makeEditor(doc)
            doc.requestOpen(fixture.url(tone()))
            tryVerify(() => doc.loaded && !doc.busy, 20000, doc.status)
            if (prepare !== false) {
                editor.prepare()
                tryVerify(() => editor.ready && !editor.busy, 20000, editor.status)
            }
            return { doc: doc, editor: editor }
        }

        function openTone() {
            const made = toneEditor(true)
            const timeline = showTimeline(made.editor, made.doc)
            return { doc: made.doc, editor: made.editor, timeline: timeline,
                     area: findChild(timeline, "timelinePointerArea"),
                     content: findChild(timeline, "timelineContent"),
                     viewport: findChild(timeline, "timelineViewport"),
                     canvas: findChild(timeline, "timelineWaveform") }
        }

        function isAccent(image, x, y) {
            const c = image.pixel(x, y)
            return Math.abs(c.g * 255 - 0xE7) < 40 && Math.abs(c.r * 255 - 0x6F) < 40 && Math.abs(c.b * 255 - 0xBC) < 40
        }

        // The window's image (grabImage crops an item at its place in its
        // parent, so the root is grabbed), saved under `name` when asked.
        function grabWindow(name) {
            waitForRendering(win.contentItem)
            const image = grabImage(win.contentItem)
            const shot = fixture.shotPath(name)
            if (shot !== "") image.save(shot)
            return image
        }

        // The window x of the first and last accent column on row y.
        function accentColumns(image, y) {
            let first = -1
            let last = -1
            for (let x = 12; x < 1088; ++x) {
                if (!isAccent(image, x, y)) continue
                if (first < 0) first = x
                last = x
            }
            return { first: first, last: last }
        }

        function test_toneDrawing() {
            const t = openTone()
            const image = grabWindow("timeline-tone.png")
            const y = 12 + Math.round((276 + 32) / 2) - 20
            const columns = accentColumns(image, y)
            const W = t.content.width
            verify(columns.first >= 0, "no bars drawn")
            // Bars over 2-4 s only (one bin of slack each side).
            const bin = W / t.editor.peaks.length
            verify(Math.abs(columns.first - 12 - W / 3) <= bin + 2, "first bar at " + columns.first)
            verify(Math.abs(columns.last - 12 - 2 * W / 3) <= bin + 2, "last bar at " + columns.last)
            verify(!isAccent(image, 12 + Math.round(W / 6), y))
            verify(!isAccent(image, 12 + Math.round(5 * W / 6), y))
        }

        function test_zoomToSelection() {
            const t = openTone()
            t.editor.select(1900, 2100)
            t.timeline.openContext(Qt.point(300, 100))
            const menu = findChild(t.timeline, "selectionContextMenu")
            tryVerify(() => menu.opened)
            const item = menu.itemAt(12)
            compare(item.text, "Zoom to Selection")
            // The menu is taller than this window, so the entry is triggered
            // as the menu's keyboard would.
            verify(item.enabled)
            item.triggered()
            menu.close()
            tryVerify(() => !menu.visible)
            compare(win.zoomValue, 16)
            t.content.forceActiveFocus()
            keyClick(Qt.Key_Escape)
            compare(t.editor.selectionStart, t.editor.selectionEnd)
            const image = grabWindow("timeline-zoom16.png")
            const y = 12 + Math.round((276 + 32) / 2) - 20
            const columns = accentColumns(image, y)
            verify(columns.first >= 0, "no bars drawn")
            const W = t.content.width
            const time = (columns.first - 12 + t.viewport.contentX) / W * t.editor.outputDuration
            const bar = t.editor.outputDuration / t.editor.peaks.length
            verify(Math.abs(time - 2000) <= bar + 1, "bars start at " + time + " ms, a bar is " + bar + " ms")
        }

        function test_stateLabel() {
            const doc = fixture.makeDocument(false)
            const editor = fixture.makeEditor(doc)
            const timeline = showTimeline(editor, doc)
            const label = findChild(timeline, "timelineStateLabel")
            compare(label.text, "Open or drop audio files to begin")
            verify(label.visible)
            doc.requestOpen(fixture.url(tone()))
            tryVerify(() => doc.loaded && !doc.busy, 20000, doc.status)
            verify(!editor.ready)
            compare(label.text, "Waveform unavailable")
            editor.prepare()
            if (editor.busy) compare(label.text, "Preparing waveform…")
            tryVerify(() => editor.ready, 20000, editor.status)
            verify(!label.visible)
        }

        // Playback and selection changes move items; the waveform is not repainted.
        function test_noRepaintOnPlaybackOrSelection() {
            const t = openTone()
            waitForRendering(win.contentItem)
            paintSpy.clear()
            paintSpy.target = t.canvas
            for (let i = 0; i < 10; ++i) t.editor.select(100 * i, 100 * i + 500)
            t.editor.scrubOutput(0)
            const started = t.editor.timelinePosition
            t.editor.togglePlayback()
            tryVerify(() => t.editor.timelinePosition >= started + 2000, 20000, t.editor.status)
            t.editor.togglePlayback()
            waitForRendering(win.contentItem)
            compare(paintSpy.count, 0)
            paintSpy.target = null
        }

        function contentX(t, time) { return t.timeline.xAt(time) }

        function test_gestures_data() {
            return [
                { tag: "click outside collapses", selection: [1000, 2000], press: 3000, to: 3000,
                  expected: [3000, 3000] },
                { tag: "click inside keeps", selection: [1000, 3000], press: 2000, to: 2000, expected: [1000, 3000] },
                { tag: "drag selects", selection: [0, 0], press: 1000, to: 2000, expected: [1000, 2000] },
                { tag: "a 4 px drag is a click", selection: [1000, 2000], press: 3000, nudge: 4,
                  expected: [3022, 3022] },
                { tag: "slide stops at the start", selection: [500, 2500], press: 1500, to: 500,
                  expected: [0, 2000] },
                { tag: "start handle past the end", selection: [1000, 2000], handle: true, press: 1000, to: 4000,
                  expected: [1999, 2000] },
                { tag: "rail scrubs", selection: [1000, 2000], rail: true, press: 3000, to: 3000,
                  expected: [1000, 2000], position: 3000 },
                { tag: "pan held drags the view", selection: [1000, 2000], pan: true, press: 3000, to: 2000,
                  expected: [1000, 2000] },
            ]
        }

        function test_gestures(row) {
            const t = openTone()
            t.editor.select(row.selection[0], row.selection[1])
            const from = row.pan ? 600 : contentX(t, row.press)
            const to = row.pan ? 400 : row.nudge ? from + row.nudge : contentX(t, row.to)
            const y = row.rail ? 10 : 150
            let target = t.area
            let offsetX = 0
            let offsetY = 0
            if (row.handle) {
                target = findChild(t.timeline, "selectionStartHandle")
                offsetX = target.x
                offsetY = target.y
            }
            if (row.pan) {
                // Positions in the viewport: the content moves under the pointer.
                win.zoomValue = 4
                t.timeline.panTo(400)
                win.timelinePanHeld = true
                target = t.viewport
            }
            const originX = t.viewport.contentX
            const pressY = row.handle ? offsetY + 10 : y
            mousePress(target, from - offsetX, pressY - offsetY)
            mouseMove(target, (from + to) / 2 - offsetX, pressY - offsetY, -1, Qt.LeftButton)
            mouseMove(target, to - offsetX, pressY - offsetY, -1, Qt.LeftButton)
            mouseRelease(target, to - offsetX, pressY - offsetY)
            const tolerance = row.rail || row.nudge || row.tag === "drag selects" ? 6 : 0
            verify(Math.abs(t.editor.selectionStart - row.expected[0]) <= tolerance,
                   "start " + t.editor.selectionStart)
            verify(Math.abs(t.editor.selectionEnd - row.expected[1]) <= tolerance, "end " + t.editor.selectionEnd)
            if (row.position !== undefined)
                verify(Math.abs(t.editor.timelinePosition - row.position) <= 6, "at " + t.editor.timelinePosition)
            if (row.pan) compare(t.viewport.contentX, originX + (from - to))
            verify(!t.area.panning && !t.area.scrubbing && !t.area.movingSelection)
        }

        function test_rightPress() {
            const t = openTone()
            const menu = findChild(t.timeline, "selectionContextMenu")
            mousePress(t.area, 300, 10, Qt.RightButton)
            mouseRelease(t.area, 300, 10, Qt.RightButton)
            verify(!menu.visible)
            verify(!t.timeline.contextOpen)
            mousePress(t.area, 300, 150, Qt.RightButton)
            mouseRelease(t.area, 300, 150, Qt.RightButton)
            tryVerify(() => menu.opened)
            verify(t.timeline.contextOpen)
            menu.close()
            tryVerify(() => !t.timeline.contextOpen)
        }

        function test_handleKeys() {
            const t = openTone()
            t.editor.select(1000, 2000)
            t.content.forceActiveFocus()
            keyClick(Qt.Key_Tab)
            const start = findChild(t.timeline, "selectionStartHandle")
            const end = findChild(t.timeline, "selectionEndHandle")
            verify(start.activeFocus)
            keyClick(Qt.Key_Left)
            compare([t.editor.selectionStart, t.editor.selectionEnd], [990, 2000])
            keyClick(Qt.Key_Right, Qt.ShiftModifier)
            compare([t.editor.selectionStart, t.editor.selectionEnd], [1090, 2000])
            keyClick(Qt.Key_Tab)
            verify(end.activeFocus)
            keyClick(Qt.Key_Right)
            compare([t.editor.selectionStart, t.editor.selectionEnd], [1090, 2010])
            keyClick(Qt.Key_Left, Qt.ShiftModifier)
            compare([t.editor.selectionStart, t.editor.selectionEnd], [1090, 1910])
        }

        function test_wheelZoomKeepsThePointerTime() {
            const t = openTone()
            zoomSpy.target = t.timeline
            zoomSpy.clear()
            const localX = t.viewport.width / 2
            const time = t.timeline.timeAt(localX)
            mouseWheel(t.area, localX, 150, 0, 120)
            compare(zoomSpy.count, 1)
            compare(zoomSpy.signalArguments[0][0], 1.25)
            verify(Math.abs(t.timeline.xAt(time) - t.viewport.contentX - localX) <= 1)
            win.zoomValue = 16
            mouseWheel(t.area, t.viewport.contentX + localX, 150, 0, 120)
            compare(zoomSpy.signalArguments[zoomSpy.count - 1][0], 16)
            zoomSpy.target = null
        }

        function test_wheelPans_data() {
            return [
                { tag: "vertical", dx: 0, dy: 120 },
                { tag: "horizontal", dx: 120, dy: 0 },
            ]
        }

        function test_wheelPans(row) {
            const t = openTone()
            win.zoomValue = 4
            t.timeline.panTo(400)
            mouseWheel(t.area, 400 + 300, 150, row.dx, row.dy, Qt.NoButton, Qt.ShiftModifier)
            compare(t.viewport.contentX, 320)
        }

        function test_pixelDeltaIsOneNotch() {
            const t = openTone()
            const event = { pixelDelta: Qt.point(0, 100), angleDelta: Qt.point(0, 0), modifiers: Qt.NoModifier,
                            accepted: false }
            t.timeline.wheelNavigate(event, 538)
            verify(event.accepted)
            compare(win.zoomValue, 1.25)
            const none = { pixelDelta: Qt.point(0, 0), angleDelta: Qt.point(0, 0), modifiers: Qt.NoModifier,
                           accepted: false }
            t.timeline.wheelNavigate(none, 538)
            compare(win.zoomValue, 1.25)
        }

        function test_wheelPassesOnWhenNotReady() {
            const made = toneEditor(false)
            const timeline = showTimeline(made.editor, made.doc)
            mouseWheel(timeline, 500, 150, 0, -120)
            tryVerify(() => win.outer.contentY > 0, 5000)
            tryVerify(() => !win.outer.moving, 5000)
            compare(win.zoomValue, 1)
        }

        function test_typedLength() {
            const t = openTone()
            t.editor.select(1000, 1500)
            t.content.forceActiveFocus()
            keyClick("2")
            const popup = findChild(t.timeline, "selectionDurationPopup")
            const input = findChild(t.timeline, "selectionDurationInput")
            tryVerify(() => popup.opened)
            compare(input.text, "2")
            compare(input.cursorPosition, 1)
            keyClick(Qt.Key_Return)
            tryVerify(() => !popup.visible)
            compare(t.editor.selectionEnd - t.editor.selectionStart, 2000)
            compare(t.editor.status, "Selection · 2.000 seconds")
            verify(t.content.activeFocus)
        }

        function test_typedZeroIsRefused() {
            const t = openTone()
            t.editor.select(1000, 1500)
            t.content.forceActiveFocus()
            keyClick("0")
            const popup = findChild(t.timeline, "selectionDurationPopup")
            const error = findChild(t.timeline, "selectionDurationError")
            tryVerify(() => popup.opened)
            keyClick(Qt.Key_Return)
            verify(popup.visible)
            verify(error.visible)
            compare(error.text, "Selection length must be greater than zero.")
            compare(error.color, Theme.warning)
            compare([t.editor.selectionStart, t.editor.selectionEnd], [1000, 1500])
            keyClick(Qt.Key_Escape)
            tryVerify(() => !popup.visible)
        }

        function test_hints_data() {
            return [
                { tag: "no selection", selection: [1000, 1000], hint: "From playhead · Enter to apply" },
                { tag: "ends at the end", selection: [1000, 6000], hint: "Keep the right edge · Enter to apply" },
                { tag: "inside", selection: [1000, 2000], hint: "Keep the left edge · Enter to apply" },
                { tag: "whole", selection: [0, 6000], hint: "Keep the left edge · Enter to apply" },
            ]
        }

        function test_hints(row) {
            const t = openTone()
            t.editor.select(row.selection[0], row.selection[1])
            t.timeline.setLength("")
            const popup = findChild(t.timeline, "selectionDurationPopup")
            tryVerify(() => popup.opened)
            compare(findChild(t.timeline, "selectionDurationHint").text, row.hint)
            const input = findChild(t.timeline, "selectionDurationInput")
            compare(input.text, ((row.selection[1] - row.selection[0]) / 1000).toFixed(3))
            compare(input.selectedText, input.text)
            popup.close()
        }

        function test_keyI() {
            const t = openTone()
            t.editor.select(1000, 2000)
            t.editor.scrubOutput(3000)
            t.content.forceActiveFocus()
            keyClick(Qt.Key_I)
            compare([t.editor.selectionStart, t.editor.selectionEnd], [3000, 3000])
        }

        function test_enterPlaysAndPauses() {
            const t = openTone()
            t.content.forceActiveFocus()
            keyClick(Qt.Key_Return)
            tryVerify(() => t.doc.playing, 20000, t.editor.status)
            keyClick(Qt.Key_Return)
            tryVerify(() => !t.doc.playing, 20000)
        }

        // Delete removes the range; what was copied before stays on the clipboard.
        function test_deleteKeepsTheClipboard() {
            const t = openTone()
            t.editor.select(0, 500)
            verify(t.editor.copySelection())
            t.editor.select(1000, 2000)
            t.content.forceActiveFocus()
            keyClick(Qt.Key_Delete)
            tryVerify(() => t.editor.outputDuration === 5000 && !t.editor.busy, 20000, t.editor.status)
            verify(t.editor.canPaste)
            t.editor.select(0, 0)
            t.editor.scrubOutput(0)
            t.editor.paste()
            tryVerify(() => t.editor.outputDuration === 5500 && !t.editor.busy, 20000, t.editor.status)
        }

        function test_menuEntries() {
            const t = openTone()
            t.editor.select(1000, 2000)
            t.timeline.openContext(Qt.point(200, 100))
            const menu = findChild(t.timeline, "selectionContextMenu")
            tryVerify(() => menu.opened)
            verify(t.timeline.contextOpen)
            const expected = [
                ["Undo", "Ctrl+Z"], ["Redo", "Ctrl+Shift+Z"], null, ["Cut", "Ctrl+X"], ["Copy", "Ctrl+C"],
                ["Paste", "Ctrl+V"], ["Delete", ""], ["Trim to Selection", "Ctrl+T"], null,
                ["Select All", "Ctrl+A"], ["Deselect", "Esc"], ["Set Selection Length…", ""],
                ["Zoom to Selection", ""], ["Fit Timeline", ""], null, ["Preview Selection", ""],
                ["Export Audio…", "Ctrl+E"]]
            compare(menu.count, expected.length)
            for (let i = 0; i < expected.length; ++i) {
                const item = menu.itemAt(i)
                if (expected[i] === null) {
                    verify(item.keyHint === undefined, "separator at " + i)
                    continue
                }
                compare(item.text, expected[i][0])
                compare(item.keyHint, expected[i][1])
            }
            keyClick(Qt.Key_Escape)
            tryVerify(() => !t.timeline.contextOpen)
        }

        // A busy document or an unready editor: no gesture moves the selection.
        function test_badInput() {
            const made = toneEditor(false)
            const timeline = showTimeline(made.editor, made.doc)
            const area = findChild(timeline, "timelinePointerArea")
            verify(!area.enabled)
            timeline.openContext(Qt.point(100, 100))
            timeline.setLength("2")
            verify(!timeline.contextOpen)
            findChild(timeline, "timelineContent").forceActiveFocus()
            keyClick("3")
            verify(!timeline.contextOpen)
            compare([made.editor.selectionStart, made.editor.selectionEnd], [0, 0])
        }

        // A busy document in front of a ready editor: no pointer, wheel, menu
        // or typed-length input; Left, Right and Delete still reach the editor.
        function test_busyDocument() {
            const made = toneEditor(true)
            const busyDocument = Qt.createQmlObject("import QtQml; QtObject { property bool busy: true; "
                                                    + "property bool loaded: true }", testCase)
            const timeline = showTimeline(made.editor, busyDocument)
            made.editor.select(1000, 2000)
            made.editor.scrubOutput(3000)
            const area = findChild(timeline, "timelinePointerArea")
            verify(!area.enabled)
            verify(!findChild(timeline, "selectionStartHandle").enabled)
            mousePress(timeline, 600, 150)
            mouseRelease(timeline, 600, 150)
            timeline.openContext(Qt.point(100, 100))
            timeline.setLength("")
            const content = findChild(timeline, "timelineContent")
            content.forceActiveFocus()
            keyClick("2")
            keyClick(Qt.Key_I)
            verify(!timeline.contextOpen)
            compare([made.editor.selectionStart, made.editor.selectionEnd], [1000, 2000])
            keyClick(Qt.Key_Right)
            compare(made.editor.timelinePosition, 3100)
            mouseWheel(timeline, 500, 150, 0, -120)
            tryVerify(() => win.outer.contentY > 0, 5000)
            tryVerify(() => !win.outer.moving, 5000)
            compare(win.zoomValue, 1)
            busyDocument.destroy()
        }

        function test_fitting() {
            const t = openTone()
            t.editor.select(0, 5500)
            zoomSpy.target = t.timeline
            zoomSpy.clear()
            t.timeline.fitSelection()
            compare(zoomSpy.signalArguments[0][0], 1)
            win.zoomValue = 8
            t.timeline.panTo(3000)
            t.timeline.fitTimeline()
            compare(win.zoomValue, 1)
            compare(t.viewport.contentX, 0)
            t.editor.select(2000, 2000)
            t.timeline.fitSelection()
            compare(win.zoomValue, 1)
            zoomSpy.target = null
        }

        function test_bundleLanes() {
            const folder = fixture.path("bundle/Example.lyro")
            verify(fixture.makeExampleBundle(folder), fixture.lastError)
            const session = fixture.makeBundleSession()
            session.open(fixture.url(folder))
            tryVerify(() => session.loaded && session.ready && !session.busy, 60000, session.status)
            compare(session.tracks.length, 3)
            const timeline = showTimeline(session, session, session.tracks)
            win.rows = Qt.binding(() => session.tracks)
            const area = findChild(timeline, "timelinePointerArea")
            const laneStep = (area.height - 24) / 3
            mousePress(area, 500, 24 + 2.5 * laneStep)
            mouseRelease(area, 500, 24 + 2.5 * laneStep)
            compare(session.selectedTrack, 2)
            const x = timeline.xAt(2500)
            mousePress(area, x, 10)
            mouseRelease(area, x, 10)
            compare(session.selectedTrack, 2)
            verify(Math.abs(session.timelinePosition - 2500) <= 10, "at " + session.timelinePosition)
            const image = grabWindow("bundle-timeline.png")
            const c = image.pixel(12 + 300, Math.round(12 + 24 + 2.5 * laneStep) + 8)
            compare(Qt.rgba(c.r, c.g, c.b, 1).toString(), Theme.selection.toString())
        }
    }
}
