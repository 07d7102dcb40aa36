// The bar across the top of the dashboard: the name, Focus and Regenerate.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import LyroKinet

Rectangle {
    id: toolbar
    required property var dashboard
    color: Theme.sunken
    border.color: Theme.border
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 12
        Label {
            text: "Lyro Kinet"
            color: Theme.textStrong
            font.pixelSize: Theme.brandSize
            font.bold: true
        }
        Label {
            Layout.fillWidth: true
            text: "Pro Venue Community Kinet"
            color: Theme.textDim
            font.pixelSize: Theme.subtitleSize
        }
        ToolButton {
            text: "Focus"
            onClicked: toolbar.dashboard.graphFocus = "all"
            ToolTip.visible: hovered && !toolbar.dashboard.tooltipsHeld
            ToolTip.text: "Return every graph panel to the dashboard"
        }
        ToolButton {
            objectName: "regenerateButton"
            text: "Regenerate"
            onClicked: kinetAnalytics.regenerateWithNextSeed()
        }
    }
}
