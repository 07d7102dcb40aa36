import QtQuick
import QtQuick.Controls

// The program's name and version.
Dialog {
    id: dialog

    objectName: "aboutDialog"
    title: "Lyro Tonewright"
    modal: true
    anchors.centerIn: parent
    width: Math.min(460, (parent ? parent.width : 500) - 40)
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    standardButtons: Dialog.Ok
    background: Surface { tone: "raised" }

    Label {
        width: dialog.availableWidth
        text: "Version " + Qt.application.version + "\nAudio metadata preparation and preview"
        color: Theme.text
        wrapMode: Text.Wrap
    }
}
