import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// "Keep your bundle edits?". The window keeps the step to run; Discard runs
// it, Save Bundle Copy… keeps it for after the copy, and Cancel, Escape or a
// click outside forget it.
WindowDialog {
    id: dialog

    signal discardRequested
    signal saveRequested
    signal forgetRequested

    objectName: "bundleUnsavedDialog"
    title: "Keep your bundle edits?"
    width: Math.min(540, (parent ? parent.width : 580) - 40)
    // Escape and a click outside reject; the buttons close without rejecting.
    onRejected: forgetRequested()

    Label {
        Layout.fillWidth: true
        text: "Save a new bundle copy to keep the mix, EQ and synchronized timeline edits before leaving."
        color: Theme.text
        wrapMode: Text.Wrap
    }
    RowLayout {
        Layout.alignment: Qt.AlignRight
        spacing: 8
        ChromeButton {
            objectName: "cancelBundleButton"
            text: "Cancel"
            onClicked: {
                dialog.forgetRequested()
                dialog.close()
            }
        }
        ChromeButton {
            objectName: "discardBundleButton"
            text: "Discard"
            onClicked: {
                dialog.close()
                dialog.discardRequested()
            }
        }
        ChromeButton {
            objectName: "saveBundleButton"
            text: "Save Bundle Copy…"
            primary: true
            onClicked: {
                dialog.close()
                dialog.saveRequested()
            }
        }
    }
}
