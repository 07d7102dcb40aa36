import QtQuick
import QtQuick.Controls

// "Unable to Open Bundle" with the bundle's own status text.
Dialog {
    id: dialog

    required property QtObject bundle

    objectName: "bundleOpenError"
    title: "Unable to Open Bundle"
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(520, (parent ? parent.width : 560) - 40)
    padding: 20
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    standardButtons: Dialog.Ok
    background: Surface { tone: "raised" }

    Label {
        objectName: "bundleOpenErrorText"
        width: dialog.availableWidth
        text: dialog.bundle.status
        color: Theme.text
        wrapMode: Text.Wrap
    }
}
