import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The program's name and version.
WindowDialog {
    objectName: "aboutDialog"
    title: "Lyro Tonewright"
    width: Math.min(460, (parent ? parent.width : 500) - 40)
    standardButtons: Dialog.Ok

    Label {
        Layout.fillWidth: true
        text: "Version " + Qt.application.version + "\nAudio metadata preparation and preview"
        color: Theme.text
        wrapMode: Text.Wrap
    }
}
