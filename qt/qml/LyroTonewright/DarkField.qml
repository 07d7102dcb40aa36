import QtQuick
import QtQuick.Controls

// The single-line text field of the dark finish.
TextField {
    id: field

    implicitHeight: Theme.controlHeight(36)
    padding: 10
    font.pixelSize: Theme.fontSize(14)
    color: Theme.text
    selectionColor: Theme.accent
    selectedTextColor: Theme.accentText
    placeholderTextColor: Theme.secondary
    selectByMouse: true
    background: Rectangle {
        color: Theme.entry
        radius: 7
        border.width: field.activeFocus ? 2 : 1
        border.color: field.activeFocus ? Theme.accent : Theme.border
    }
}
