import QtQuick
import QtQuick.Controls

// The settings dialog (still a card).
Dialog {
    required property QtObject document

    objectName: "settingsPanel"
    modal: true
    width: Math.min(520, (parent ? parent.width : 560) - 40)
    contentItem: PanelPlaceholder { panelName: "Settings" }
    background: Surface { tone: "raised" }
    standardButtons: Dialog.Close
}
