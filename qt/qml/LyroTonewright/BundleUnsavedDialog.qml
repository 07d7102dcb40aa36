import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// "Keep your bundle edits?": the window's remembered step runs after Discard
// or after a successful copy; Cancel and Escape forget it (the window does
// that on "discarded" and "forgotten").
Dialog {
    id: dialog

    signal discardRequested
    signal saveRequested
    signal forgetRequested

    objectName: "bundleUnsavedDialog"
    title: "Keep your bundle edits?"
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(540, (parent ? parent.width : 580) - 40)
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    background: Surface { tone: "raised" }
    // Escape and a click outside reject; the buttons close without rejecting.
    onRejected: forgetRequested()

    ColumnLayout {
        width: dialog.availableWidth
        spacing: 16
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
                onClicked: { dialog.forgetRequested(); dialog.close() }
            }
            ChromeButton {
                objectName: "discardBundleButton"
                text: "Discard"
                onClicked: { dialog.close(); dialog.discardRequested() }
            }
            ChromeButton {
                objectName: "saveBundleButton"
                text: "Save Bundle Copy…"
                primary: true
                onClicked: { dialog.close(); dialog.saveRequested() }
            }
        }
    }
}
