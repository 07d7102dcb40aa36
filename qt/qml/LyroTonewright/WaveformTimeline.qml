import QtQuick
import QtQuick.Controls

// An editor's output timeline for the audio editor and the bundle: waveform
// lanes, ticks, span boundaries, the selection with its handles and the
// playhead; pointer, wheel and key input become calls on the editor. The
// component keeps no timeline data: everything is read from `editor`.
Item {
    id: root

    required property var editor
    required property var document
    required property var editActions
    property var trackRows: []
    property real zoom: 1
    readonly property bool contextOpen: contextMenu.visible || durationPopup.visible
    readonly property bool panHeld: Window.window !== null && Window.window.timelinePanHeld === true

    readonly property bool ready: editor !== null && editor.ready === true
    readonly property bool documentBusy: document !== null && document.busy === true
    readonly property bool inputEnabled: ready && !documentBusy
    readonly property bool multitrack: trackRows !== null && trackRows !== undefined && trackRows.length > 0
    readonly property real duration: editor ? Math.max(0, Number(editor.outputDuration)) : 0
    readonly property bool hasSelection: editor !== null && editor.selectionStart < editor.selectionEnd
    readonly property var labels: editActions && editActions.labels ? editActions.labels : ({})
    property alias viewport: viewport
    property alias content: content

    signal zoomRequested(real value)

    function xAt(time) { return time / Math.max(1, duration) * content.width }
    function timeAt(x) {
        const W = content.width
        return W > 0 ? Math.round(Math.max(0, Math.min(x, W)) / W * duration) : 0
    }
    function maxOffset() { return Math.max(0, viewport.contentWidth - viewport.width) }

    function panTo(value) {
        viewport.contentX = Math.max(0, Math.min(Number(value) || 0, maxOffset()))
    }

    function requestZoom(value) { zoomRequested(Math.max(1, Math.min(16, value))) }

    function wheelNavigate(event, localX) {
        if (!inputEnabled) {
            event.accepted = false
            return
        }
        event.accepted = true
        const pixel = event.pixelDelta || Qt.point(0, 0)
        const angle = event.angleDelta || Qt.point(0, 0)
        if (event.modifiers & Qt.ShiftModifier) {
            const delta = pixel.x !== 0 ? pixel.x : pixel.y !== 0 ? pixel.y
                        : angle.x !== 0 ? angle.x / 120 * 80 : angle.y / 120 * 80
            if (delta !== 0) panTo(viewport.contentX - delta)
            return
        }
        const steps = pixel.y !== 0 ? pixel.y / 100 : angle.y / 120
        if (steps === 0) return
        const fraction = (viewport.contentX + localX) / Math.max(1, viewport.contentWidth)
        requestZoom(zoom * Math.pow(1.25, steps))
        panTo(fraction * viewport.contentWidth - localX)
    }

    function openContext(point) {
        if (!inputEnabled) return
        contextMenu.x = Math.max(0, Math.min(point.x, width - contextMenu.width))
        contextMenu.y = Math.max(0, Math.min(point.y, height - contextMenu.height))
        contextMenu.open()
    }

    function setLength(initialText) {
        if (!inputEnabled) return
        durationPopup.initialText = initialText || ""
        durationPopup.open()
    }

    function fitTimeline() {
        requestZoom(1)
        panTo(0)
    }

    function fitSelection() {
        if (!hasSelection) return
        const length = editor.selectionEnd - editor.selectionStart
        requestZoom(duration / length * 0.85)
        panTo(editor.selectionStart / Math.max(1, duration) * viewport.contentWidth - viewport.width * 0.075)
    }

    Surface {
        anchors.fill: parent
        tone: "sunken"
    }

    Flickable {
        id: viewport
        objectName: "timelineViewport"
        anchors.fill: parent
        anchors.margins: 12
        clip: true
        interactive: false
        boundsBehavior: Flickable.StopAtBounds
        flickableDirection: Flickable.HorizontalFlick
        contentWidth: width * root.zoom
        contentHeight: height
        onWidthChanged: root.panTo(contentX)
        onContentWidthChanged: root.panTo(contentX)
        ScrollBar.horizontal: ScrollBar { policy: ScrollBar.AsNeeded }

        Item {
            id: content
            objectName: "timelineContent"
            width: viewport.contentWidth
            height: viewport.height
            activeFocusOnTab: true
            Accessible.role: Accessible.Slider
            Accessible.name: "Audio waveform timeline"
            Accessible.description: "Click or drag the time rail to scrub without changing the selection. Click outside the selection to place a selection point; drag outside to select. Drag inside the selection to slide the range; drag end handles to resize. Hold Space and drag to pan. Wheel zooms; Shift-wheel pans. Arrow keys scrub; I/O mark in/out. Enter plays/pauses. Delete removes selection without changing the clipboard. Type a duration in seconds and press Enter to set selection length. Secondary-click opens edit commands."

            Keys.onPressed: event => root.handleKey(event)

            TimelineWaveform {
                id: waveform
                objectName: "timelineWaveform"
                height: content.height
                editor: root.editor
                trackRows: root.multitrack ? root.trackRows : []
                contentWidth: content.width
                offset: viewport.contentX
                viewWidth: viewport.width
            }

            Rectangle {
                objectName: "timelineSelection"
                x: root.xAt(root.editor.selectionStart)
                y: 24
                width: root.xAt(root.editor.selectionEnd) - x
                height: Math.max(0, content.height - 24)
                visible: width > 0
                color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0x29 / 255)
                border.color: Theme.accent
            }

            Rectangle {
                objectName: "timelinePlayhead"
                x: Math.min(content.width - 1, root.xAt(root.editor.timelinePosition))
                width: 1
                height: content.height
                visible: root.ready
                color: Theme.text
                Rectangle {
                    x: -3
                    width: 7
                    height: 5
                    radius: 1
                    color: Theme.text
                }
            }

            TimelinePointerArea {
                id: pointerArea
                anchors.fill: parent
                timeline: root
                editor: root.editor
            }

            Repeater {
                model: 2
                SelectionHandle {
                    required property int index
                    editor: root.editor
                    timeline: root
                    isStart: index === 0
                    contentWidth: content.width
                    visible: root.ready && root.hasSelection
                    enabled: !root.documentBusy && !root.panHeld
                }
            }
        }
    }

    Text {
        objectName: "timelineStateLabel"
        anchors.centerIn: parent
        visible: !root.ready
        color: Theme.secondary
        font.pixelSize: Theme.fontSize(13)
        text: root.editor && root.editor.busy ? "Preparing waveform…"
            : root.document && root.document.loaded ? "Waveform unavailable"
            : "Open or drop audio files to begin"
    }

    function handleKey(event) {
        const position = Number(editor.timelinePosition)
        if (event.key === Qt.Key_Left || event.key === Qt.Key_Right) {
            editor.scrubOutput(position + (event.key === Qt.Key_Left ? -100 : 100))
            event.accepted = true
            return
        }
        if (event.key === Qt.Key_Delete) {
            editor.removeSelection()
            event.accepted = true
            return
        }
        if (documentBusy) return
        const mods = event.modifiers & (Qt.ShiftModifier | Qt.ControlModifier | Qt.AltModifier | Qt.MetaModifier)
        if (event.key === Qt.Key_Menu || (event.key === Qt.Key_F10 && mods === Qt.ShiftModifier)) {
            openContext(Qt.point(width / 2, height / 2))
            event.accepted = true
            return
        }
        if (mods !== 0) return
        event.accepted = true
        if (/^[0-9.,]$/.test(event.text)) setLength(event.text)
        else if (event.key === Qt.Key_Backspace) editor.removeSelection()
        else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) editor.togglePlayback()
        else if (event.key === Qt.Key_I) editor.select(position, Math.max(position, Number(editor.selectionEnd)))
        else if (event.key === Qt.Key_O) editor.select(editor.selectionStart, position)
        else if (event.key === Qt.Key_Home) editor.scrubOutput(0)
        else if (event.key === Qt.Key_End) editor.scrubOutput(duration)
        else if (event.key === Qt.Key_Escape) editor.select(position, position)
        else event.accepted = false
    }

    SelectionLengthPopup {
        id: durationPopup
        parent: root
        editor: root.editor
        onClosed: content.forceActiveFocus()
    }

    Menu {
        id: contextMenu
        objectName: "selectionContextMenu"
        parent: root
        width: 285
        padding: 6
        background: Surface {
            tone: "raised"
            radius: 8
        }

        EditMenuItem { action: root.editActions.undo || null; keyHint: root.labels.undo || "" }
        EditMenuItem { action: root.editActions.redo || null; keyHint: root.labels.redo || "" }
        MenuSeparator {}
        EditMenuItem { action: root.editActions.cut || null; keyHint: root.labels.cut || "" }
        EditMenuItem { action: root.editActions.copy || null; keyHint: root.labels.copy || "" }
        EditMenuItem { action: root.editActions.paste || null; keyHint: root.labels.paste || "" }
        EditMenuItem { action: root.editActions.remove }
        EditMenuItem { action: root.editActions.trim || null; keyHint: root.labels.trim || "" }
        MenuSeparator {}
        EditMenuItem { action: root.editActions.selectAll || null; keyHint: root.labels.selectAll || "" }
        EditMenuItem { action: root.editActions.deselect || null; keyHint: root.labels.deselect || "" }
        EditMenuItem {
            text: "Set Selection Length…"
            enabled: root.ready
            onTriggered: root.setLength("")
        }
        EditMenuItem {
            text: "Zoom to Selection"
            enabled: root.editor !== null && root.editor.canCopy === true
            onTriggered: root.fitSelection()
        }
        EditMenuItem {
            text: "Fit Timeline"
            onTriggered: root.fitTimeline()
        }
        MenuSeparator {}
        EditMenuItem { action: root.editActions.previewSelection }
        EditMenuItem { action: root.editActions.exportAudio || null; keyHint: root.labels.exportAudio || "" }
    }
}
