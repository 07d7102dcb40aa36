import QtQuick
import QtQuick.Controls

// One workspace tab: raised and accent-labelled when checked, sunken else.
TabButton {
    id: tab

    implicitHeight: Theme.controlHeight(36)
    font.pixelSize: Theme.fontSize(14)
    font.weight: checked ? Font.DemiBold : Font.Normal

    contentItem: Text {
        objectName: "tabLabel"
        text: tab.text
        font: tab.font
        color: tab.checked ? Theme.accent : Theme.secondary
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Surface {
        tone: tab.checked ? "raised" : "sunken"
        color: tab.checked ? Theme.selection : Theme.display
        radius: 8
        active: tab.activeFocus
    }
}
