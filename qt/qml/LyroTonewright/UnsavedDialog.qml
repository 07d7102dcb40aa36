import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// "Keep your metadata changes?". Only Escape or a button closes it; each
// answer goes back to the document, which decides what the pending action
// does next.
WindowDialog {
    id: dialog

    required property QtObject document

    objectName: "unsavedDialog"
    title: "Keep your metadata changes?"
    width: Math.min(580, (parent ? parent.width : 620) - 40)
    padding: 20
    closePolicy: Popup.CloseOnEscape
    onRejected: document.cancelPending()

    Label {
        Layout.fillWidth: true
        text: "Write to the current file, save a copy, discard the edits, or continue editing."
        color: Theme.text
        wrapMode: Text.Wrap
    }
    RowLayout {
        Layout.alignment: Qt.AlignRight
        spacing: 8
        ChromeButton {
            objectName: "cancelChangesButton"
            text: "Cancel"
            onClicked: {
                dialog.close()
                dialog.document.resolvePending("cancel")
            }
        }
        ChromeButton {
            objectName: "discardChangesButton"
            text: "Discard"
            onClicked: {
                dialog.close()
                dialog.document.resolvePending("discard")
            }
        }
        ChromeButton {
            objectName: "writeChangesButton"
            text: "Write Metadata"
            onClicked: {
                dialog.close()
                dialog.document.requestWriteMetadata()
            }
        }
        ChromeButton {
            objectName: "saveChangesButton"
            text: "Save Copy…"
            primary: true
            onClicked: {
                dialog.close()
                dialog.document.resolvePending("save")
            }
        }
    }
}
