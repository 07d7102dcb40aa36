import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// "Unable to Open Bundle" with the bundle's own status text.
WindowDialog {
    id: dialog

    required property QtObject bundle

    objectName: "bundleOpenError"
    title: "Unable to Open Bundle"
    width: Math.min(520, (parent ? parent.width : 560) - 40)
    padding: 20
    standardButtons: Dialog.Ok

    Label {
        objectName: "bundleOpenErrorText"
        Layout.fillWidth: true
        text: dialog.bundle.status
        color: Theme.text
        wrapMode: Text.Wrap
    }
}
