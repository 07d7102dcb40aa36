import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The last step before the current file is rewritten (still a short
// stand-in): the review's change count, then Cancel or Write Metadata.
// Cancelling also drops a pending open or close.
WindowDialog {
    id: dialog

    required property QtObject document
    property var review: ({})
    readonly property var changes: review && review.changes ? review.changes : []

    objectName: "writeConfirmation"
    title: "Write metadata?"
    width: Math.min(520, (parent ? parent.width : 568) - 48)
    padding: 24
    closePolicy: Popup.CloseOnEscape
    onRejected: {
        document.cancelWriteMetadata()
        document.cancelPending()
    }

    PanelPlaceholder {
        Layout.fillWidth: true
        panelName: (dialog.review.fileName || "") + " · " + dialog.changes.length + " change(s)"
    }
    RowLayout {
        Layout.alignment: Qt.AlignRight
        spacing: 8
        ChromeButton {
            text: "Cancel"
            onClicked: dialog.reject()
        }
        ChromeButton {
            objectName: "confirmMetaWriteButton"
            text: "Write Metadata"
            primary: true
            onClicked: {
                dialog.close()
                dialog.document.confirmWriteMetadata()
            }
        }
    }
}
