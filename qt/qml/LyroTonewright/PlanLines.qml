import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The rows of a reviewed plan, one per line, read only but selectable so a
// user can copy what will change.
TextArea {
    readOnly: true
    selectByMouse: true
    textFormat: TextEdit.PlainText
    wrapMode: Text.Wrap
    color: Theme.text
    font.pixelSize: Theme.fontSize(12)
    padding: 8
    Layout.fillWidth: true
    background: Rectangle {
        color: Theme.entry
        radius: 7
        border.width: 1
        border.color: Theme.border
    }
}
