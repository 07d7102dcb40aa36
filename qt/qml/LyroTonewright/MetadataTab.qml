import QtQuick
import QtQuick.Controls

// A primary tab of the metadata panel: checked while its page shows.
AbstractButton {
    id: tab

    implicitHeight: Theme.controlHeight(36)
    implicitWidth: 84
    font.pixelSize: Theme.fontSize(14)
    font.weight: checked ? Font.DemiBold : Font.Normal
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.PageTab
    Accessible.name: text

    contentItem: Text {
        text: tab.text
        font: tab.font
        color: tab.checked ? Theme.accent : Theme.secondary
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        radius: 8
        // Unchecked and idle, the tab lies on the row's own background.
        visible: tab.checked || tab.hovered || tab.activeFocus
        color: tab.checked ? Theme.selection : Theme.entry
        border.width: tab.activeFocus ? 2 : 0
        border.color: Theme.accent
    }
}
