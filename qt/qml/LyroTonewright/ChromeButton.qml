import QtQuick
import QtQuick.Controls

// The command button: raised, with an optional icon, accent-filled when it
// is the primary button of its group and enabled.
Button {
    id: button

    property bool primary: false
    property url iconSource: ""
    property string description: ""
    readonly property bool accentFill: primary && enabled

    implicitHeight: Theme.controlHeight(36)
    implicitWidth: Math.max(36, contentItem.implicitWidth + 26)
    padding: 10
    font.pixelSize: Theme.fontSize(14)
    hoverEnabled: true

    Accessible.name: text !== "" ? text : description
    ToolTip.visible: description !== "" && hovered
    ToolTip.text: description

    contentItem: Row {
        spacing: 7
        Image {
            objectName: "chromeIcon"
            visible: button.iconSource.toString() !== ""
            source: button.iconSource
            width: 18
            height: 18
            sourceSize: Qt.size(18, 18)
            opacity: button.enabled ? 1 : 0.5
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            objectName: "chromeLabel"
            visible: button.text !== ""
            text: button.text
            font: button.font
            horizontalAlignment: Text.AlignHCenter
            color: button.accentFill ? Theme.accentText : button.enabled ? Theme.text : Theme.secondary
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    background: Surface {
        objectName: "chromeBackground"
        tone: "raised"
        radius: 7
        active: button.activeFocus
        pressed: button.down
        border.width: button.activeFocus ? 2 : 1
        border.color: button.activeFocus ? Theme.accent : Theme.border
        gradient: Gradient {
            GradientStop {
                position: 0
                color: button.accentFill ? (button.down ? Theme.primaryDown : Theme.accent)
                                         : button.down ? Theme.plainDown
                                                       : button.hovered ? Theme.plainHover : Theme.plainTop
            }
            GradientStop {
                position: 1
                color: button.accentFill ? Theme.primaryFoot : Theme.plainFoot
            }
        }
    }
}
