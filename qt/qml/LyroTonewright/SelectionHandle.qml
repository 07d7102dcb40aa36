import QtQuick

// One edge of the timeline's selection: a line, a grip and a drag area that
// takes presses only in its own half, so the rest reaches the pointer area.
Item {
    id: handle

    required property var editor
    required property var timeline
    required property bool isStart
    required property real contentWidth

    readonly property real duration: Math.max(0, Number(editor.outputDuration))
    readonly property real boundary: (isStart ? editor.selectionStart : editor.selectionEnd)
                                     / Math.max(1, duration) * contentWidth
    property real grabOffset: 0
    property real opposite: 0

    objectName: isStart ? "selectionStartHandle" : "selectionEndHandle"
    width: 32
    y: 24
    height: Math.max(0, (parent ? parent.height : 0) - 32)
    x: Math.max(0, Math.min(contentWidth - width, boundary - width / 2))
    activeFocusOnTab: visible && enabled

    Accessible.role: Accessible.Slider
    Accessible.name: isStart ? "Selection start" : "Selection end"
    Accessible.description: "Drag to resize. Arrow keys adjust by 10 milliseconds; Shift adjusts by 100 milliseconds."

    function adjust(value) {
        if (isStart)
            editor.select(Math.max(0, Math.min(value, editor.selectionEnd - 1)), editor.selectionEnd)
        else
            editor.select(editor.selectionStart, Math.max(editor.selectionStart + 1, Math.min(value, duration)))
    }

    Keys.onPressed: event => {
        const edge = isStart ? Number(editor.selectionStart) : Number(editor.selectionEnd)
        const step = (event.modifiers & Qt.ShiftModifier) ? 100 : 10
        if (event.key === Qt.Key_Left) adjust(edge - step)
        else if (event.key === Qt.Key_Right) adjust(edge + step)
        else if (event.key === Qt.Key_Home) adjust(isStart ? 0 : Number(editor.selectionStart) + 1)
        else if (event.key === Qt.Key_End) adjust(isStart ? Number(editor.selectionEnd) - 1 : duration)
        else return
        event.accepted = true
    }

    Rectangle {
        x: handle.boundary - handle.x - 1
        width: 2
        height: handle.height
        color: Theme.accent
    }

    Rectangle {
        objectName: handle.isStart ? "selectionStartGrip" : "selectionEndGrip"
        x: Math.max(0, Math.min(handle.width - width, handle.boundary - handle.x - width / 2))
        y: handle.isStart ? 0 : handle.height - height
        width: 18
        height: 32
        radius: 5
        color: Theme.accent
        border.width: handle.activeFocus ? 2 : 1
        border.color: handle.activeFocus ? Theme.text : Theme.accentText
        Row {
            anchors.centerIn: parent
            spacing: 3
            Repeater {
                model: 2
                Rectangle { width: 1; height: 12; color: Theme.accentText }
            }
        }
    }

    MouseArea {
        width: handle.width
        height: handle.height / 2
        y: handle.isStart ? 0 : handle.height - height
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        preventStealing: true
        cursorShape: Qt.SizeHorCursor

        onPressed: mouse => {
            handle.forceActiveFocus()
            if (mouse.button === Qt.RightButton) {
                handle.timeline.openContext(mapToItem(handle.timeline, mouse.x, mouse.y))
                return
            }
            handle.grabOffset = mapToItem(handle.parent, mouse.x, 0).x - handle.boundary
            handle.opposite = handle.isStart ? Number(handle.editor.selectionEnd)
                                             : Number(handle.editor.selectionStart)
        }
        onPositionChanged: mouse => {
            if (!(mouse.buttons & Qt.LeftButton)) return
            const x = mapToItem(handle.parent, mouse.x, 0).x
            const value = Math.round((x - handle.grabOffset) / Math.max(1, handle.contentWidth) * handle.duration)
            if (handle.isStart)
                handle.editor.select(Math.max(0, Math.min(value, handle.opposite - 1)), handle.opposite)
            else
                handle.editor.select(handle.opposite, Math.max(handle.opposite + 1, Math.min(value, handle.duration)))
        }
        onWheel: wheel => handle.timeline.wheelNavigate(wheel, mapToItem(handle.timeline.viewport, wheel.x, 0).x)
    }
}
