import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A dialog of the window: centred on the overlay, on a raised surface, its
// title as the first line of its column. (Qt 6.4's own title header loops on
// the dialog's height when the body wraps.)
Dialog {
    id: dialog

    default property alias body: column.data
    // The title's size before the theme's font scale.
    property int titleSize: 17

    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    background: Surface { tone: "raised" }
    // The window behind a modal dialog is dimmed.
    Overlay.modal: Rectangle { color: Theme.shadow }
    header: Item {}

    contentItem: ColumnLayout {
        id: column
        spacing: 16
        Label {
            objectName: "dialogTitle"
            Layout.fillWidth: true
            text: dialog.title
            font.pixelSize: Theme.fontSize(dialog.titleSize)
            font.weight: Font.DemiBold
            color: Theme.text
            elide: Text.ElideRight
        }
    }
}
