import QtQuick

// The pointer gestures over the timeline's content. A left press starts
// exactly one gesture: a pan while Space is held, a scrub on the time rail,
// a slide inside the selection, else a range selection.
MouseArea {
    id: area

    required property var timeline
    required property var editor

    property real anchorX: 0
    property real panAnchor: 0
    property real panOrigin: 0
    property real moveStart: 0
    property real moveEnd: 0
    property bool panning: false
    property bool selecting: false
    property bool scrubbing: false
    property bool movingSelection: false

    readonly property bool overSelection: containsMouse && mouseY >= 24 && insideSelection(mouseX)

    objectName: "timelinePointerArea"
    acceptedButtons: Qt.LeftButton | Qt.RightButton
    hoverEnabled: true
    preventStealing: true
    enabled: timeline.inputEnabled
    cursorShape: panning || movingSelection ? Qt.ClosedHandCursor
               : timeline.panHeld ? Qt.OpenHandCursor
               : containsMouse && mouseY < 24 ? Qt.PointingHandCursor
               : overSelection ? Qt.OpenHandCursor : Qt.CrossCursor

    function insideSelection(x) {
        const t = timeline.timeAt(x)
        return timeline.hasSelection && t > editor.selectionStart && t < editor.selectionEnd
    }

    function viewX(x) { return mapToItem(timeline.viewport, x, 0).x }

    function clearFlags() {
        panning = false
        scrubbing = false
        movingSelection = false
    }

    onPressed: mouse => {
        timeline.content.forceActiveFocus()
        if (mouse.button === Qt.RightButton) {
            if (mouse.y >= 24) timeline.openContext(mapToItem(timeline, mouse.x, mouse.y))
            return
        }
        anchorX = mouse.x
        selecting = false
        panning = timeline.panHeld
        scrubbing = !panning && mouse.y < 24
        moveStart = Number(editor.selectionStart)
        moveEnd = Number(editor.selectionEnd)
        movingSelection = !panning && !scrubbing && insideSelection(mouse.x)
        panAnchor = viewX(mouse.x)
        panOrigin = timeline.viewport.contentX
        if (scrubbing) {
            editor.scrubOutput(timeline.timeAt(mouse.x))
        } else if (!panning && timeline.multitrack) {
            const rows = timeline.trackRows.length
            const lane = Math.floor((mouse.y - 24) / Math.max(1, height - 24) * rows)
            editor.selectedTrack = Math.max(0, Math.min(lane, rows - 1))
        }
    }

    onPositionChanged: mouse => {
        if (!(mouse.buttons & Qt.LeftButton)) return
        if (panning) {
            timeline.panTo(panOrigin + panAnchor - viewX(mouse.x))
        } else if (scrubbing) {
            editor.scrubOutput(timeline.timeAt(mouse.x))
        } else if (selecting || Math.abs(mouse.x - anchorX) > 4) {
            selecting = true
            if (movingSelection) {
                const delta = Math.max(-moveStart, Math.min(timeline.timeAt(mouse.x) - timeline.timeAt(anchorX),
                                                            timeline.duration - moveEnd))
                editor.select(moveStart + delta, moveEnd + delta)
            } else {
                editor.select(timeline.timeAt(anchorX), timeline.timeAt(mouse.x))
            }
        }
    }

    onReleased: mouse => {
        if (mouse.button !== Qt.LeftButton) return
        if (scrubbing) {
            editor.scrubOutput(timeline.timeAt(mouse.x))
        } else if (!selecting && !panning && !movingSelection) {
            editor.select(timeline.timeAt(mouse.x), timeline.timeAt(mouse.x))
        }
        clearFlags()
    }

    onCanceled: {
        clearFlags()
        selecting = false
    }

    onWheel: wheel => timeline.wheelNavigate(wheel, viewX(wheel.x))
}
