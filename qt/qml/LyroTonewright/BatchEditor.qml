import QtQuick
import QtQuick.Controls

// Batch metadata over the selected files (still a card in a dialog).
Dialog {
    required property QtObject batch
    required property QtObject document
    property bool confirming: false

    objectName: "batchEditor"
    modal: true
    width: Math.min(520, (parent ? parent.width : 560) - 40)
    contentItem: PanelPlaceholder { panelName: "Batch metadata" }
    background: Surface { tone: "raised" }
    standardButtons: Dialog.Close
}
