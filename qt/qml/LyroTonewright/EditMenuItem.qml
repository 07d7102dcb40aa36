import QtQuick
import QtQuick.Controls

// One entry of the timeline's edit menu: its text on the left, the shortcut
// label of its action on the right.
MenuItem {
    id: item

    property string keyHint: ""

    implicitHeight: Theme.controlHeight(32)
    leftPadding: 10
    rightPadding: 10
    font.pixelSize: Theme.fontSize(13)
    opacity: enabled ? 1 : 0.45

    contentItem: Item {
        implicitHeight: label.implicitHeight
        Text {
            id: label
            objectName: "editMenuText"
            anchors.left: parent.left
            anchors.right: hint.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            text: item.text
            font: item.font
            color: Theme.text
            elide: Text.ElideRight
        }
        Text {
            id: hint
            objectName: "editMenuHint"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: item.keyHint
            font.pixelSize: Theme.fontSize(12)
            color: Theme.secondary
        }
    }

    background: Rectangle {
        implicitWidth: 200
        radius: 4
        color: item.highlighted ? Theme.selection : "transparent"
    }
}
