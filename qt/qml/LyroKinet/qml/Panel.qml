// A graph panel: its title, a Fullscreen button, and a double tap that gives
// the panel the whole window. `dashboard` is the window that holds the focus.
import QtQuick
import QtQuick.Controls
import LyroKinet

Rectangle {
    id: panel
    required property var dashboard
    property string title
    property string panelKey
    readonly property bool focused: dashboard.graphFocus === panelKey
    default property alias content: body.data
    radius: Theme.radius
    color: Theme.surface
    border.color: focused ? Theme.accent : Theme.border
    TapHandler {
        acceptedButtons: Qt.LeftButton
        onDoubleTapped: panel.dashboard.toggleFocus(panel.panelKey)
    }
    Item {
        id: body
        anchors.fill: parent
    }
    Label {
        x: Theme.panelPadding
        y: Theme.panelPadding
        z: 2
        text: panel.title
        color: Theme.textStrong
        font.pixelSize: Theme.titleSize
        font.bold: true
    }
    ToolButton {
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 8
        z: 2
        text: panel.focused ? "Exit Fullscreen" : "Fullscreen"
        onClicked: panel.dashboard.toggleFocus(panel.panelKey)
        ToolTip.visible: hovered && !panel.dashboard.tooltipsHeld
        ToolTip.text: panel.focused ? "Return to dashboard" : "Focus this graph panel"
    }
}
