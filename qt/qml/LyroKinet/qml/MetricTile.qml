// One figure of the dashboard's top row: a large value over its label.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import LyroKinet

Rectangle {
    id: tile
    property string label
    property var value
    property string detail: ""
    Layout.fillWidth: true
    Layout.preferredWidth: 1
    Layout.preferredHeight: Theme.tileHeight
    radius: Theme.radius
    color: Theme.surface
    border.color: Theme.border
    Column {
        anchors.fill: parent
        anchors.margins: Theme.panelPadding
        Label {
            width: parent.width
            text: String(tile.value)
            color: Theme.textStrong
            font.pixelSize: Theme.tileValueSize
            font.bold: true
            elide: Text.ElideRight
        }
        Label {
            width: parent.width
            text: tile.detail !== "" ? tile.label + " - " + tile.detail : tile.label
            color: Theme.textMuted
            elide: Text.ElideRight
        }
    }
}
