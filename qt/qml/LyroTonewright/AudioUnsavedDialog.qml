import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// "Keep your audio edits?". Only Escape or a button closes it; Escape and
// Cancel drop the document's pending action, Discard Audio Edits resets the
// editor and lets the action go on, Export Audio… asks for the export.
WindowDialog {
    id: dialog

    required property QtObject document
    required property QtObject editor

    signal exportRequested

    objectName: "audioUnsavedDialog"
    title: "Keep your audio edits?"
    width: Math.min(540, (parent ? parent.width : 580) - 40)
    padding: 20
    closePolicy: Popup.CloseOnEscape
    onRejected: document.cancelPending()

    Label {
        Layout.fillWidth: true
        text: "Export the edited audio before leaving this file, discard the audio edits, or continue editing. Your original file is preserved."
        color: Theme.text
        wrapMode: Text.Wrap
    }
    RowLayout {
        Layout.alignment: Qt.AlignRight
        spacing: 8
        ChromeButton {
            objectName: "cancelAudioButton"
            text: "Cancel"
            onClicked: {
                dialog.close()
                dialog.document.cancelPending()
            }
        }
        ChromeButton {
            objectName: "discardAudioButton"
            text: "Discard Audio Edits"
            onClicked: {
                dialog.close()
                dialog.editor.reset()
                dialog.document.continuePending()
            }
        }
        ChromeButton {
            objectName: "exportAudioButton"
            text: "Export Audio…"
            primary: true
            onClicked: {
                dialog.close()
                dialog.exportRequested()
            }
        }
    }
}
